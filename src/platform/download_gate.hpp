#pragma once
// When a page's download may ask the user where to save it: only while the window is the one
// the user works in, one question at a time, and only after an input of the user's own that no
// earlier download has acted on, so a page or frame that starts downloads by itself, one after
// another, gets no dialog. Every backend keeps the rule here and brings the same facts: whether
// its window is in front, and its measure of input, a mark that grows with each input (the
// window's count of input events on Linux, the system's input clock on Windows), compared the
// way tick counts are, so that it may wrap.

#include <cstdint>
#include <optional>

namespace quorvane::platform {

enum class WindowInFront { Yes, No };

class DownloadGate {
public:
    using InputMark = std::uint32_t;

    // Inputs up to `mark` (those before the window opened) do not count.
    explicit DownloadGate(std::optional<InputMark> mark = std::nullopt) : m_used(mark) {}

    // `latest`: the mark of the user's latest input, nothing when none is known (or the
    // backend holds it spent). True takes it: the next download needs a later one, and no other
    // may ask until answered().
    [[nodiscard]] bool may_ask(WindowInFront front, std::optional<InputMark> latest);
    // The question has been answered (or could not be asked).
    void answered() { m_asking = false; }

private:
    // Wrapping marks: later when less than half the range ahead.
    static bool is_later(InputMark mark, InputMark than);

    bool m_asking = false;
    std::optional<InputMark> m_used;  // the input the last download acted on
};

}  // namespace quorvane::platform

#pragma once
// The opener facility of the Windows backend: the Windows shell's "open" verb on the normalised
// URL, which starts the user's default handler for its scheme and does not wait for it.

#include <string_view>

#include "platform/facilities.hpp"

namespace quorvane::platform::windows {

class ShellOpener final : public platform::Opener {
public:
    // Parses `url` (WHATWG URL) and opens its serialisation, never the raw text. Fails when the
    // text is no URL or the shell cannot open it (a result of 32 or less).
    Result<> open_url(std::string_view url) override;
};

// ShellExecuteExW with the verb "open", shown normally, not waited for; the shell's own
// result code on failure.
[[nodiscard]] Result<> shell_open(const std::wstring& file, const std::wstring& parameters);

}  // namespace quorvane::platform::windows

#pragma once
// The answers of one batch of bridge requests (bridge_protocol.hpp): the requests a page made
// in one turn of its event loop arrive in one user message, and every answer given while that
// message is being handled goes back in its one reply. An answer given later (a handler that
// defers) is handed to `later` with its request's number, to travel on its own. No toolkit, so
// it is tested without one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/webview_module.hpp"

namespace quorvane::platform::gtk {

// The requests of one user message's text (bridge_protocol.hpp): the first one's number and the
// request texts in order. Nothing when the text is not of that form.
struct BridgeRequests {
    std::uint64_t first = 0;
    std::vector<std::string_view> texts;
};
[[nodiscard]] std::optional<BridgeRequests> read_bridge_requests(std::string_view text);

// The reply's text for the answers, in order.
[[nodiscard]] std::string bridge_answers_text(const std::vector<std::string>& answers);

class BridgeBatch : public std::enable_shared_from_this<BridgeBatch> {
public:
    using Later = std::function<void(std::uint64_t number, std::string text)>;

    // `count` requests numbered from `first` on.
    [[nodiscard]] static std::shared_ptr<BridgeBatch> make(std::uint64_t first, std::size_t count, Later later);

    // The reply of request `index` (below count); each answers once.
    [[nodiscard]] std::unique_ptr<BridgeReply> reply_for(std::size_t index);

    // Ends the handling: the answers given so far, one per request in order, with an empty text
    // for each not given yet (no answer is empty). Those go to `later` when they come.
    [[nodiscard]] std::vector<std::string> close();

private:
    class Reply;
    BridgeBatch(std::uint64_t first, std::size_t count, Later later);
    void answer(std::size_t index, std::string text);

    std::uint64_t m_first;
    std::vector<std::string> m_answers;
    Later m_later;
    bool m_closed = false;
};

}  // namespace quorvane::platform::gtk

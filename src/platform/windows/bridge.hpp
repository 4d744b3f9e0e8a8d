#pragma once
// The page-command bridge of the Windows backend, the parts that need no SDK: the page-side
// script, the message and reply formats, and the path of one request through the access policy
// to the program's command handler.
//
// The web view's message channel (window.chrome.webview) reaches the program from the
// top-level document only: the window listens to WebMessageReceived of the web view itself and
// to no frame's, so frames have no channel. The page script, added at document creation before
// any page script runs, takes the channel's functions and this run's key into a closure and
// defines the frozen, read-only window.__QUORVANE_BRIDGE__ with invoke(command, args). Each
// request is posted as JSON text
//   {"id": <number>, "doc": <this document's nonce>, "key": <per-run key>, "command": <name>, "args": <value>}
// and answered with a JSON message {"doc": <nonce>, "id": <number>, "reply": [0, <result>] or
// [1, <message>]}: the nonce keeps a late reply for a document that has gone from reaching the
// next one. The web view names the sending document (its URI), and a request runs only when
// that document is of the committed document's origin.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

// The answer to a request that is malformed, too large, or lacks this run's key.
inline constexpr std::string_view k_bridge_refusal = "Command request refused";
// A message longer than this is refused before it is read.
inline constexpr std::size_t k_bridge_message_limit = 1024 * 1024;

// The page's half (top-level document only).
[[nodiscard]] std::string bridge_page_script(std::string_view key);

struct BridgeRequest {
    double id = 0;
    std::string doc;
    std::string command;
    nlohmann::json args;
};

// Reads one posted text: nothing when it is not a JSON object of exactly the members above, of
// the right types, carrying this run's key, within the size limit.
[[nodiscard]] std::optional<BridgeRequest> read_bridge_request(std::string_view text, std::string_view key);

// The reply message, as JSON text for the web view to post.
[[nodiscard]] std::string bridge_reply(const BridgeRequest& request, bool resolved, const nlohmann::json& value);

struct BridgeCall {
    const std::string& label;                  // the window, which is also its web view
    const std::optional<url::Url>& committed;  // its committed top-level document
    std::string_view sender;                   // the URI the web view gives as the message's source
    std::shared_ptr<Window> window;
};

// Answers one posted text. A text that is no request of ours (or lacks the key) is refused
// when it names an id to answer, and dropped otherwise; else what the shared path gives
// (bridge_responders.hpp; the sender is the web view's source of the message): "Command X not
// allowed by ACL" when the admission check refuses it, "Command X not found" when the handler
// does not know the name, else the handler's own answer, exactly once, also when the handler
// defers it (`post` is then called later, on the main thread, through the application's queue).
// `post` receives the JSON text of the one reply.
void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler, AppHandle& app,
                           const std::function<void(std::string)>& post);

}  // namespace quorvane::platform::windows

#pragma once
// The page-command bridge of the Linux backend, the parts that need no toolkit: the page-side
// script, the message and reply formats, and the path of one request through the access policy
// to the program's command handler.
//
// A page calls window.__QUORVANE_BRIDGE__.invoke(command, args). The script posts JSON text
//   {"key": <per-run key>, "href": <location.href>, "command": <name>, "args": <value>}
// to the WebKit script-message channel and gets JSON text back: [0, <result>] resolves the
// promise with the result, [1, <message>] rejects it with the message string. A two-element
// array is read through its own elements, which a page cannot shadow from Object.prototype.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/gtk/webview_module.hpp"
#include "url/url.hpp"

namespace quorvane::platform::gtk {

// The script-message channel: window.webkit.messageHandlers.quorvane_bridge.
inline constexpr std::string_view k_bridge_channel = "quorvane_bridge";
// The answer to a message that is malformed or lacks this run's key (for example one posted
// straight to the channel by a frame, where the bridge object is absent).
inline constexpr std::string_view k_bridge_refusal = "Command request refused";

// 32 lowercase hex digits from the system's random source.
[[nodiscard]] Result<std::string> make_bridge_key();

// Defines the frozen, read-only window.__QUORVANE_BRIDGE__ in the top-level document. Added at
// document start, top frame only, before any other page script.
[[nodiscard]] std::string bridge_script(std::string_view key);

struct BridgeMessage {
    std::string command;
    nlohmann::json args;
    std::string href;  // the sending document's location
};

// Reads one posted text. Nothing when it is no message of this format or carries another key.
[[nodiscard]] std::optional<BridgeMessage> read_bridge_message(std::string_view text,
                                                               std::string_view key);

[[nodiscard]] std::string resolved_reply(const nlohmann::json& value);
[[nodiscard]] std::string rejected_reply(std::string_view message);

// Whether the sending document (`href`) is the committed document's origin: scheme, host and
// port alike. A message still in flight from a page that has just been replaced in another web
// process must not run with the next page's rights.
[[nodiscard]] bool sent_from_committed_document(const url::Url& sender, const url::Url& committed);

// Everything one request needs besides its text.
struct BridgeCall {
    const std::string& label;                    // the window, which is also its web view
    const std::optional<url::Url>& committed;    // its committed top-level document
    std::shared_ptr<Window> window;
};

// Answers `text` through `reply` exactly once: refusal for a malformed or keyless message;
// "Command X not allowed by ACL" when nothing is committed, the sender is not the committed
// document, or the access policy refuses; "Command X not found" when the handler does not know
// the name; else the handler's own answer (a handler that takes a request and never answers
// gets "Command X did not answer").
void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler,
                           AppHandle& app, BridgeReply& reply);

}  // namespace quorvane::platform::gtk

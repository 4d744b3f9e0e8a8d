#pragma once
// The page-command bridge of the Linux backend, the parts that need no toolkit: the page-side
// script, the message and reply formats, and the path of one request through the access policy
// to the program's command handler.
//
// A page calls window.__QUORVANE_BRIDGE__.invoke(command, args) in the top frame's main world.
// That object holds one end of a MessageChannel whose other end it hands, once, to our own code
// in a private script world of the top frame (a postMessage to the window itself, taken only
// when its source is the top window and its origin the document's own). Only that world has the
// WebKit script-message channel: page code and frames can neither name nor observe it. The
// private world posts JSON text, built by text so no page prototype takes part,
//   {"key": <per-run key>, "href": <location.href>, "command": <name>, "args": <value>}
// and gets JSON text back: [0, <result>] resolves the promise with the result, [1, <message>]
// rejects it with the message string. The key is defence in depth: no page script can read it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/gtk/webview_module.hpp"
#include "url/url.hpp"

namespace quorvane::platform::gtk {

// The script-message channel, window.webkit.messageHandlers.quorvane_bridge, which exists only
// in the script world named here.
inline constexpr std::string_view k_bridge_channel = "quorvane_bridge";
inline constexpr std::string_view k_bridge_world = "quorvane-bridge";
// The answer to a message that is malformed, too large, or lacks this run's key.
inline constexpr std::string_view k_bridge_refusal = "Command request refused";
// A message longer than this is refused before it is read.
inline constexpr std::size_t k_bridge_message_limit = 1024 * 1024;

// 32 lowercase hex digits from the system's random source.
[[nodiscard]] Result<std::string> make_bridge_key();

// The private world's half: takes the channel's port from the page's half, adds the document's
// location and the key to each request, and posts it. Top frame, document start, in
// k_bridge_world.
[[nodiscard]] std::string bridge_world_script(std::string_view key);
// The page's half: defines the frozen, read-only window.__QUORVANE_BRIDGE__ in the top-level
// document. Top frame, document start, main world, before any other page script.
[[nodiscard]] std::string bridge_page_script();

struct BridgeMessage {
    std::string command;
    nlohmann::json args;
    std::string href;  // the sending document's location
};

// Reads one posted text. Nothing when it is not exactly the layout the private world writes
// (the four members in the order shown above, no white space, `args` any JSON value), carries
// another key, or is longer than k_bridge_message_limit.
[[nodiscard]] std::optional<BridgeMessage> read_bridge_message(std::string_view text,
                                                               std::string_view key);

[[nodiscard]] std::string resolved_reply(const nlohmann::json& value);
[[nodiscard]] std::string rejected_reply(std::string_view message);

// Whether the sending document (`href`) is the committed document's origin: scheme, host and
// port alike. A message still in flight from a page that has just been replaced in another web
// process must not run with the next page's rights.
[[nodiscard]] bool sent_from_committed_document(const url::Url& sender, const url::Url& committed);

// What the bridge has decided for one committed top-level document of one window: the access
// policy's answer per command (it depends only on the window, the document and the command)
// and whether the last sender location seen is that document's origin. The web view numbers
// each commit afresh, and decisions made for one number are forgotten when a request of
// another arrives, so nothing decided for one document holds for the next.
class DocumentDecisions {
public:
    // Command names come from the page: only this many are remembered per document.
    static constexpr std::size_t k_max_commands = 16;

    // Starts over unless the decisions are already those of `document`.
    void enter(std::uint64_t document);

    template <class Decide>
    [[nodiscard]] bool sender_is_committed(std::string_view href, Decide decide) {
        if (!m_sender || m_sender->first != href) m_sender.emplace(std::string(href), decide());
        return m_sender->second;
    }

    template <class Decide>
    [[nodiscard]] Access access(std::string_view command, Decide decide) {
        for (const auto& [name, access] : m_access)
            if (name == command) return access;
        const Access decided = decide();
        if (m_access.size() < k_max_commands) m_access.emplace_back(std::string(command), decided);
        return decided;
    }

private:
    std::optional<std::uint64_t> m_document;
    std::optional<std::pair<std::string, bool>> m_sender;
    std::vector<std::pair<std::string, Access>> m_access;
};

// Everything one request needs besides its text.
struct BridgeCall {
    const std::string& label;                    // the window, which is also its web view
    const std::optional<url::Url>& committed;    // its committed top-level document
    std::shared_ptr<Window> window;
    std::uint64_t document = 0;                  // the commit's number, new at every commit
    DocumentDecisions* decisions = nullptr;      // the window's; none: decide every request anew
};

// Answers `text` through `reply` exactly once, on the main thread (a handler that defers its
// answer may give it later, from any thread): refusal for a malformed, keyless or too large
// message; "Command X not allowed by ACL" when nothing is committed, the sender is not the
// committed document, or the access policy refuses; "Command X not found" when the handler does not know
// the name; else the handler's own answer (a handler that takes a request and never answers
// gets "Command X did not answer").
void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler,
                           AppHandle& app, std::unique_ptr<BridgeReply> reply);

}  // namespace quorvane::platform::gtk

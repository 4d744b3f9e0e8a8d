#pragma once
// The page-command bridge of the Linux backend, the parts that need no toolkit: the request
// and reply texts, and the path of one request through the access policy to the program's
// command handler. The page side is the web-process extension (bridge_protocol.hpp, which
// describes both texts); the key it adds to each request is defence in depth, since no page
// script can send a user message.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/bridge_admission.hpp"
#include "platform/error.hpp"
#include "platform/gtk/bridge_message.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/webview_module.hpp"
#include "url/url.hpp"

namespace quorvane::platform::gtk {

// 32 lowercase hex digits from the system's random source.
[[nodiscard]] Result<std::string> make_bridge_key();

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
// message; else what the shared path gives (bridge_responders.hpp): "Command X not allowed by
// ACL" when the admission check refuses it (the sender is the location the extension names),
// "Command X not found" when the handler does not know the name, else the handler's own answer.
void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler,
                           AppHandle& app, std::unique_ptr<BridgeReply> reply);

}  // namespace quorvane::platform::gtk

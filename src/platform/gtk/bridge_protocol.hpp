#pragma once
// What the web-process extension and the program agree on to carry page commands: the user
// message's name, the shapes of its parameters, the size limit and the refusal text. Header
// only: the extension links nothing of the program.
//
// The extension gives the main frame's page world one frozen native function,
// window.__QUORVANE_BRIDGE__.invoke(command, args). Each call becomes one WebKitUserMessage
// named k_bridge_channel from the web page to its view, whose parameter is the JSON text
//   {"key": <per-run key>, "href": <the page's URI>, "command": <name>, "args": <value>}
// (members in this order, no white space) and whose reply's parameter is the JSON text
// [0, <result>] (the promise resolves with the result) or [1, <message>] (it is rejected with
// the message string). Page code never sees either text, the key or the channel.

#include <cstddef>
#include <string_view>

namespace quorvane::platform::gtk {

inline constexpr std::string_view k_bridge_channel = "quorvane-bridge";
// The answer to a message that is malformed, too large, or lacks this run's key.
inline constexpr std::string_view k_bridge_refusal = "Command request refused";
// A message longer than this is refused before it is read (and not sent by the extension).
inline constexpr std::size_t k_bridge_message_limit = 1024 * 1024;
// GVariant types: the extension's start-up data (key, asset scheme), a request, a reply.
inline constexpr const char* k_bridge_start_type = "(ss)";
inline constexpr const char* k_bridge_text_type = "s";
// The extension's file, in its own directory (WebKit loads every module there).
inline constexpr const char* k_web_extension_file = "quorvane-shell-web-extension.so";
inline constexpr const char* k_web_extension_directory = "web-extension";

}  // namespace quorvane::platform::gtk

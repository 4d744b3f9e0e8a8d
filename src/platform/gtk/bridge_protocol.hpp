#pragma once
// What the web-process extension and the program agree on to carry page commands: the user
// message's name, the shapes of its parameters, the size limit and the refusal text. Header
// only: the extension links nothing of the program.
//
// The extension gives the main frame's page world one frozen native function,
// window.__QUORVANE_BRIDGE__.invoke(command, args). Each call becomes one request, the JSON text
//   {"key": <per-run key>, "href": <the page's URI>, "command": <name>, "args": <value>}
// (members in this order, no white space). The first request of a turn of the page's event loop
// goes at once; the turn's others go together when it ends. Each WebKitUserMessage named
// k_bridge_channel, from the web page to its view, holds one text: the first request's number
// in decimal (the extension numbers its requests one after another), then each request text
// after a line feed (JSON text as the extension writes it holds none). Its reply holds one
// answer per request, in order, separated by line feeds: the JSON text [0, <result>] (the
// promise resolves with the result) or [1, <message>] (it is rejected with the message
// string), or nothing for a request answered later. Such an answer comes on its own as a user
// message named k_bridge_answer_channel from the view to the page, with the request's number,
// while the document that asked is still the view's committed one. Page code never sees a text,
// the key or the channels.

#include <cstddef>
#include <string_view>

namespace quorvane::platform::gtk {

inline constexpr std::string_view k_bridge_channel = "quorvane-bridge";
inline constexpr const char* k_bridge_answer_channel = "quorvane-bridge-answer";
// The answer to a message that is malformed, too large, or lacks this run's key.
inline constexpr std::string_view k_bridge_refusal = "Command request refused";
// A request longer than this is refused before it is read (and not sent by the extension);
// the extension sends the requests it holds before they would pass it together.
inline constexpr std::size_t k_bridge_message_limit = 1024 * 1024;
// Between the requests of a message, and between the answers of its reply.
inline constexpr char k_bridge_separator = '\n';
// GVariant types: the extension's start-up data (key, asset scheme), the requests and their
// reply, and an answer given later (the request's number, the answer).
inline constexpr const char* k_bridge_start_type = "(ss)";
inline constexpr const char* k_bridge_text_type = "s";
inline constexpr const char* k_bridge_answer_type = "(ts)";
// The extension's file, in its own directory (WebKit loads every module there).
inline constexpr const char* k_web_extension_file = "quorvane-shell-web-extension.so";
inline constexpr const char* k_web_extension_directory = "web-extension";

}  // namespace quorvane::platform::gtk

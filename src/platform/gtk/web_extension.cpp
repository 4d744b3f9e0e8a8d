// The shell's web-process extension: the page side of the command bridge
// (bridge_protocol.hpp). WebKit loads it into every web process of the shell's web context.
//
// When the main frame's window object is cleared for a new document (before any of its
// scripts run), and the document is one the bridge may serve (https or the built-in pages'
// scheme; the program decides the rest), it defines in that document's own world the frozen,
// null-prototype window.__QUORVANE_BRIDGE__ with one frozen native function, invoke. Frames get
// nothing: a cross-origin frame cannot read top.__QUORVANE_BRIDGE__, and a frame of the page's
// own origin could already run any script in the page.
//
// invoke(command, args) turns args into JSON in one call of a script of the extension's own
// context (own values only: no toJSON, JSON or prototype of the page takes part), sends the
// request to the view in a user message, and settles its promise from the reply. Nothing page
// code can reach holds the key, the request text or the reply text. Strings are written whole,
// U+0000 and all (as JSON escapes), and the work for any argument grows with its JSON text,
// which is held to the size limit as it is written.
//
// The same document's document.domain setter does nothing there, so no frame of another
// origin can make itself the document's own by setting it too.

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gtk/bridge_protocol.hpp"

namespace {

using namespace quorvane::platform::gtk;

struct Start {
    std::string key;
    std::string asset_scheme;
};

WebKitWebExtension* g_extension = nullptr;
Start g_start;
// The native function's own data: the page and the address of the document it was defined for
// (the program checks that address's origin against the committed document). No JSC object:
// the function would keep its own global alive.
struct Definition {
    guint64 page = 0;
    std::string address;
};

// Runs before any page script, so Object.freeze, Object.create and Object.defineProperty are
// the engine's own.
constexpr const char* k_define_script = R"JS((function (invoke) {
  "use strict";
  var domain = Object.getOwnPropertyDescriptor(Document.prototype, "domain");
  if (domain && domain.get && domain.configurable)
    Object.defineProperty(Document.prototype, "domain", {
      get: domain.get, set: function (value) {}, enumerable: domain.enumerable, configurable: false });
  Object.freeze(invoke);
  var bridge = Object.freeze(Object.create(null, { invoke: { value: invoke, enumerable: true } }));
  Object.defineProperty(window, "__QUORVANE_BRIDGE__",
                        { value: bridge, writable: false, configurable: false, enumerable: false });
}))JS";

bool may_hold_bridge(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    const std::string_view scheme = g_start.asset_scheme;
    return text.starts_with("https://") ||
           (!scheme.empty() && text.starts_with(scheme) && text.substr(scheme.size()).starts_with("://"));
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string owned_bytes(GBytes* bytes) {
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string copy(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return copy;
}

// The request's command and arguments as JSON, read by one function of a context of our own in
// the page's engine, so nothing of the page's (its JSON, its prototypes, toJSON) takes part:
// only the values themselves are read, as JSON.stringify would read them without toJSON. The
// function is strict, so no page getter it meets can reach it as a caller, and it holds the
// engine's own functions from before any page ran.
//
// Strings go through JSON.stringify after unpaired surrogates are replaced by U+FFFD, so each
// token is whole, well-formed UTF-8 without a NUL byte (the engine's C strings stop at either).
// The work is held to the text's size: a value costs at least the bytes it is written as (an
// array hole its "null"; a member left out, as JSON.stringify leaves out undefined and
// functions, its name and a byte), and the whole is refused as soon as that passes the size
// limit, before the work it would take. The result is the command's token, a line feed and the
// arguments' text; or 0 (too large) or 1 (nested too deeply); or the exception of a page's
// getter, proxy trap or toString that threw.
constexpr int k_max_depth = 64;
constexpr const char* k_too_deep = "Command arguments are nested too deeply";

constexpr const char* k_reader_script = R"JS((function (limit, maxDepth) {
  "use strict";
  var call = Function.prototype.call;
  var keys = Object.keys, isArray = Array.isArray, stringify = JSON.stringify, string = String;
  var finite = Number.isFinite, trunc = Math.trunc, abs = Math.abs;
  var wellFormed = call.bind(String.prototype.toWellFormed);
  var exponential = call.bind(Number.prototype.toExponential);
  var codeAt = call.bind(String.prototype.charCodeAt);
  var test = call.bind(RegExp.prototype.test), ascii = /^[\x00-\x7f]*$/;
  var REFUSED = 0, TOO_DEEP = 1;
  function bytes(text) {  // its length in UTF-8; the text is well-formed
    if (test(ascii, text)) return text.length;
    var n = text.length;
    for (var i = 0; i < text.length; ++i) {
      var c = codeAt(text, i);
      if (c >= 0x80) n += (c < 0x800 || (c >= 0xd800 && c <= 0xdfff)) ? 1 : 2;
    }
    return n;
  }
  function number(value) {  // an integer below 2**53 as one, others as a float
    if (!finite(value)) return "null";
    if (value !== trunc(value)) return string(value);
    return abs(value) < 9007199254740992 ? string(value) : exponential(value);
  }
  return function (command, args) {
    var used = 0, failure = REFUSED;
    function refuse(why) { failure = why; return null; }
    // A string's token; nothing when it is longer than the room left (its token is longer).
    function quote(text) {
      return text.length + 2 > limit - used ? refuse(REFUSED) : stringify(wellFormed(text));
    }
    // A value's text; undefined when JSON leaves it out; null when refused.
    function write(value, depth) {
      if (value === null) { used += 4; return "null"; }
      var type = typeof value, text;
      if (type === "boolean") text = value ? "true" : "false";
      else if (type === "number") text = number(value);
      else if (type === "string") { text = quote(value); if (text === null) return null; }
      else if (type === "function" || (type !== "object" && (type !== "undefined" || value === undefined)))
        return undefined;  // undefined, a symbol, a BigInt, a function
      else if (depth >= maxDepth) return refuse(TOO_DEEP);
      else return isArray(value) ? array(value, depth) : object(value, depth);
      used += bytes(text);
      return used > limit ? refuse(REFUSED) : text;
    }
    function array(list, depth) {
      var length = +list.length;
      // Each item takes at least one byte and a comma: a longer array cannot fit.
      if (!(length * 2 + 1 <= limit)) return refuse(REFUSED);
      var out = "[";
      used += 2;
      for (var i = 0; i < length; ++i) {
        if (i > 0) { out += ","; used += 1; }
        var item = write(list[i], depth + 1);
        if (item === null) return null;
        if (item === undefined) { item = "null"; used += 4; }
        out += item;
        if (used > limit) return refuse(REFUSED);
      }
      return out + "]";
    }
    function object(value, depth) {
      var names = keys(value);
      var count = names.length;
      // Each member takes at least its quoted name, a colon and a comma (or, left out, its
      // name's quotes and a byte): more of them than that cannot fit.
      if (!(count * 3 + 1 <= limit)) return refuse(REFUSED);
      var out = "{", first = true;
      used += 2;
      for (var i = 0; i < count; ++i) {
        var name = quote(names[i]);
        if (name === null) return null;
        var item = value[names[i]];
        used += bytes(name) + 1;
        var written = write(item, depth + 1);
        if (written === null) return null;
        if (written !== undefined) {
          if (!first) { out += ","; used += 1; }
          out += name + ":" + written;
          first = false;
        }
        if (used > limit) return refuse(REFUSED);
      }
      return out + "}";
    }
    var named = stringify(wellFormed(string(command)));
    var text = write(args, 0);
    if (text === null) return failure;
    return named + "\n" + (text === undefined ? "{}" : text);
  };
}))JS";

struct Reader {
    JSCContext* context;
    JSCValue* read;
    JSCValue* undefined;
};

const Reader& reader(JSCContext* page) {
    static const Reader made = [page] {
        JSCContext* own = jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(page));
        JSCValue* factory = jsc_context_evaluate(own, k_reader_script, -1);
        JSCValue* read = jsc_value_function_call(factory, G_TYPE_DOUBLE, static_cast<double>(k_bridge_message_limit),
                                                 G_TYPE_INT, k_max_depth, G_TYPE_NONE);
        g_object_unref(factory);
        return Reader{own, read, jsc_value_new_undefined(own)};
    }();
    return made;
}

// The command's JSON token and the arguments' JSON text; or the message to reject with.
struct ReadRequest {
    std::string command;
    std::string args;
    std::string error;
};

ReadRequest read_request(JSCContext* page, JSCValue* command, JSCValue* args) {
    const Reader& own = reader(page);
    JSCValue* result = jsc_value_function_call(own.read, JSC_TYPE_VALUE, command ? command : own.undefined,
                                               JSC_TYPE_VALUE, args ? args : own.undefined, G_TYPE_NONE);
    ReadRequest read;
    if (JSCException* exception = jsc_context_get_exception(own.context)) {
        const char* message = jsc_exception_get_message(exception);
        read.error = message ? message : "Command arguments could not be read";
        jsc_context_clear_exception(own.context);
    } else if (result && jsc_value_is_string(result)) {
        const std::string text = owned_bytes(jsc_value_to_string_as_bytes(result));
        const auto split = text.find(k_bridge_separator);
        read.command = text.substr(0, split);
        if (split != std::string::npos) read.args = text.substr(split + 1);
        if (split == std::string::npos) read.error = k_bridge_refusal;
    } else if (result && jsc_value_is_number(result) && jsc_value_to_int32(result) == 1) {
        read.error = k_too_deep;
    } else {
        read.error = k_bridge_refusal;
    }
    if (result) g_object_unref(result);
    return read;
}

// A request in flight: the promise's two functions until the reply comes.
struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
    Pending(JSCValue* resolve_, JSCValue* reject_)
        : resolve(JSC_VALUE(g_object_ref(resolve_))), reject(JSC_VALUE(g_object_ref(reject_))) {}
    ~Pending() {
        g_object_unref(resolve);
        g_object_unref(reject);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

void call_with(JSCValue* function, JSCValue* argument) {
    JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result) g_object_unref(result);
}

void reject_with(JSCValue* reject, std::string_view message) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(reject), std::string(message).c_str());
    call_with(reject, value);
    g_object_unref(value);
}

// [0,<result>] resolves, [1,<message>] rejects; the engine's own JSON reader reads either.
void settle(const Pending& pending, std::string_view reply) {
    JSCContext* context = jsc_value_get_context(pending.resolve);
    const bool resolved = reply.starts_with("[0,");
    if ((!resolved && !reply.starts_with("[1,")) || !reply.ends_with(']')) {
        reject_with(pending.reject, k_bridge_refusal);
        return;
    }
    const std::string inner(reply.substr(3, reply.size() - 4));
    JSCValue* value = jsc_value_new_from_json(context, inner.c_str());
    if (!value || jsc_context_get_exception(context) || (!resolved && !jsc_value_is_string(value))) {
        jsc_context_clear_exception(context);
        if (value) g_object_unref(value);
        reject_with(pending.reject, k_bridge_refusal);
        return;
    }
    call_with(resolved ? pending.resolve : pending.reject, value);
    g_object_unref(value);
}

// Requests wait here until the turn of the page's event loop that made them ends, and go in
// one user message per page (bridge_protocol.hpp); their numbers run on across messages.
struct Queued {
    guint64 page;
    std::string text;
    std::unique_ptr<Pending> pending;
};
// The requests of one user message, until its reply.
struct Sent {
    guint64 page;
    guint64 first;
    std::vector<std::unique_ptr<Pending>> pending;
};
// A request whose answer comes later, by its number.
struct Later {
    guint64 page;
    std::unique_ptr<Pending> pending;
};

std::vector<Queued> g_queue;
std::size_t g_queued_bytes = 0;
guint g_send_source = 0;
bool g_turn_sent = false;  // a request of this turn went at once
guint64 g_next_number = 1;
std::unordered_map<guint64, Later> g_later;

void on_requests_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    g_turn_sent = false;
    try {
        WebKitUserMessage* reply =
            webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
        GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        std::string_view answers;
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(k_bridge_text_type)))
            answers = g_variant_get_string(parameters, nullptr);
        // One answer per request, or they are all refused.
        std::vector<std::string_view> each;
        for (std::string_view rest = answers; each.size() <= sent->pending.size();) {
            const auto next = rest.find(k_bridge_separator);
            each.push_back(rest.substr(0, next));
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
        const bool whole = parameters && each.size() == sent->pending.size();
        for (std::size_t i = 0; i < sent->pending.size(); ++i) {
            if (whole && each[i].empty()) {
                g_later.insert_or_assign(sent->first + i, Later{sent->page, std::move(sent->pending[i])});
                continue;
            }
            settle(*sent->pending[i], whole ? each[i] : std::string_view());
        }
        if (reply) g_object_unref(reply);
    } catch (...) {
    }
}

void send(std::vector<Queued> queue) {
    for (std::size_t at = 0; at < queue.size();) {
        auto sent = std::make_unique<Sent>(Sent{queue[at].page, g_next_number, {}});
        std::string text = std::to_string(sent->first);
        for (; at < queue.size() && queue[at].page == sent->page; ++at) {
            text += k_bridge_separator;
            text += queue[at].text;
            sent->pending.push_back(std::move(queue[at].pending));
        }
        g_next_number += sent->pending.size();
        WebKitWebPage* page = webkit_web_extension_get_page(g_extension, sent->page);
        if (!page) {
            for (const auto& pending : sent->pending) reject_with(pending->reject, k_bridge_refusal);
            continue;
        }
        WebKitUserMessage* message =
            webkit_user_message_new(std::string(k_bridge_channel).c_str(), g_variant_new_string(text.c_str()));
        webkit_web_page_send_message_to_view(page, message, nullptr, &on_requests_reply, sent.release());
    }
}

void send_queued() {
    g_queued_bytes = 0;
    send(std::exchange(g_queue, {}));
}

gboolean on_send_queued(gpointer) noexcept {
    g_send_source = 0;
    g_turn_sent = false;
    try {
        send_queued();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// The first request of a turn goes at once, as it would alone; the turn's others wait for its
// end and go together. A turn that settles a reply is a new one, so a page that waits for each
// answer before it asks again sends every request at once.
void queue_request(guint64 page, std::string text, std::unique_ptr<Pending> pending) {
    if (!g_turn_sent) {
        g_turn_sent = true;
        if (!g_queue.empty()) send_queued();  // in the order they were made
        std::vector<Queued> first;
        first.push_back(Queued{page, std::move(text), std::move(pending)});
        return send(std::move(first));
    }
    if (!g_queue.empty() && g_queued_bytes + text.size() > k_bridge_message_limit) send_queued();
    g_queued_bytes += text.size();
    g_queue.push_back(Queued{page, std::move(text), std::move(pending)});
    if (!g_send_source) g_send_source = g_idle_add_full(G_PRIORITY_DEFAULT, &on_send_queued, nullptr, nullptr);
}

// An answer given later, from the view.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
    try {
        if (std::string_view(webkit_user_message_get_name(message)) != k_bridge_answer_channel) return FALSE;
        g_turn_sent = false;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(k_bridge_answer_type))) return TRUE;
        guint64 number = 0;
        const char* text = nullptr;
        g_variant_get(parameters, "(t&s)", &number, &text);
        const auto found = g_later.find(number);
        if (found == g_later.end() || found->second.page != webkit_web_page_get_id(page)) return TRUE;
        const auto pending = std::move(found->second.pending);
        g_later.erase(found);
        settle(*pending, text ? text : "");
    } catch (...) {
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
    g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

// WebKitGTK 2.50 marks the page's main frame deprecated and offers nothing in its place; it is
// the one way to ask which document the page shows now.
WebKitFrame* main_frame_of(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
}

struct Invocation {
    const Definition& definition;
    GPtrArray* arguments;
};

void send_request(JSCValue* resolve, JSCValue* reject, const Invocation& call) {
    JSCContext* context = jsc_value_get_context(resolve);
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, call.definition.page);
    // The calling function's document must be the one its main frame shows now (a document
    // back from the back/forward cache is that again).
    JSCContext* shown = page ? webkit_frame_get_js_context(main_frame_of(page)) : nullptr;
    const bool current = shown == context;
    if (shown) g_object_unref(shown);
    if (!current || g_start.key.empty()) {
        reject_with(reject, k_bridge_refusal);
        return;
    }
    auto argument = [&](guint index) -> JSCValue* {
        return index < call.arguments->len ? static_cast<JSCValue*>(g_ptr_array_index(call.arguments, index)) : nullptr;
    };
    ReadRequest read = read_request(context, argument(0), argument(1));
    if (!read.error.empty()) {
        reject_with(reject, read.error);
        return;
    }
    std::string text = R"({"key":)";
    append_json_string(text, g_start.key);
    text += R"(,"href":)";
    append_json_string(text, call.definition.address);
    text += R"(,"command":)";
    text += read.command;
    text += R"(,"args":)";
    text += read.args;
    text += '}';
    // The request's JSON text holds no line feed (its strings escape them), so it stands alone
    // in a message of several.
    if (text.size() > k_bridge_message_limit || text.find(k_bridge_separator) != std::string::npos) {
        reject_with(reject, k_bridge_refusal);
        return;
    }
    queue_request(call.definition.page, std::move(text), std::make_unique<Pending>(resolve, reject));
}

void execute(JSCValue* resolve, JSCValue* reject, gpointer data) noexcept {
    try {
        send_request(resolve, reject, *static_cast<const Invocation*>(data));
    } catch (...) {
        try {
            reject_with(reject, k_bridge_refusal);
        } catch (...) {
        }
    }
}

JSCValue* on_invoke(GPtrArray* arguments, gpointer data) noexcept {
    JSCContext* context = jsc_context_get_current();
    if (!context) return nullptr;
    const Invocation call{*static_cast<const Definition*>(data), arguments};
    return jsc_value_new_promise(context, &execute, const_cast<Invocation*>(&call));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
    try {
        if (!webkit_frame_is_main_frame(frame)) return;
        // A new document: the old one's requests answered later are answered nowhere now.
        std::erase_if(g_later, [id = webkit_web_page_get_id(page)](const auto& entry) { return entry.second.page == id; });
        const char* address = webkit_frame_get_uri(frame);
        if (g_start.key.empty() || !may_hold_bridge(address)) return;
        JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
        JSCValue* invoke = jsc_value_new_function_variadic(
            context, "invoke", G_CALLBACK(&on_invoke), new Definition{webkit_web_page_get_id(page), address},
            [](gpointer owned) noexcept { delete static_cast<Definition*>(owned); }, JSC_TYPE_VALUE);
        JSCValue* define = jsc_context_evaluate(context, k_define_script, -1);
        JSCValue* done = jsc_value_function_call(define, JSC_TYPE_VALUE, invoke, G_TYPE_NONE);
        // A window that already holds the bridge (cleared again without a new document) keeps
        // the one it has.
        jsc_context_clear_exception(context);
        if (done) g_object_unref(done);
        g_object_unref(define);
        g_object_unref(invoke);
        g_object_unref(context);
    } catch (...) {
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* data) {
    g_extension = extension;
    auto* start = const_cast<GVariant*>(data);
    if (start && g_variant_is_of_type(start, G_VARIANT_TYPE(k_bridge_start_type))) {
        const char* key = nullptr;
        const char* scheme = nullptr;
        g_variant_get(start, "(&s&s)", &key, &scheme);
        g_start = Start{key, scheme};
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(&on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
}

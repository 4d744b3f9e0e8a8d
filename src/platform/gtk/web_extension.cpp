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
// invoke(command, args) turns args into JSON natively (own values only: no toJSON, JSON or
// prototype of the page takes part), sends the request to the view as one user message, and
// settles its promise from the reply. Nothing page code can reach holds the key, the request
// text or the reply text. Strings are written whole, U+0000 and all (as JSON escapes), and the
// work for any argument grows with its JSON text, which is held to the size limit as it is
// written.
//
// The same document's document.domain setter does nothing there, so no frame of another
// origin can make itself the document's own by setting it too.

#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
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

constexpr int k_max_depth = 64;
constexpr const char* k_too_deep = "Command arguments are nested too deeply";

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

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // as JSON.stringify writes NaN and the infinities
    } else if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        out += std::to_string(static_cast<long long>(value));
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        out += text;
    }
}

std::string owned_bytes(GBytes* bytes) {
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string copy(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return copy;
}

// Functions of a context of our own in the page's engine: nothing of the page's (its JSON, its
// prototypes) takes part in them. A string of the page as a JSON string token: the engine's own
// JSON.stringify escapes U+0000 and every other control character, and unpaired surrogates are
// first replaced by U+FFFD, so the token is whole, well-formed UTF-8 without a NUL byte. The
// engine's C strings stop at the first NUL and at an unpaired surrogate; the token has neither.
struct OwnFunctions {
    JSCContext* context;
    JSCValue* keys;       // Object.keys
    JSCValue* member;     // object[key], for any key string
    JSCValue* quoted;     // a string as its JSON token, if it fits the room given
    JSCValue* named;      // String(value) as its JSON token
};

const OwnFunctions& own_functions(JSCContext* page) {
    static const OwnFunctions functions = [page] {
        JSCContext* own = jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(page));
        auto evaluate = [own](const char* code) { return jsc_context_evaluate(own, code, -1); };
        return OwnFunctions{
            own,
            evaluate("Object.keys"),
            evaluate("(function (object, key) { return object[key]; })"),
            // Nothing for a string longer than `room`: its token would be longer still.
            evaluate("(function (text, room) {"
                     "  return text.length + 2 > room ? null : JSON.stringify(text.toWellFormed()); })"),
            evaluate("(function (value) { return JSON.stringify(String(value).toWellFormed()); })"),
        };
    }();
    return functions;
}

// The exception a call of our own context's functions left (a page getter, proxy trap or
// toString that threw), taken from the context: its message, or nothing when none was thrown.
std::optional<std::string> own_exception(const OwnFunctions& own) {
    JSCException* exception = jsc_context_get_exception(own.context);
    if (!exception) return std::nullopt;
    const char* message = jsc_exception_get_message(exception);
    std::string text = message ? message : "Command arguments could not be read";
    jsc_context_clear_exception(own.context);
    return text;
}

// A token our function returned, taken over, or the exception it threw.
std::optional<std::string> take_token(const OwnFunctions& own, JSCValue* token, std::string& error) {
    if (auto thrown = own_exception(own)) {
        error = std::move(*thrown);
        if (token) g_object_unref(token);
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (token && jsc_value_is_string(token)) text = owned_bytes(jsc_value_to_string_as_bytes(token));
    if (token) g_object_unref(token);
    if (!text) error = "Command arguments could not be read";
    return text;
}

// What one of our functions gave for `value`, as text; nothing when it threw or gave no string.
std::optional<std::string> token_of(const OwnFunctions& own, JSCValue* function, JSCValue* value,
                                    std::string& error) {
    JSCValue* token = jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    return take_token(own, token, error);
}

// A string's JSON token; nothing when it threw or, with the refusal, when it is longer than `room`.
std::optional<std::string> quoted_within(const OwnFunctions& own, JSCValue* text, std::size_t room,
                                         std::string& error) {
    JSCValue* space = jsc_value_new_number(own.context, static_cast<double>(room));
    JSCValue* token = jsc_value_function_call(own.quoted, JSC_TYPE_VALUE, text, JSC_TYPE_VALUE, space, G_TYPE_NONE);
    g_object_unref(space);
    if (token && jsc_value_is_null(token)) {
        g_object_unref(token);
        error = k_bridge_refusal;
        return std::nullopt;
    }
    return take_token(own, token, error);
}

// The page's arguments as JSON text, read as JSON.stringify would read them but without
// toJSON: only the values themselves are read, so no hook of the page's prototypes, JSON or
// listeners sees the request. The work done is held to the text's size: a value costs at least
// the bytes it is written as (an array hole its "null"; a member left out, as JSON.stringify
// leaves out undefined and functions, its name), and the whole is refused as soon as that passes
// the size limit, before the work it would take.
class ArgsWriter {
public:
    explicit ArgsWriter(JSCContext* context) : m_context(context), m_own(own_functions(context)) {}

    // True: written; false: not representable (undefined, a function, a symbol), as a
    // property JSON.stringify would leave out. Nothing: failed (see error()).
    std::optional<bool> write(JSCValue* value, int depth) {
        // The primitives first: asking whether a primitive is a function makes the engine
        // throw (and build) an exception for null.
        if (jsc_value_is_null(value)) {
            m_out += "null";
        } else if (jsc_value_is_boolean(value)) {
            m_out += jsc_value_to_boolean(value) ? "true" : "false";
        } else if (jsc_value_is_number(value)) {
            append_json_number(m_out, jsc_value_to_double(value));
        } else if (jsc_value_is_string(value)) {
            auto token = quoted_within(m_own, value, room(), m_error);
            if (!token) return std::nullopt;
            m_out += *token;
        } else if (!jsc_value_is_object(value) || jsc_value_is_function(value)) {
            return false;  // undefined, a symbol, a BigInt, a function
        } else if (jsc_value_is_array(value)) {
            if (depth >= k_max_depth) return fail(k_too_deep);
            if (!write_array(value, depth)) return std::nullopt;
        } else {
            if (depth >= k_max_depth) return fail(k_too_deep);
            if (!write_object(value, depth)) return std::nullopt;
        }
        if (over_limit()) return fail(k_bridge_refusal);
        return true;
    }

    [[nodiscard]] std::string& text() { return m_out; }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    std::optional<bool> fail(std::string_view message) {
        m_error = message;
        return std::nullopt;
    }

    // What has been written and passed over so far, against the size limit.
    [[nodiscard]] bool over_limit() const { return m_out.size() + m_passed_over > k_bridge_message_limit; }
    [[nodiscard]] std::size_t room() const {
        return over_limit() ? 0 : k_bridge_message_limit - m_out.size() - m_passed_over;
    }

    // A getter of the page that threw; its message becomes the rejection.
    bool threw() {
        JSCException* exception = jsc_context_get_exception(m_context);
        if (!exception) return false;
        const char* message = jsc_exception_get_message(exception);
        m_error = message ? message : "Command arguments could not be read";
        jsc_context_clear_exception(m_context);
        return true;
    }

    bool write_array(JSCValue* array, int depth) {
        JSCValue* length_value = jsc_value_object_get_property(array, "length");
        const double length = jsc_value_to_double(length_value);
        g_object_unref(length_value);
        if (threw()) return false;
        // Each item takes at least one byte and a comma: a longer array cannot fit.
        if (!(length * 2 + 1 <= static_cast<double>(k_bridge_message_limit))) {
            m_error = k_bridge_refusal;
            return false;
        }
        m_out += '[';
        for (double i = 0; i < length; ++i) {
            if (i > 0) m_out += ',';
            JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
            const auto written = threw() ? std::nullopt : write(item, depth + 1);
            g_object_unref(item);
            if (!written) return false;
            if (!*written) m_out += "null";
            if (over_limit()) {
                m_error = k_bridge_refusal;
                return false;
            }
        }
        m_out += ']';
        return true;
    }

    // The object's own enumerable string keys, as JSON.stringify takes them, by Object.keys
    // of our own context.
    JSCValue* own_keys(JSCValue* object) {
        JSCValue* names = jsc_value_function_call(m_own.keys, JSC_TYPE_VALUE, object, G_TYPE_NONE);
        if (auto thrown = own_exception(m_own)) {
            m_error = std::move(*thrown);
            if (names) g_object_unref(names);
            return nullptr;
        }
        if (names && !jsc_value_is_array(names)) {
            g_object_unref(names);
            names = nullptr;
        }
        if (!names) m_error = "Command arguments could not be read";
        return names;
    }

    bool write_object(JSCValue* object, int depth) {
        JSCValue* names = own_keys(object);
        if (!names) return false;
        const bool written = write_members(object, names, depth);
        g_object_unref(names);
        return written;
    }

    bool write_members(JSCValue* object, JSCValue* names, int depth) {
        JSCValue* length_value = jsc_value_object_get_property(names, "length");
        const double count = jsc_value_to_double(length_value);
        g_object_unref(length_value);
        // Each member takes at least its quoted name, a colon and a comma (or, left out, its
        // name's quotes and a byte): more of them than that cannot fit.
        if (!(count * 3 + 1 <= static_cast<double>(k_bridge_message_limit))) {
            m_error = k_bridge_refusal;
            return false;
        }
        m_out += '{';
        bool first = true;
        for (guint i = 0; i < static_cast<guint>(count); ++i) {
            JSCValue* name = jsc_value_object_get_property_at_index(names, i);
            auto token = quoted_within(m_own, name, room(), m_error);
            JSCValue* item = token ? jsc_value_function_call(m_own.member, JSC_TYPE_VALUE, object,
                                                             JSC_TYPE_VALUE, name, G_TYPE_NONE)
                                   : nullptr;
            g_object_unref(name);
            if (!token) {
                if (item) g_object_unref(item);
                return false;
            }
            if (auto thrown = own_exception(m_own)) {
                m_error = std::move(*thrown);
                if (item) g_object_unref(item);
                return false;
            }
            const auto mark = m_out.size();
            if (!first) m_out += ',';
            m_out += *token;
            m_out += ':';
            const auto written = item ? write(item, depth + 1) : std::optional<bool>(false);
            if (item) g_object_unref(item);
            if (!written) return false;
            if (!*written) {
                m_out.resize(mark);  // left out, as JSON.stringify leaves it
                m_passed_over += token->size() + 1;
            } else {
                first = false;
            }
            if (over_limit()) {
                m_error = k_bridge_refusal;
                return false;
            }
        }
        m_out += '}';
        return true;
    }

    JSCContext* m_context;
    const OwnFunctions& m_own;
    std::string m_out;
    std::size_t m_passed_over = 0;  // the bytes of members left out
    std::string m_error;
};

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
    // String(command), as the page would write it, as its JSON token.
    std::string command = R"("undefined")";
    if (JSCValue* given = argument(0)) {
        std::string error;
        auto token = token_of(own_functions(context), own_functions(context).named, given, error);
        if (!token) {
            reject_with(reject, error);
            return;
        }
        command = std::move(*token);
    }
    std::string text = R"({"key":)";
    append_json_string(text, g_start.key);
    text += R"(,"href":)";
    append_json_string(text, call.definition.address);
    text += R"(,"command":)";
    text += command;
    text += R"(,"args":)";
    ArgsWriter args(context);
    JSCValue* given = argument(1);
    const auto written = given ? args.write(given, 0) : std::optional<bool>(false);
    if (!written) {
        reject_with(reject, args.error());
        return;
    }
    text += *written ? args.text() : std::string("{}");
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

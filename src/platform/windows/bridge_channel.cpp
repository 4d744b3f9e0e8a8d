/*
 * Carries command calls from a page to the program and the answers back. The page script numbers
 * each call, adds its document token and the key, and keeps the promise until a reply with the
 * same id and token arrives. answer_bridge_message() reads the message, checks the sender and the
 * access policy, and then dispatches the command. The responders of a request share one Answer, so
 * whichever of them speaks first settles it.
 */
#include "platform/windows/bridge_channel.hpp"

#include <cmath>
#include <utility>

#include "platform/bridge_text.hpp"

namespace quorvane::platform::windows {

namespace {

using Json = nlohmann::json;

// A dumped JSON string is a quoted and escaped script literal, so a quote in the text cannot end
// it early: a"b becomes "a\"b". The text must be valid UTF-8, or dump() throws.
std::string js_string(std::string_view text) { return Json(std::string(text)).dump(); }

std::string dump(const Json& value) { return bridge_json_text(value); }

// The one answer of a request, shared by the responder the handler gets and a deferred one.
// Main thread only; the first answer goes to the page and later ones are ignored, so a request
// is never answered twice.
class Answer {
public:
    Answer(BridgeRequest request, std::function<void(std::string)> post)
        : m_request(std::move(request)), m_post(std::move(post)) {}
    void send(bool resolved, const Json& value) {
        // The callback is taken out before it is called, so even a send() made from within it
        // finds nothing left to do.
        if (auto post = std::exchange(m_post, nullptr)) post(bridge_reply(m_request, resolved, value));
    }

private:
    const BridgeRequest m_request;
    std::function<void(std::string)> m_post;
};

// A responder that answers later, from any thread: the answer is carried to the main thread.
class DeferredResponder final : public Responder {
public:
    DeferredResponder(std::shared_ptr<Answer> answer, std::string command, AppHandle& app)
        : m_answer(std::move(answer)), m_command(std::move(command)), m_app(app) {}
    // A handler that drops its deferred responder without answering still gets the page a
    // rejection; otherwise the promise would stay pending.
    ~DeferredResponder() override {
        if (m_answer) send(false, Json(command_unanswered_message(m_command)));
    }
    DeferredResponder(const DeferredResponder&) = delete;
    DeferredResponder& operator=(const DeferredResponder&) = delete;

    void resolve(Json value) override { send(true, std::move(value)); }
    void reject(std::string message) override { send(false, Json(std::move(message))); }
    // Hands the answer on, so this responder's destructor stays silent and the new one takes over
    // the duty to answer.
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command, m_app);
    }

private:
    void send(bool resolved, Json value) {
        // The job holds its own reference to the answer, so the responder may be destroyed before
        // the main thread gets to it.
        if (auto answer = std::exchange(m_answer, nullptr))
            m_app.run_on_main_thread([answer, resolved, value = std::move(value)] { answer->send(resolved, value); });
    }
    std::shared_ptr<Answer> m_answer;  // none once answered or handed on
    std::string m_command;
    AppHandle& m_app;
};

// The responder a handler is called with, on the main thread.
class OnceResponder final : public Responder {
public:
    OnceResponder(std::shared_ptr<Answer> answer, std::string command, AppHandle& app)
        : m_answer(std::move(answer)), m_command(std::move(command)), m_app(app) {}
    // Sent directly, since the handler already runs on the main thread. The pointer is kept
    // because Answer itself ignores a second reply.
    void resolve(Json value) override {
        if (m_answer) m_answer->send(true, value);
    }
    void reject(std::string message) override {
        if (m_answer) m_answer->send(false, Json(std::move(message)));
    }
    // After this the immediate responder does nothing, and resolve() or reject() on it has no
    // effect.
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command, m_app);
    }

private:
    std::shared_ptr<Answer> m_answer;  // none once deferred
    std::string m_command;
    AppHandle& m_app;
};

}  // namespace

// The document token is four random 32-bit numbers in hex: 255, 16, 1 and 0 would give
// "ff-10-1-0". Call ids start again at 1 in every document, so the token keeps a late reply to an
// earlier page from settling a call of the next one. The table of pending calls has no prototype,
// so a lookup cannot find an inherited name.
std::string bridge_page_script(std::string_view key) {
    // Everything it relies on is taken before any page script runs; the key and the channel's
    // functions live only in this closure.
    std::string script = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify;
  var Promise_ = Promise;
  var key = )JS";
    // Spliced in as a finished literal, quotes included.
    script += js_string(key);
    script += R"JS(;
  var limit = )JS";
    script += std::to_string(k_bridge_message_limit);
    script += R"JS(;
  var refusal = )JS";
    script += js_string(k_bridge_refusal);
    script += R"JS(;
  var bytes = new Uint32Array(4);
  crypto.getRandomValues(bytes);
  var doc = Array.prototype.map.call(bytes, function (n) { return n.toString(16); }).join("-");
  var pending = Object.create(null);
  var next = 0;
  listen("message", function (event) {
    var answer = event.data;
    if (!answer || answer.doc !== doc) return;
    var entry = pending[answer.id];
    if (!entry) return;
    delete pending[answer.id];
    var reply = answer.reply;
    if (reply && reply[0] === 0) entry[0](reply[1]); else entry[1](reply ? reply[1] : refusal);
  });
  var bridge = Object.freeze({
    invoke: function invoke(command, args) {
      return new Promise_(function (resolve, reject) {
        var id = ++next;
        var text;
        try {
          text = stringify({ id: id, doc: doc, key: key, command: String(command),
                             args: args === undefined ? {} : args });
        } catch (error) {
          reject(String(error && error.message ? error.message : error));
          return;
        }
        if (text.length > limit) { reject(refusal); return; }
        pending[id] = [resolve, reject];
        post(text);
      });
    }
  });
  Object.defineProperty(window, "__QUORVANE_BRIDGE__",
                        { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";
    return script;
}

std::optional<BridgeRequest> read_bridge_request(std::string_view text, std::string_view key) {
    // Tested before parsing, so the parser never works on text over the limit.
    if (text.size() > k_bridge_message_limit) return std::nullopt;
    auto parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Unparsable text gives a discarded value, which is not an object. Exactly five members,
    // together with the five lookups below, means that no unknown member gets through.
    if (!parsed.is_object() || parsed.size() != 5) return std::nullopt;
    const auto id = parsed.find("id");
    const auto doc = parsed.find("doc");
    const auto k = parsed.find("key");
    const auto command = parsed.find("command");
    const auto args = parsed.find("args");
    if (id == parsed.end() || !id->is_number() || doc == parsed.end() || !doc->is_string() || k == parsed.end() ||
        !k->is_string() || command == parsed.end() || !command->is_string() || args == parsed.end())
        return std::nullopt;
    // The comparison's duration should not tell how much of the key matched.
    if (!equal_in_constant_time(k->get_ref<const std::string&>(), key)) return std::nullopt;
    const double number = id->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return BridgeRequest{number, doc->get<std::string>(), command->get<std::string>(), std::move(*args)};
}

// A whole id below the bound goes back as an integer, so 7.0 is written as 7; the bound also keeps
// the cast within 64 bits. Other ids, such as 7.5, stay floating point.
std::string bridge_reply(const BridgeRequest& request, bool resolved, const Json& value) {
    Json reply = Json::object();
    reply["doc"] = request.doc;
    // Ids are whole numbers the page counts up; written back as the page sent them.
    if (request.id == std::floor(request.id) && std::fabs(request.id) < 9007199254740992.0)
        reply["id"] = static_cast<std::int64_t>(request.id);
    else
        reply["id"] = request.id;
    // The page tests the first element: [0, value] resolves the promise and [1, value] rejects it.
    reply["reply"] = Json::array({resolved ? 0 : 1, value});
    return dump(reply);
}

// Compares scheme, host and port only, so a different path or query still matches. Two addresses
// without a host never match, not even each other.
bool sent_from_committed_document(const url::Url& sender, const url::Url& committed) {
    if (!sender.has_host() || !committed.has_host()) return false;
    return sender.scheme() == committed.scheme() && sender.hostname() == committed.hostname() &&
           sender.port_number() == committed.port_number();
}

void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler, AppHandle& app,
                           const std::function<void(std::string)>& post) {
    auto request = read_bridge_request(text, key);
    if (!request) {
        // Answer what can be answered: a request of this document's bridge with a wrong shape.
        auto parsed = Json::parse(text.size() > k_bridge_message_limit ? std::string_view{} : text, nullptr, false);
        // Id and token are all a page needs to match a refusal to its call, so the shape is
        // checked no further. Without them there is nobody to answer and the message is dropped.
        if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number() && parsed.contains("doc") &&
            parsed["doc"].is_string()) {
            // Command and arguments stay empty because bridge_reply() reads only the id and the
            // token.
            BridgeRequest named{parsed["id"].get<double>(), parsed["doc"].get<std::string>(), {}, {}};
            if (std::isfinite(named.id)) post(bridge_reply(named, false, Json(std::string(k_bridge_refusal))));
        }
        return;
    }
    const auto& name = request->command;
    // Refused unless every condition holds: a committed page, an authority, a sender that parses
    // and shares the committed page's origin, and a policy that allows the command. The policy is
    // asked about the committed address, not the one the message came with.
    bool admitted = false;
    if (call.committed && authority) {
        const auto sender = url::Url::parse(call.sender);
        admitted = sender && sent_from_committed_document(*sender, *call.committed) &&
                   authority->check(name, call.label, call.label, *call.committed) == Access::Allowed;
    }
    // The answer gets its own copy of the request, because the name and arguments are still used
    // below. The responder lives only for this call, so a handler that answers later must defer().
    OnceResponder responder(std::make_shared<Answer>(*request, post), name, app);
    if (!admitted) {
        responder.reject(command_not_allowed_message(name));
        return;
    }
    // Only the arguments are moved out; name still refers to the request and stays valid.
    dispatch_command(handler, CommandRequest{name, CommandPayload{std::move(request->args)}, call.window, app},
                     responder);
}

}  // namespace quorvane::platform::windows

#include "platform/windows/bridge.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "platform/bridge_responders.hpp"
#include "platform/bridge_text.hpp"

namespace quorvane::platform::windows {

namespace {

using Json = nlohmann::json;

std::string js_string(std::string_view text) { return Json(std::string(text)).dump(); }

std::string dump(const Json& value) { return bridge_json_text(value); }

// The answer as the reply message the page script reads.
class PostedReply final : public BridgeReplySink {
public:
    PostedReply(BridgeRequest request, std::function<void(std::string)> post)
        : m_request(std::move(request)), m_post(std::move(post)) {}
    void deliver(BridgeOutcome outcome, const Json& value) override {
        m_post(bridge_reply(m_request, outcome == BridgeOutcome::Resolved, value));
    }

private:
    const BridgeRequest m_request;
    std::function<void(std::string)> m_post;
};

}  // namespace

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
    if (text.size() > k_bridge_message_limit) return std::nullopt;
    auto parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || parsed.size() != 5) return std::nullopt;
    const auto id = parsed.find("id");
    const auto doc = parsed.find("doc");
    const auto k = parsed.find("key");
    const auto command = parsed.find("command");
    const auto args = parsed.find("args");
    if (id == parsed.end() || !id->is_number() || doc == parsed.end() || !doc->is_string() || k == parsed.end() ||
        !k->is_string() || command == parsed.end() || !command->is_string() || args == parsed.end())
        return std::nullopt;
    if (!equal_in_constant_time(k->get_ref<const std::string&>(), key)) return std::nullopt;
    const double number = id->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return BridgeRequest{number, doc->get<std::string>(), command->get<std::string>(), std::move(*args)};
}

std::string bridge_reply(const BridgeRequest& request, bool resolved, const Json& value) {
    Json reply = Json::object();
    reply["doc"] = request.doc;
    // Ids are whole numbers the page counts up; written back as the page sent them.
    if (request.id == std::floor(request.id) && std::fabs(request.id) < 9007199254740992.0)
        reply["id"] = static_cast<std::int64_t>(request.id);
    else
        reply["id"] = request.id;
    reply["reply"] = Json::array({resolved ? 0 : 1, value});
    return dump(reply);
}

void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler, AppHandle& app,
                           const std::function<void(std::string)>& post) {
    auto request = read_bridge_request(text, key);
    if (!request) {
        // Answer what can be answered: a request of this document's bridge with a wrong shape.
        auto parsed = Json::parse(text.size() > k_bridge_message_limit ? std::string_view{} : text, nullptr, false);
        if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number() && parsed.contains("doc") &&
            parsed["doc"].is_string()) {
            BridgeRequest named{parsed["id"].get<double>(), parsed["doc"].get<std::string>(), {}, {}};
            if (std::isfinite(named.id)) post(bridge_reply(named, false, Json(std::string(k_bridge_refusal))));
        }
        return;
    }
    auto& read = *request;
    BridgeCommand command{read.command, CommandPayload{std::move(read.args)}, std::string(call.sender), call.window};
    answer_bridge_command(std::move(command), BridgeAdmission{call.label, call.committed}, authority, handler, app,
                          std::make_unique<PostedReply>(std::move(read), post),
                          [&app](std::function<void()> job) { app.run_on_main_thread(std::move(job)); });
}

}  // namespace quorvane::platform::windows

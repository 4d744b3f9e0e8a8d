// libFuzzer target for the Windows bridge's message text: what a page posts through the web
// view's channel, read against this run's key, checked against the committed document and the
// access policy, and dispatched to the program's commands on the fake platform. Beyond "no
// crash, no sanitizer report":
// - a text that reads as a request gets exactly one reply, also when its command answers
//   later (after the desktop has answered its toast and the main thread has had its turn);
// - any other text gets at most one reply, the refusal, and only when it names an id and a
//   document to answer;
// - every reply is a JSON object of the request's document and id and [0, result] or
//   [1, message];
// - a request from no committed document, or from a sender of another origin, is refused by
//   the access policy's message and never reaches a command.
//
// Input layout: a selector byte (raw text, or a request assembled from the input's parts with
// the right key or another), the committed document and sender, then the parts.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_app.hpp"
#include "platform/bridge_admission.hpp"
#include "platform/bridge_text.hpp"
#include "platform/windows/bridge.hpp"

namespace {

using namespace quorvane;
using fuzz::fail;
using Json = nlohmann::json;
namespace bridge = platform::windows;

constexpr std::string_view k_key = "c2VjcmV0LWtleS1vZi10aGlzLXJ1bg";
constexpr std::array<std::string_view, 6> k_commands = {
    "show_desktop_notification", "read_desktop_notification", "ack_desktop_notification",
    "open_native_oauth",         "read_native_oauth_callback", "no_such_command"};

Json args_from(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        auto parsed = Json::parse(in.ConsumeRandomLengthString(256), nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    Json args = Json::object();
    args["binding"] = "b1";
    args["messageId"] = in.ConsumeRandomLengthString(16);
    args["path"] = in.ConsumeBool() ? "/messages" : in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) args["id"] = in.ConsumeIntegral<std::int32_t>();
    return args;
}

std::string text_from(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(1024);
    Json request = Json::object();
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: request["id"] = in.ConsumeIntegral<std::int64_t>(); break;
        case 1: request["id"] = in.ConsumeFloatingPoint<double>(); break;
        case 2: request["id"] = in.ConsumeRandomLengthString(8); break;
        default: request["id"] = in.ConsumeIntegralInRange(1, 100); break;
    }
    request["doc"] = in.ConsumeBool() ? std::string("d0c-1") : in.ConsumeRandomLengthString(32);
    request["key"] = in.ConsumeIntegralInRange(0, 7) ? std::string(k_key) : in.ConsumeRandomLengthString(40);
    request["command"] = in.ConsumeIntegralInRange(0, 7)
                             ? std::string(k_commands[in.ConsumeIntegralInRange<std::size_t>(0, k_commands.size() - 1)])
                             : in.ConsumeRandomLengthString(32);
    request["args"] = args_from(in);
    if (in.ConsumeIntegralInRange(0, 7) == 0) request.erase(request.begin());
    if (in.ConsumeIntegralInRange(0, 7) == 0) request["extra"] = true;
    return platform::bridge_json_text(request);
}

void check_reply(const std::string& reply, const std::optional<bridge::BridgeRequest>& request, std::string_view text) {
    const auto parsed = Json::parse(reply, nullptr, false);
    if (!parsed.is_object() || parsed.size() != 3 || !parsed.contains("doc") || !parsed["doc"].is_string() ||
        !parsed.contains("id") || !parsed["id"].is_number() || !parsed.contains("reply") || !parsed["reply"].is_array() ||
        parsed["reply"].size() != 2 || !parsed["reply"][0].is_number_integer())
        fail("a reply of another shape", reply);
    const auto outcome = parsed["reply"][0].get<int>();
    if (outcome != 0 && outcome != 1) fail("a reply neither resolved nor rejected", reply);
    if (outcome == 1 && !parsed["reply"][1].is_string()) fail("a rejection without its message", reply);
    if (request) {
        // The document as the page sent it; bytes that are no UTF-8 come back replaced.
        if (parsed["doc"] != Json::parse(platform::bridge_json_text(Json(request->doc))))
            fail("a reply for another document", reply);
        if (parsed["id"].get<double>() != request->id) fail("a reply for another id", reply);
    } else {
        if (outcome != 1 || parsed["reply"][1] != bridge::k_bridge_refusal) fail("a text that is no request was answered other than refused", text);
    }
}

}  // namespace

namespace {

void run(fuzz::FuzzApp& f, const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto* toasts = f.app->notifications();
    toasts->hold = in.ConsumeBool();

    const url::Url& dashboard = dashboard_url_or_die();
    std::optional<url::Url> committed;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: break;  // nothing committed yet
        case 1: committed = *url::Url::parse("http://quorvane.localhost/index.html"); break;
        default: committed = dashboard; break;
    }
    std::string sender;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: sender = in.ConsumeRandomLengthString(64); break;
        case 1: sender = "https://evil.example/frame.html"; break;
        default: sender = committed ? committed->href() : dashboard.href(); break;
    }
    const std::string label(k_main_window_label);
    const bridge::BridgeCall call{.label = label, .committed = committed, .sender = sender, .window = f.main};
    const auto* authority = f.app->context().authority.get();

    std::vector<std::string> replies;
    const auto post = [&replies](std::string reply) { replies.push_back(std::move(reply)); };
    const std::string text = text_from(in);
    const auto request = bridge::read_bridge_request(text, k_key);
    const std::size_t shown_before = toasts->shown.size();
    bridge::answer_bridge_message(text, k_key, call, authority, &quorvane::dispatch, *f.app, post);
    // The answers of later: the desktop's for held toasts, then the main thread's turn.
    while (toasts->answer(platform::Result<>{})) {
    }
    f.app->drain_jobs();

    if (request) {
        if (replies.size() != 1) fail("a request was not answered exactly once", text);
    } else if (replies.size() > 1) {
        fail("a text that is no request was answered more than once", text);
    }
    for (const auto& reply : replies) check_reply(reply, request, text);

    const bool from_committed = committed && [&] {
        auto from = url::Url::parse(sender);
        return from && platform::sent_from_committed_document(*from, *committed);
    }();
    if (request && !from_committed) {
        const auto reply = Json::parse(replies.front(), nullptr, false);
        if (reply["reply"] != Json::array({1, platform::command_not_allowed_message(request->command)}))
            fail("a request from outside the committed document was not refused by the policy", text);
        if (toasts->shown.size() != shown_before) fail("a refused request reached a command", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_on_app([&](fuzz::FuzzApp& f) { run(f, data, size); });
}

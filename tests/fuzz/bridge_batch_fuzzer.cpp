// libFuzzer target for the Linux bridge's batch envelope: the text of one user message from the
// web-process extension (the first request's number, then each request after a line feed), and
// the answers of that batch, given before its reply goes back or after. Beyond "no crash, no
// sanitizer report":
// - a text is read exactly when a decimal number that fits 64 bits comes before its first line
//   feed; what is read is that number and the rest of the text cut at every line feed, so the
//   request texts joined again are the rest of the text;
// - every request is answered exactly once: an answer given before the reply is in the reply at
//   its place (and nothing else is), one given after goes on its own with its request's number,
//   and a second answer to one request goes nowhere;
// - the reply's text holds the reply's answers in order, cut at line feeds.
//
// Input layout: the message's text (up to a backslash not doubled), then the answers, the ones
// before the reply until a zero byte, the ones after it to the end (each a request's index and
// a value, from the input's end).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/gtk/bridge_batch.hpp"
#include "platform/gtk/bridge_protocol.hpp"

namespace {

using namespace quorvane;
using fuzz::fail;
using platform::gtk::k_bridge_separator;

// The number before the first separator, as the envelope has it: decimal digits that fit.
std::optional<std::uint64_t> envelope_number(std::string_view text) {
    const auto end = text.find(k_bridge_separator);
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text.substr(0, end)) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string> cut(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto next = text.find(k_bridge_separator);
        out.emplace_back(text.substr(0, next));
        if (next == std::string_view::npos) return out;
        text.remove_prefix(next + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(8192);
    const auto requests = platform::gtk::read_bridge_requests(text);
    const auto number = envelope_number(text);
    if (requests.has_value() != number.has_value()) fail("a text was read, or refused, against its number", text);
    if (!requests) return 0;
    if (requests->first != *number) fail("the first number read is not the text's", text);
    const std::string_view rest = std::string_view(text).substr(text.find(k_bridge_separator) + 1);
    std::string joined;
    for (std::size_t i = 0; i < requests->texts.size(); ++i) {
        const auto piece = requests->texts[i];
        if (piece.find(k_bridge_separator) != std::string_view::npos) fail("a request text holds a separator", text);
        if (i > 0) joined += k_bridge_separator;
        joined += piece;
    }
    if (joined != rest) fail("the request texts joined are not the rest of the text", text);

    // The answers: before the reply while the input says so, then after it.
    const std::size_t count = requests->texts.size();
    std::vector<std::pair<std::uint64_t, std::string>> sent_later;
    auto batch = platform::gtk::BridgeBatch::make(requests->first, count, [&](std::uint64_t number, std::string answer) {
        sent_later.emplace_back(number, std::move(answer));
    });
    std::vector<std::unique_ptr<platform::gtk::BridgeReply>> replies;
    for (std::size_t i = 0; i < count; ++i) replies.push_back(batch->reply_for(i));
    std::vector<std::string> first_answer(count);
    std::vector<bool> answered_before(count, false);
    std::vector<std::size_t> later_order;
    const auto answer = [&](bool before) {
        const auto index = in.ConsumeIntegralInRange<std::size_t>(0, count - 1);
        const std::string value = "[0," + std::to_string(in.ConsumeIntegral<std::uint16_t>()) + "]";
        if (first_answer[index].empty()) {
            first_answer[index] = value;
            answered_before[index] = before;
            if (!before) later_order.push_back(index);
        }
        replies[index]->send(value);
    };
    while (in.remaining_bytes() > 0 && in.ConsumeIntegral<std::uint8_t>() != 0) answer(true);
    const auto reply = batch->close();
    batch.reset();  // the replies keep it as long as they need it
    if (reply.size() != count) fail("the reply does not hold one answer per request", text);
    for (std::size_t i = 0; i < count; ++i)
        if (reply[i] != (answered_before[i] ? first_answer[i] : std::string()))
            fail("the reply holds other than each request's first answer before it", text);
    if (cut(platform::gtk::bridge_answers_text(reply)) != reply) fail("the reply's text is not its answers in order", text);
    while (in.remaining_bytes() > 0) answer(false);

    if (sent_later.size() != later_order.size()) fail("an answer after the reply went other than once", text);
    for (std::size_t i = 0; i < later_order.size(); ++i) {
        const auto index = later_order[i];
        if (sent_later[i].first != requests->first + index || sent_later[i].second != first_answer[index])
            fail("an answer after the reply went with another number or text", text);
    }
    return 0;
}

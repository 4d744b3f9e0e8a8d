#include "platform/gtk/bridge_batch.hpp"

#include <charconv>
#include <utility>

#include "platform/gtk/bridge_protocol.hpp"

namespace quorvane::platform::gtk {

std::optional<BridgeRequests> read_bridge_requests(std::string_view text) {
    const auto end = text.find(k_bridge_separator);
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    BridgeRequests requests;
    const auto number = text.substr(0, end);
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), requests.first);
    if (error != std::errc{} || stop != number.data() + number.size()) return std::nullopt;
    for (auto rest = text.substr(end + 1);;) {
        const auto next = rest.find(k_bridge_separator);
        requests.texts.push_back(rest.substr(0, next));
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    return requests;
}

std::string bridge_answers_text(const std::vector<std::string>& answers) {
    std::size_t size = answers.size();
    for (const auto& answer : answers) size += answer.size();
    std::string text;
    text.reserve(size);
    for (const auto& answer : answers) {
        if (&answer != &answers.front()) text += k_bridge_separator;
        text += answer;
    }
    return text;
}

class BridgeBatch::Reply final : public BridgeReply {
public:
    Reply(std::shared_ptr<BridgeBatch> batch, std::size_t index) : m_batch(std::move(batch)), m_index(index) {}
    void send(std::string text) override {
        if (auto batch = std::move(m_batch)) batch->answer(m_index, std::move(text));
    }

private:
    std::shared_ptr<BridgeBatch> m_batch;  // none once answered
    std::size_t m_index;
};

BridgeBatch::BridgeBatch(std::uint64_t first, std::size_t count, Later later)
    : m_first(first), m_answers(count), m_later(std::move(later)) {}

std::shared_ptr<BridgeBatch> BridgeBatch::make(std::uint64_t first, std::size_t count, Later later) {
    return std::shared_ptr<BridgeBatch>(new BridgeBatch(first, count, std::move(later)));
}

std::unique_ptr<BridgeReply> BridgeBatch::reply_for(std::size_t index) {
    return std::make_unique<Reply>(shared_from_this(), index);
}

void BridgeBatch::answer(std::size_t index, std::string text) {
    if (index >= m_answers.size()) return;
    if (!m_closed) {
        m_answers[index] = std::move(text);
    } else if (m_later) {
        m_later(m_first + index, std::move(text));
    }
}

std::vector<std::string> BridgeBatch::close() {
    m_closed = true;
    return std::exchange(m_answers, std::vector<std::string>(m_answers.size()));
}

}  // namespace quorvane::platform::gtk

#include "platform/gtk/bridge_batch.hpp"

#include <utility>

namespace quorvane::platform::gtk {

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

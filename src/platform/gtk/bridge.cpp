#include "platform/gtk/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "platform/bridge_responders.hpp"
#include "platform/gtk/main_context.hpp"

namespace quorvane::platform::gtk {

namespace {

using Json = nlohmann::json;

// The answer in the reply text the extension reads, as a user message's reply.
class ReplySink final : public BridgeReplySink {
public:
    explicit ReplySink(std::unique_ptr<BridgeReply> reply) : m_reply(std::move(reply)) {}
    void deliver(BridgeOutcome outcome, const Json& value) override {
        switch (outcome) {
            case BridgeOutcome::Resolved:
                return m_reply->send(resolved_reply(value));
            case BridgeOutcome::Rejected:
                return m_reply->send(rejected_reply(value.is_string() ? value.get_ref<const std::string&>()
                                                                      : std::string(k_bridge_refusal)));
        }
    }

private:
    std::unique_ptr<BridgeReply> m_reply;
};

// Runs a deferred answer on the main thread: at once when given there, else posted.
void on_main_thread(std::function<void()> job) {
    if (g_main_context_is_owner(g_main_context_default())) return job();
    post_to_main_context(std::move(job));
}

}  // namespace

Result<std::string> make_bridge_key() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error{std::string("no random bytes for the bridge key: ") + std::strerror(errno)});
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string key;
    for (auto byte : bytes) {
        key += k_hex[byte >> 4];
        key += k_hex[byte & 0x0f];
    }
    return key;
}

void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler,
                           AppHandle& app, std::unique_ptr<BridgeReply> reply) {
    auto message = read_bridge_message(text, key);
    if (!message) {
        reply->send(rejected_reply(k_bridge_refusal));
        return;
    }
    answer_bridge_command(BridgeCommand{std::move(message->command), CommandPayload{std::move(message->args)},
                                        std::move(message->href), call.window},
                          BridgeAdmission{call.label, call.committed, call.document, call.decisions}, authority,
                          handler, app, std::make_unique<ReplySink>(std::move(reply)), on_main_thread);
}

}  // namespace quorvane::platform::gtk

#include "platform/gtk/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/bridge_text.hpp"
#include "platform/gtk/main_context.hpp"

namespace quorvane::platform::gtk {

namespace {

using Json = nlohmann::json;

std::string dump(const Json& value) { return bridge_json_text(value); }

// The one answer of a request, shared by the responder the handler gets and a deferred one.
// Main thread only; the first answer goes to the page and later ones are ignored, so a request
// is never answered twice.
class Answer {
public:
    explicit Answer(std::unique_ptr<BridgeReply> reply) : m_reply(std::move(reply)) {}
    void send(std::string text) {
        if (auto reply = std::move(m_reply)) reply->send(std::move(text));
    }

private:
    std::unique_ptr<BridgeReply> m_reply;
};

// Sends `text` as the answer on the main thread: at once when called there, else posted.
void answer_on_main_thread(const std::shared_ptr<Answer>& answer, std::string text) {
    if (g_main_context_is_owner(g_main_context_default())) return answer->send(std::move(text));
    post_to_main_context([answer, text = std::move(text)]() mutable { answer->send(std::move(text)); });
}

// A responder that answers later, from any thread.
class DeferredResponder final : public Responder {
public:
    DeferredResponder(std::shared_ptr<Answer> answer, std::string command)
        : m_answer(std::move(answer)), m_command(std::move(command)) {}
    ~DeferredResponder() override {
        if (m_answer) answer_on_main_thread(m_answer, rejected_reply(command_unanswered_message(m_command)));
    }
    DeferredResponder(const DeferredResponder&) = delete;
    DeferredResponder& operator=(const DeferredResponder&) = delete;

    void resolve(Json value) override {
        if (auto answer = std::move(m_answer)) answer_on_main_thread(answer, resolved_reply(value));
    }
    void reject(std::string message) override {
        if (auto answer = std::move(m_answer)) answer_on_main_thread(answer, rejected_reply(message));
    }
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command);
    }

private:
    std::shared_ptr<Answer> m_answer;  // none once answered or handed on
    std::string m_command;
};

// The responder a handler is called with, on the main thread.
class OnceResponder final : public Responder {
public:
    OnceResponder(std::unique_ptr<BridgeReply> reply, std::string command)
        : m_answer(std::make_shared<Answer>(std::move(reply))), m_command(std::move(command)) {}
    void resolve(Json value) override {
        if (m_answer) m_answer->send(resolved_reply(value));
    }
    void reject(std::string message) override {
        if (m_answer) m_answer->send(rejected_reply(message));
    }
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command);
    }

private:
    std::shared_ptr<Answer> m_answer;  // none once deferred
    std::string m_command;
};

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

namespace {

// Reads the request layout the extension writes, in its order and nothing else.
class EnvelopeReader {
public:
    explicit EnvelopeReader(std::string_view text) : m_text(text) {}

    [[nodiscard]] bool literal(std::string_view expected) {
        if (!m_text.substr(m_at).starts_with(expected)) return false;
        m_at += expected.size();
        return true;
    }

    // One JSON string token. Printable ASCII without escapes (what the extension writes for a key,
    // a location or a command name) is taken as it is; anything else is decoded by the
    // JSON reader, which also checks its UTF-8.
    [[nodiscard]] std::optional<std::string> string() {
        if (m_at >= m_text.size() || m_text[m_at] != '"') return std::nullopt;
        bool plain = true;
        for (std::size_t i = m_at + 1; i < m_text.size(); ++i) {
            const auto c = static_cast<unsigned char>(m_text[i]);
            if (c == '\\') {
                plain = false;
                ++i;
            } else if (c == '"') {
                const auto token = m_text.substr(m_at, i + 1 - m_at);
                m_at = i + 1;
                if (plain) return std::string(token.substr(1, token.size() - 2));
                auto decoded = Json::parse(token, nullptr, /*allow_exceptions=*/false);
                if (!decoded.is_string()) return std::nullopt;
                return decoded.get<std::string>();
            } else if (c < 0x20) {
                return std::nullopt;
            } else if (c >= 0x80) {
                plain = false;
            }
        }
        return std::nullopt;
    }

    // The rest of the text up to its closing brace, which must be the last character.
    [[nodiscard]] std::optional<std::string_view> rest_before_closing_brace() const {
        if (m_text.size() <= m_at || m_text.back() != '}') return std::nullopt;
        return m_text.substr(m_at, m_text.size() - 1 - m_at);
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::optional<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key) {
    if (text.size() > k_bridge_message_limit) return std::nullopt;
    EnvelopeReader reader(text);
    if (!reader.literal(R"({"key":)")) return std::nullopt;
    const auto k = reader.string();
    if (!k || !equal_in_constant_time(*k, key)) return std::nullopt;
    BridgeMessage message;
    if (!reader.literal(R"(,"href":)")) return std::nullopt;
    auto href = reader.string();
    if (!href || !reader.literal(R"(,"command":)")) return std::nullopt;
    auto command = reader.string();
    if (!command || !reader.literal(R"(,"args":)")) return std::nullopt;
    const auto args = reader.rest_before_closing_brace();
    if (!args) return std::nullopt;
    message.args = Json::parse(*args, nullptr, /*allow_exceptions=*/false);
    if (message.args.is_discarded()) return std::nullopt;
    message.href = std::move(*href);
    message.command = std::move(*command);
    return message;
}

std::string resolved_reply(const Json& value) { return "[0," + dump(value) + "]"; }

std::string rejected_reply(std::string_view message) {
    return dump(Json::array({1, std::string(message)}));
}

bool sent_from_committed_document(const url::Url& sender, const url::Url& committed) {
    if (!sender.has_host() || !committed.has_host()) return false;
    return sender.scheme() == committed.scheme() && sender.hostname() == committed.hostname() &&
           sender.port_number() == committed.port_number();
}

void DocumentDecisions::enter(std::uint64_t document) {
    if (m_document == document) return;
    m_document = document;
    m_sender.reset();
    m_access.clear();
}

void answer_bridge_message(std::string_view text, std::string_view key, const BridgeCall& call,
                           const Authority* authority, const CommandHandler& handler,
                           AppHandle& app, std::unique_ptr<BridgeReply> reply) {
    auto message = read_bridge_message(text, key);
    if (!message) {
        reply->send(rejected_reply(k_bridge_refusal));
        return;
    }
    const auto& name = message->command;
    auto from_committed = [&] {
        const auto sender = url::Url::parse(message->href);
        return sender && sent_from_committed_document(*sender, *call.committed);
    };
    auto decide_access = [&] { return authority->check(name, call.label, call.label, *call.committed); };
    bool admitted = false;
    if (call.committed && authority) {
        if (call.decisions) {
            call.decisions->enter(call.document);
            admitted = call.decisions->sender_is_committed(message->href, from_committed) &&
                       call.decisions->access(name, decide_access) == Access::Allowed;
        } else {
            admitted = from_committed() && decide_access() == Access::Allowed;
        }
    }
    if (!admitted) {
        reply->send(rejected_reply(command_not_allowed_message(name)));
        return;
    }
    OnceResponder responder(std::move(reply), name);
    dispatch_command(handler, CommandRequest{name, CommandPayload{std::move(message->args)}, call.window, app},
                     responder);
}

}  // namespace quorvane::platform::gtk

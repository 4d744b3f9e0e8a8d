#include "platform/bridge_responders.hpp"

#include <utility>

namespace quorvane::platform {

namespace {

using Json = nlohmann::json;

// The one answer of a request, shared by the responder the handler gets and a deferred one.
// The first answer goes to the sink and later ones are ignored, so a request is never answered
// twice. Only one responder holds it at a time, and that one gives it on the main thread.
class Answer {
public:
    explicit Answer(std::unique_ptr<BridgeReplySink> sink) : m_sink(std::move(sink)) {}
    void send(BridgeOutcome outcome, const Json& value) {
        if (auto sink = std::move(m_sink)) sink->deliver(outcome, value);
    }

private:
    std::unique_ptr<BridgeReplySink> m_sink;
};

// A responder that answers later, from any thread: the answer is carried to the main thread.
class DeferredResponder final : public Responder {
public:
    DeferredResponder(std::shared_ptr<Answer> answer, std::string command, MainThreadPost to_main_thread)
        : m_answer(std::move(answer)), m_command(std::move(command)), m_to_main_thread(std::move(to_main_thread)) {}
    ~DeferredResponder() override {
        if (m_answer) send(BridgeOutcome::Rejected, Json(command_unanswered_message(m_command)));
    }
    DeferredResponder(const DeferredResponder&) = delete;
    DeferredResponder& operator=(const DeferredResponder&) = delete;

    void resolve(Json value) override { send(BridgeOutcome::Resolved, std::move(value)); }
    void reject(std::string message) override { send(BridgeOutcome::Rejected, Json(std::move(message))); }
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command, m_to_main_thread);
    }

private:
    void send(BridgeOutcome outcome, Json value) {
        if (auto answer = std::exchange(m_answer, nullptr))
            m_to_main_thread([answer, outcome, value = std::move(value)] { answer->send(outcome, value); });
    }

    std::shared_ptr<Answer> m_answer;  // none once answered or handed on
    std::string m_command;
    MainThreadPost m_to_main_thread;
};

// The responder a handler is called with, on the main thread.
class OnceResponder final : public Responder {
public:
    OnceResponder(std::unique_ptr<BridgeReplySink> sink, std::string command, MainThreadPost to_main_thread)
        : m_answer(std::make_shared<Answer>(std::move(sink))),
          m_command(std::move(command)),
          m_to_main_thread(std::move(to_main_thread)) {}
    void resolve(Json value) override {
        if (m_answer) m_answer->send(BridgeOutcome::Resolved, value);
    }
    void reject(std::string message) override {
        if (m_answer) m_answer->send(BridgeOutcome::Rejected, Json(std::move(message)));
    }
    std::unique_ptr<Responder> defer() override {
        return std::make_unique<DeferredResponder>(std::exchange(m_answer, nullptr), m_command, m_to_main_thread);
    }

private:
    std::shared_ptr<Answer> m_answer;  // none once deferred
    std::string m_command;
    MainThreadPost m_to_main_thread;
};

}  // namespace

void answer_bridge_command(BridgeCommand command, const BridgeAdmission& window, const Authority* authority,
                           const CommandHandler& handler, AppHandle& app, std::unique_ptr<BridgeReplySink> sink,
                           MainThreadPost to_main_thread) {
    if (admit_bridge_command(command.name, command.sender, window, authority) != Access::Allowed) {
        sink->deliver(BridgeOutcome::Rejected, Json(command_not_allowed_message(command.name)));
        return;
    }
    OnceResponder responder(std::move(sink), command.name, std::move(to_main_thread));
    dispatch_command(handler,
                     CommandRequest{std::move(command.name), std::move(command.payload),
                                    std::move(command.window), app},
                     responder);
}

}  // namespace quorvane::platform

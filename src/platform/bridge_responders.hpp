#pragma once
// The path of one admitted page command through the program's handler to its one answer,
// shared by every backend's bridge. A backend reads the request in its own format and writes
// the answer in its own format; in between, this decides what the answer is and that there is
// exactly one: the handler's own (at once, or later from any thread when it defers), else
// "not allowed", "not found", "did not answer" or "failed" (command.hpp).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/bridge_admission.hpp"

namespace quorvane::platform {

enum class BridgeOutcome { Resolved, Rejected };

// Where one request's answer goes: the backend's reply to the page.
class BridgeReplySink {
public:
    virtual ~BridgeReplySink() = default;
    // The request's one answer: the command's result (Resolved), or the message of a refusal as
    // a JSON string (Rejected). Called once per request, on the main thread.
    virtual void deliver(BridgeOutcome outcome, const nlohmann::json& value) = 0;
};

// Runs `job` on the main thread: at once when called there, or after what is queued there. A
// deferred answer reaches its sink through it; a job that never runs (the loop has ended)
// answers nothing.
using MainThreadPost = std::function<void(std::function<void()> job)>;

// A request as the backend has read it.
struct BridgeCommand {
    std::string name;
    CommandPayload payload;
    std::string sender;              // the sending document's location
    std::shared_ptr<Window> window;  // the window whose web view sent it
};

// Answers `command` through `sink` exactly once. On the main thread. "Command X not allowed by
// ACL" when the admission check refuses it (bridge_admission.hpp); else the handler takes it
// through dispatch_command. Answers after the first go nowhere; a handler that defers may answer
// from any thread, and the answer is carried by `to_main_thread`; a deferred responder dropped
// unanswered answers "Command X did not answer".
void answer_bridge_command(BridgeCommand command, const BridgeAdmission& window, const Authority* authority,
                           const CommandHandler& handler, AppHandle& app, std::unique_ptr<BridgeReplySink> sink,
                           MainThreadPost to_main_thread);

}  // namespace quorvane::platform

#pragma once
// Page commands as the platform hands them to the program's dispatcher.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::platform {

class AppHandle;
class Window;

// A page's argument object, or the raw bytes some transports can carry instead.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::byte>>;

// Answers one request exactly once.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(nlohmann::json value) = 0;
    virtual void reject(std::string message) = 0;
    // Takes the answer over, for a command that answers later: the returned responder answers
    // the request once, from any thread (the platform carries the answer to the page), while
    // other requests, input and painting go on. This responder answers nothing from then on. A
    // deferred responder dropped without an answer answers "Command X did not answer".
    [[nodiscard]] virtual std::unique_ptr<Responder> defer() = 0;
};

struct CommandRequest {
    std::string command;
    CommandPayload payload;
    std::shared_ptr<Window> window;  // the window whose web view sent it
    AppHandle& app;
};

enum class Handled { Yes, No };

// Takes the request and answers through the responder (Handled::Yes), or reports that it does
// not know the name (Handled::No; the platform then answers "Command X not found").
using CommandHandler = std::function<Handled(CommandRequest& request, Responder& responder)>;

// Hands an admitted request to the program's handler (none: no command is known) and answers
// what the handler leaves unanswered: "Command X not found" when it does not know the name,
// "Command X did not answer" when it took the request without answering or handing the answer
// on, "Command X failed" when it throws. Every bridge dispatches through this.
void dispatch_command(const CommandHandler& handler, CommandRequest request, Responder& responder);

}  // namespace quorvane::platform

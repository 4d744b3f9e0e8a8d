#include "platform/command.hpp"

#include <utility>

#include "platform/context.hpp"

namespace quorvane::platform {

void dispatch_command(const CommandHandler& handler, CommandRequest request, Responder& responder) {
    const std::string name = request.command;
    try {
        switch (handler ? handler(request, responder) : Handled::No) {
            case Handled::No:
                responder.reject(command_not_found_message(name));
                break;
            case Handled::Yes:
                responder.reject(command_unanswered_message(name));  // nothing once answered
                break;
        }
    } catch (...) {
        responder.reject("Command " + name + " failed");
    }
}

}  // namespace quorvane::platform

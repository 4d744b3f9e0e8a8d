#pragma once
// The page-command dispatcher: routes the shell's commands by exact name, takes their
// arguments from the page's object, and answers through the platform's responder.

#include "platform/command.hpp"

namespace quorvane {

[[nodiscard]] platform::Handled dispatch(platform::CommandRequest& request,
                                         platform::Responder& responder);

}  // namespace quorvane

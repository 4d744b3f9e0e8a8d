#include "lib/commands.hpp"

namespace quorvane {

// Placeholder until the commands land: the platform answers "Command X not found".
platform::Handled dispatch(platform::CommandRequest&, platform::Responder&) {
    return platform::Handled::No;
}

}  // namespace quorvane

// The program's backends and its builder: kept apart from the backend library so that tests,
// which bring backends of their own, link without them.
#include "platform/windows/program_backends.hpp"

namespace quorvane::platform {

namespace windows {

Backends program_backends() {
    // No web view and no toasts yet: creating the main window fails with "this build has no
    // web view", and toasts fail as on a desktop without a notification server.
    return {};
}

}  // namespace windows

std::unique_ptr<Builder> default_builder() {
    auto backends = windows::program_backends();
    backends.arguments = windows::own_arguments();
    backends.working_directory = windows::working_directory();
    return windows::make_builder(std::move(backends), windows::Lifetime::UntilProcessEnd);
}

}  // namespace quorvane::platform

#pragma once
// Program start-up: registers the platform facilities and state in their fixed order, builds
// the compiled-in configuration, and runs the application.

#include <memory>

#include "platform/app.hpp"

namespace quorvane {

// Builds and runs the application on the platform this program was built for. Does not
// return: the process ends with the event loop's exit status (101 on a fatal start-up failure).
[[noreturn]] void run();

// The same, on a given builder; returns the exit status instead of ending the process.
[[nodiscard]] int run_with(std::unique_ptr<platform::Builder> builder);

}  // namespace quorvane

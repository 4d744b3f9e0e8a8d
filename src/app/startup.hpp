#pragma once
// Program start-up: registers the platform facilities and state in their fixed order, builds
// the compiled-in configuration, and runs the application.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quorvane {

// Builds and runs the application on the platform this program was built for. Does not
// return: the process ends with the event loop's exit status (101 on a fatal start-up failure).
[[noreturn]] void run();

// The same, on a given builder; returns the exit status instead of ending the process.
[[nodiscard]] int run_with(std::unique_ptr<platform::Builder> builder);

// What run() does once the platform's builder is made (a backend whose program entry is
// elsewhere, such as the Linux program's launcher, calls it with its builder).
[[nodiscard]] int run_program(std::unique_ptr<platform::Builder> builder);

inline constexpr int k_fatal_startup_status = 101;
// The configuration is built on a thread of its own with this much stack.
inline constexpr std::size_t k_config_thread_stack = std::size_t{8} << 20;

namespace detail {

// The pieces start-up wires together, replaceable so tests can see each one act.
struct StartupParts {
    std::size_t config_stack_size = k_config_thread_stack;
    std::function<std::expected<platform::Context, std::string>()> build_context;
    std::function<platform::Result<>(platform::AppHandle&)> register_oauth;
    std::function<platform::Result<>(platform::AppHandle&)> register_notifications;
    std::function<void(platform::AppHandle&)> register_updates;
    platform::RunEventHandler on_app_event;
    // Last in the setup step, when given: checks of the desktop that only write a line.
    std::function<void(platform::AppHandle&)> check_desktop;
};

// The program's own parts: the built-in configuration and the real start-up hooks.
[[nodiscard]] StartupParts program_parts();

[[nodiscard]] int run_with(std::unique_ptr<platform::Builder> builder, StartupParts parts);

// The setup step: the start-up hooks in order, then the main window.
[[nodiscard]] platform::Result<> setup(platform::AppHandle& app, const StartupParts& parts);

// A later launch of the program: its arguments go to deep-link intake first, then the main
// window is shown and focused (not restored from minimised).
void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& args);

}  // namespace detail

}  // namespace quorvane

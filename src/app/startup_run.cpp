// The program's way in, kept apart from run_with so that tests, which bring their own builder,
// link without a platform backend.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "app/diagnose.hpp"
#include "app/startup.hpp"
#include "platform/diagnostics.hpp"

namespace quorvane {

int run_program(std::unique_ptr<platform::Builder> builder) {
    // The diagnostics report starts nothing of the program's: no instance lock, no window.
    if (auto asked = diagnose::requested(platform::program_arguments())) {
        auto probe = platform::desktop_probe();
        probe->attach_report_output();
        return diagnose::run(*asked, *probe, std::cout, std::cerr);
    }
    auto parts = detail::program_parts();
    parts.check_desktop = [](platform::AppHandle& app) { diagnose::check_at_startup(app, platform::desktop_probe()); };
    return detail::run_with(std::move(builder), std::move(parts));
}

void run() { std::exit(run_program(platform::default_builder())); }

}  // namespace quorvane

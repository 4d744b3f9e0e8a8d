// The program's way in, kept apart from run_with so that tests, which bring their own builder,
// link without a platform backend.
#include <cstdlib>
#include <iostream>

#include "lib/diagnose.hpp"
#include "lib/startup.hpp"
#include "platform/diagnostics.hpp"

namespace quorvane {

void run() {
    // The diagnostics report starts nothing of the program's: no instance lock, no window.
    if (auto asked = diagnose::requested(platform::program_arguments()))
        std::exit(diagnose::run(*asked, *platform::desktop_probe(), std::cout, std::cerr));
    auto parts = detail::program_parts();
    parts.check_desktop = [](platform::AppHandle& app) { diagnose::check_at_startup(app, platform::desktop_probe()); };
    std::exit(detail::run_with(platform::default_builder(), std::move(parts)));
}

}  // namespace quorvane

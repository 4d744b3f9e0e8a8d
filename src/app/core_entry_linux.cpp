// The core module's entry point (core_module.hpp): start-up on this backend's builder, with the
// instance lock the program took.

#include <exception>
#include <iostream>
#include <memory>

#include "app/core_module.hpp"
#include "app/startup.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/instance_lock.hpp"
#include "platform/gtk/module_loader.hpp"

// Nothing may be thrown out of this function: it is noexcept, so an escaping exception would end
// the process through std::terminate instead of returning a status.
extern "C" __attribute__((visibility("default"))) int quorvane_core_module_run(
    int version, quorvane::platform::gtk::InstanceLock* lock) noexcept {
    using namespace quorvane::platform::gtk;
    // Ownership is taken before the version check, so a mismatch, which returns early, still
    // destroys the lock.
    std::unique_ptr<InstanceLock> held(lock);
    try {
        if (version != k_core_module_version) {
            std::cerr << "failed to run the Quorvane desktop shell: the core module does not match this program\n";
            return quorvane::k_fatal_startup_status;
        }
        // With a lock in hand the builder receives it; with null it gets the application
        // identifier instead.
        auto builder = held ? make_builder(open_webview_module, std::move(held), Lifetime::UntilProcessEnd)
                            : make_builder(open_webview_module, std::string(QUORVANE_APP_IDENTIFIER),
                                           Lifetime::UntilProcessEnd);
        return quorvane::run_program(std::move(builder));
    } catch (const std::exception& failure) {
        std::cerr << "failed to run the Quorvane desktop shell: " << failure.what() << '\n';
    } catch (...) {
        std::cerr << "failed to run the Quorvane desktop shell\n";
    }
    // Both handlers fall through to here, so a caught exception yields the same status as a
    // version mismatch.
    return quorvane::k_fatal_startup_status;
}

// The entry's signature must be the one the program calls.
[[maybe_unused]] static constexpr quorvane::platform::gtk::CoreModuleEntry k_entry_signature =
    &quorvane_core_module_run;

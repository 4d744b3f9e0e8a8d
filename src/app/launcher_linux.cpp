// The program's start on Linux (run() of app/startup.hpp): the instance lock, then either the
// hand-over of this launch to the running copy or the core module (core_module.hpp).

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "app/core_module.hpp"
#include "app/startup.hpp"
#include "platform/error.hpp"
#include "platform/gtk/instance_lock.hpp"
#include "platform/gtk/module_paths.hpp"
#include "platform/gtk/process.hpp"

namespace quorvane {

namespace {

using platform::Error;
using platform::Result;

Result<platform::gtk::CoreModuleEntry> open_core_module() {
    using namespace platform::gtk;
    const auto directory = executable_directory();
    if (!directory) return std::unexpected(Error{"cannot find the program's own directory"});
    std::string tried;
    for (const auto& candidate : module_candidates(*directory, k_core_module_file)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) {
            tried += (tried.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // Stays loaded until the process ends.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            return std::unexpected(Error{"cannot load the core module: " + std::string(why ? why : candidate.string())});
        }
        void* symbol = dlsym(handle, k_core_module_entry);
        if (!symbol) return std::unexpected(Error{"the core module " + candidate.string() + " has no entry point"});
        // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
        return reinterpret_cast<CoreModuleEntry>(symbol);
    }
    return std::unexpected(Error{"the core module is missing (looked for " + tried + ")"});
}

}  // namespace

void run() {
    using namespace platform::gtk;
    // A launch is the program alone or with a URL to hand over. Options (arguments that begin
    // with "--") are for the core to read: it is loaded without the lock and takes the lock
    // itself where the launch needs one, forwarding from there as this would.
    const auto args = own_arguments();
    const bool options = args.size() > 1 && args[1].starts_with("--");
    std::unique_ptr<InstanceLock> lock;
    if (auto taken = options ? Result<std::unique_ptr<InstanceLock>>(nullptr)
                             : InstanceLock::acquire(QUORVANE_APP_IDENTIFIER, Uniqueness::Unique, nullptr);
        taken && *taken) {
        if ((*taken)->is_remote()) {
            forward_this_launch(**taken);
            std::exit(0);
        }
        lock = std::move(*taken);
    }
    auto entry = open_core_module();
    if (!entry) {
        std::cerr << "failed to run the Quorvane desktop shell: " << entry.error().message << '\n';
        std::exit(k_fatal_startup_status);
    }
    std::exit((*entry)(k_core_module_version, lock.release()));
}

}  // namespace quorvane

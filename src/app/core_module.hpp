#pragma once
// The seam between the program and the shell's core module.
//
// The program links GLib/GIO only. It takes the instance lock first: a later launch hands its
// command line to the running copy and ends right there, having loaded nothing else. The
// primary copy then opens the core module (the shell core, the host part of the Linux backend
// and what they use: ICU, libsodium, Brotli, nlohmann's JSON, and libcurl in a build with
// self-update), hands it the lock and ends with the status it returns. The core module opens
// the web-view module in turn (platform/gtk/webview_module.hpp).

namespace quorvane::platform::gtk {

class InstanceLock;

// Bumped whenever the entry's meaning changes.
inline constexpr int k_core_module_version = 1;
// The module's one exported symbol, of type CoreModuleEntry.
inline constexpr const char* k_core_module_entry = "quorvane_core_module_run";
// Found as the web-view module is: next to the program or in its library directory.
inline constexpr const char* k_core_module_file = "quorvane-shell-core.so";

// Runs the shell and returns the process's exit status. `lock` is the instance lock the program
// took (the module owns it from here), or null when it could not take it: start-up then takes
// it again and reports why that fails.
using CoreModuleEntry = int (*)(int version, InstanceLock* lock);

}  // namespace quorvane::platform::gtk

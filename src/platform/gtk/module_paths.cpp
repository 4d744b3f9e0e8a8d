/*
 * Lists where a module file may be: with the default directory, /opt/q/bin gives /opt/q/bin/file,
 * then /opt/q/lib/quorvane-shell/file, the ".." folded away as text.
 */
#include "platform/gtk/module_paths.hpp"

#ifndef QUORVANE_MODULE_RELDIR
#define QUORVANE_MODULE_RELDIR "../lib/quorvane-shell"
#endif

namespace quorvane::platform::gtk {

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable_directory,
                                                     std::string_view file) {
    return {
        executable_directory / file,
        (executable_directory / QUORVANE_MODULE_RELDIR / file).lexically_normal(),
    };
}

}  // namespace quorvane::platform::gtk

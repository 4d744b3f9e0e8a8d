#pragma once
// The one way work crosses to the main thread: a job on the default main context, run after
// what is already queued there. GLib only, so both the program and the web-view module use it.

#include <functional>
#include <iostream>
#include <utility>

#include <glib.h>

namespace quorvane::platform::gtk {

inline void post_to_main_context(std::function<void()> job) {
    auto* heap = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                std::cerr << "[platform] a job on the main thread failed\n";
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvane::platform::gtk

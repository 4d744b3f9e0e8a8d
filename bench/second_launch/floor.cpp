// The floor for a second launch: the least a program that links only GIO does to hand its
// command line to a running copy through GApplication and end. The second-launch benchmark
// compares quorvane-shell against this.
//
//   second_launch_floor [args...]   the first copy holds on until killed; later copies forward
//                                   their arguments to it and exit 0.
// The application id is taken from QUORVANE_FLOOR_ID (default com.quorvane.bench.floor).

#include <gio/gio.h>

#include <cstdlib>

namespace {

gint on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer) noexcept {
    // The first copy's own command line arrives here too: keep it running.
    if (!g_application_command_line_get_is_remote(command_line)) g_application_hold(app);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* id = std::getenv("QUORVANE_FLOOR_ID");
    GApplication* app = g_application_new(id && *id ? id : "com.quorvane.bench.floor",
                                          G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "command-line", G_CALLBACK(&on_command_line), nullptr);
    const int status = g_application_run(app, argc, argv);
    g_object_unref(app);
    return status;
}

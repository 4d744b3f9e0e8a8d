#pragma once
// What the desktop around the program answers to the diagnostics report's questions. The core
// turns these answers into the report's lines (app/diagnose.hpp); each backend answers them
// with its own system's facilities, reading and asking only: no name is claimed, no window
// opened, nothing written, and a running copy is not disturbed.
//
// A backend provides program_arguments() and desktop_probe(). An answer a system cannot give
// (there is no notification server on Windows, no desktop entry) is left empty, and the report
// says that it does not apply there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facilities.hpp"

namespace quorvane::platform {

// The display the window would open on.
struct DisplayAnswer {
    enum class Kind { Wayland, X11, None };
    Kind kind = Kind::None;
    std::string name;  // the display's name, e.g. "wayland-0" or ":0"
};

// How the web view would draw, and why.
struct DrawingAnswer {
    enum class Reason {
        SoftwareRequested,  // the user asked for software rendering (LIBGL_ALWAYS_SOFTWARE)
        NoRenderNode,       // no GPU render node: every GL context would be a CPU rasteriser
        RenderNode,         // a GPU render node: the engine's own policy holds
    };
    Reason reason = Reason::RenderNode;
    std::string detail;                 // the variable or device the reason rests on
    std::vector<std::string> overrides;  // the engine's own switches set in the environment
};

struct WebEngineAnswer {
    std::optional<std::string> version;  // e.g. "WebKitGTK 2.50.6 (GTK 3.24.38)"
    std::string problem;                 // why there is no version, when there is none
};

// Which program the system starts for a URL of the application's scheme.
struct SchemeAnswer {
    bool found = false;        // some program is registered as the scheme's handler
    std::string entry;         // its registration: a desktop entry's id, a registry key
    std::string name;          // its name as the desktop shows it
    std::string command;       // what the system runs
    bool is_this_program = false;
    bool passes_url = true;    // the command hands the URL to the program
    std::string this_program;  // this program's own path
    std::string make_default;  // the command that makes this program's registration the handler
};

// Whether a copy of the program owns the application's name, asked without claiming it.
struct RunningCopyAnswer {
    enum class State { NoBus, NotRunning, Running };
    State state = State::NoBus;
    std::optional<std::uint32_t> pid;
};

struct NotificationServerAnswer {
    enum class State {
        NoBus,        // no session bus, so no server either
        Absent,       // nothing owns the server's name and nothing would start one
        Activatable,  // not running, but the bus starts a server on the first notification
        NoAnswer,     // a server owns the name but did not answer
        Running,
    };
    State state = State::NoBus;
    std::string name, vendor, version, spec_version;
    std::vector<std::string> capabilities;
};

// Whether what installing a release needs is present.
struct InstallToolsAnswer {
    struct Tool {
        std::string path;
        bool present = false;
    };
    std::vector<Tool> tools;                 // the programs the installation runs
    std::optional<bool> from_package;        // this program is a file of the installed package
    std::optional<std::string> appimage;     // the image this program runs from
    bool appimage_writable = false;          // its directory takes the new image
};

// How the report names what differs between systems: what installs the program, where a running
// copy holds the application's name, what to do about a web engine that cannot be had.
struct ReportWords {
    std::string installed_by = "the program's package";
    std::string name_held = "on the session bus";
    std::string web_engine_fix = "reinstall the program's package, which brings the web engine's libraries with it";
};

class DesktopProbe {
public:
    virtual ~DesktopProbe() = default;
    [[nodiscard]] virtual std::optional<DisplayAnswer> display() = 0;
    [[nodiscard]] virtual std::optional<DrawingAnswer> drawing() = 0;
    [[nodiscard]] virtual WebEngineAnswer web_engine() = 0;
    [[nodiscard]] virtual std::optional<SchemeAnswer> scheme_handler(std::string_view scheme) = 0;
    [[nodiscard]] virtual RunningCopyAnswer running_copy(std::string_view identifier) = 0;
    [[nodiscard]] virtual std::optional<NotificationServerAnswer> notification_server() = 0;
    [[nodiscard]] virtual std::optional<InstallToolsAnswer> install_tools(PackageKind kind,
                                                                        std::string_view package) = 0;
    // Whether this program is the copy its installer put in place for the application
    // `identifier` (nothing: not known here).
    [[nodiscard]] virtual std::optional<bool> is_installed_copy(std::string_view /*identifier*/) { return std::nullopt; }
    // The system's words; asked after the other questions (a fix may depend on their answers).
    [[nodiscard]] virtual ReportWords words() { return {}; }
    // Before the report is written: its output goes where the user typed the command (a
    // Windows GUI program has no console of its own).
    virtual void attach_report_output() {}
};

// The process's command line, program path first (the program entry reads it before anything
// else starts).
[[nodiscard]] std::vector<std::string> program_arguments();

// The probe of the platform this program was built for.
[[nodiscard]] std::unique_ptr<DesktopProbe> desktop_probe();

}  // namespace quorvane::platform

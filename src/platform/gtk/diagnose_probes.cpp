#include "platform/gtk/diagnose_probes.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/gtk/gl_renderer.hpp"
#include "platform/gtk/glib_ownership.hpp"
#include "platform/gtk/module_loader.hpp"
#include "platform/gtk/process.hpp"
#include "platform/gtk/updater.hpp"

namespace quorvane::platform::gtk {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_notifications_name = "org.freedesktop.Notifications";
constexpr const char* k_notifications_path = "/org/freedesktop/Notifications";
constexpr int k_bus_timeout_ms = 2000;
// The web engine the web-view module links, and the toolkit under it.
constexpr const char* k_webkit_library = "libwebkit2gtk-4.1.so.0";
constexpr const char* k_gtk_library = "libgtk-3.so.0";
// Switches of WebKitGTK's own that change how it draws, worth naming when they are set.
constexpr std::array<const char*, 3> k_engine_drawing_switches = {
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_COMPOSITING_MODE"};

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::optional<fs::path> own_executable() {
    std::error_code error;
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return std::nullopt;
    return exe;
}

fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// A call to the bus daemon or a service that never starts one and waits at most 2 s.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  k_bus_timeout_ms, nullptr, &raw);
    ErrorPtr error(raw);
    return VariantPtr(reply);
}

VariantPtr ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
                reply_type);
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
    auto reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

class LinuxDesktopProbe final : public DesktopProbe {
public:
    ~LinuxDesktopProbe() override {
        if (m_bus) g_object_unref(m_bus);
    }

    std::optional<DisplayAnswer> display() override {
        return display_from_environment(g_getenv("GDK_BACKEND"), g_getenv("WAYLAND_DISPLAY"), g_getenv("DISPLAY"));
    }

    std::optional<DrawingAnswer> drawing() override {
        DrawingAnswer answer;
        const fs::path dri = "/dev/dri";
        const char* always_software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
        if (software_rendering_requested(always_software)) {
            answer.reason = DrawingAnswer::Reason::SoftwareRequested;
            answer.detail = "LIBGL_ALWAYS_SOFTWARE=" + std::string(always_software);
        } else if (auto node = render_node(dri)) {
            answer.reason = DrawingAnswer::Reason::RenderNode;
            answer.detail = node->string();
        } else {
            answer.reason = DrawingAnswer::Reason::NoRenderNode;
            answer.detail = dri.string();
        }
        for (const char* name : k_engine_drawing_switches)
            if (const char* value = g_getenv(name)) answer.overrides.push_back(std::string(name) + "=" + value);
        return answer;
    }

    WebEngineAnswer web_engine() override {
        // The module the window would be opened from, then the engine it links. Loading the
        // libraries runs no toolkit code: no display is opened.
        const auto directory = executable_directory();
        if (!directory) return {.version = std::nullopt, .problem = "the program's own directory cannot be found"};
        bool module_found = false;
        std::string looked;
        for (const auto& candidate : webview_module_candidates(*directory)) {
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) {
                module_found = true;
                break;
            }
            looked += (looked.empty() ? "" : ", ") + candidate.string();
        }
        if (!module_found) return {.version = std::nullopt, .problem = "the web view module is missing (looked for " + looked + ")"};
        auto webkit = library_version(k_webkit_library, "webkit_get_major_version", "webkit_get_minor_version",
                                      "webkit_get_micro_version");
        if (!webkit) return {.version = std::nullopt, .problem = std::string(k_webkit_library) + " cannot be loaded"};
        std::string version = "WebKitGTK " + *webkit;
        if (auto gtk = library_version(k_gtk_library, "gtk_get_major_version", "gtk_get_minor_version",
                                       "gtk_get_micro_version"))
            version += " (GTK " + *gtk + ")";
        return {.version = std::move(version), .problem = {}};
    }

    std::optional<SchemeAnswer> scheme_handler(std::string_view scheme) override {
        SchemeAnswer answer;
        const std::string name(scheme);
        const auto exe = own_executable();
        answer.this_program = exe ? exe->string() : "";
        answer.make_default = "xdg-mime default " + name + ".desktop x-scheme-handler/" + name;
        GAppInfo* info = g_app_info_get_default_for_uri_scheme(name.c_str());
        if (!info) return answer;
        ObjectPtr<GAppInfo> owned(info);
        answer.found = true;
        answer.entry = text_or_empty(g_app_info_get_id(info));
        answer.name = text_or_empty(g_app_info_get_display_name(info));
        answer.command = text_or_empty(g_app_info_get_commandline(info));
        answer.passes_url = exec_passes_url(answer.command);
        // The entry's program, found as the desktop finds it, against this program's own file
        // (or the AppImage it runs from).
        const char* executable = g_app_info_get_executable(info);
        if (executable && *executable) {
            CharPtr found(g_find_program_in_path(executable));
            if (found && exe) {
                const auto target = canonical_or_same(found.get());
                answer.is_this_program = target == canonical_or_same(*exe);
                if (const char* image = g_getenv("APPIMAGE"); image && *image)
                    answer.is_this_program = answer.is_this_program || target == canonical_or_same(image);
            }
        }
        return answer;
    }

    RunningCopyAnswer running_copy(std::string_view identifier) override {
        GDBusConnection* bus = session_bus();
        if (!bus) return {.state = RunningCopyAnswer::State::NoBus, .pid = std::nullopt};
        const std::string name(identifier);
        auto owner = ask_bus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
        if (!owner) return {.state = RunningCopyAnswer::State::NotRunning, .pid = std::nullopt};
        const char* unique = nullptr;
        g_variant_get(owner.get(), "(&s)", &unique);
        RunningCopyAnswer answer{.state = RunningCopyAnswer::State::Running, .pid = std::nullopt};
        if (auto pid = ask_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", unique), "(u)")) {
            guint32 value = 0;
            g_variant_get(pid.get(), "(u)", &value);
            answer.pid = value;
        }
        return answer;
    }

    std::optional<NotificationServerAnswer> notification_server() override {
        using State = NotificationServerAnswer::State;
        NotificationServerAnswer answer;
        GDBusConnection* bus = session_bus();
        if (!bus) return answer;
        if (!name_has_owner(bus, k_notifications_name)) {
            answer.state = is_activatable(bus, k_notifications_name) ? State::Activatable : State::Absent;
            return answer;
        }
        auto information = call(bus, k_notifications_name, k_notifications_path, k_notifications_name,
                                "GetServerInformation", nullptr, "(ssss)");
        auto capabilities = call(bus, k_notifications_name, k_notifications_path, k_notifications_name,
                                 "GetCapabilities", nullptr, "(as)");
        if (!information || !capabilities) {
            answer.state = State::NoAnswer;
            return answer;
        }
        answer.state = State::Running;
        const char* fields[4] = {};
        g_variant_get(information.get(), "(&s&s&s&s)", &fields[0], &fields[1], &fields[2], &fields[3]);
        answer.name = text_or_empty(fields[0]);
        answer.vendor = text_or_empty(fields[1]);
        answer.version = text_or_empty(fields[2]);
        answer.spec_version = text_or_empty(fields[3]);
        GVariantIter* iter = nullptr;
        g_variant_get(capabilities.get(), "(as)", &iter);
        const char* capability = nullptr;
        while (g_variant_iter_next(iter, "&s", &capability)) answer.capabilities.emplace_back(capability);
        g_variant_iter_free(iter);
        return answer;
    }

    std::optional<InstallToolsAnswer> install_tools(PackageKind kind, std::string_view package) override {
        return install_tools_answer(kind, InstallerPrograms{}, g_getenv("APPIMAGE"),
                                    [package] { return is_packaged_file(package); });
    }

private:
    GDBusConnection* session_bus() {
        if (m_bus_asked) return m_bus;
        m_bus_asked = true;
        GError* raw = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        ErrorPtr error(raw);
        return m_bus;
    }

    static bool is_activatable(GDBusConnection* bus, const char* name) {
        auto reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        bool found = false;
        const char* each = nullptr;
        while (g_variant_iter_next(iter, "&s", &each)) found = found || std::string_view(each) == name;
        g_variant_iter_free(iter);
        return found;
    }

    // Whether dpkg counts this program's file as one of the package's (dpkg-query --search,
    // whose answer is "package[, package...]: path"); nothing when that cannot be asked.
    static std::optional<bool> is_packaged_file(std::string_view package) {
        const auto exe = own_executable();
        if (!exe) return std::nullopt;
        std::string path = canonical_or_same(*exe).string();
        std::string query = "/usr/bin/dpkg-query";
        std::string search = "--search";
        if (::access(query.c_str(), X_OK) != 0) return std::nullopt;
        std::vector<char*> argv = {query.data(), search.data(), path.data(), nullptr};
        gchar* out = nullptr;
        gint status = 0;
        GError* raw = nullptr;
        const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                                      &out, nullptr, &status, &raw);
        ErrorPtr error(raw);
        CharPtr output(out);
        if (!ran) return std::nullopt;
        // Not found is an exit status of 1 with nothing on standard output.
        const std::string_view text = out ? std::string_view(out) : std::string_view();
        const auto colon = text.find(": ");
        if (colon == std::string_view::npos) return false;
        std::string_view owners = text.substr(0, colon);
        while (!owners.empty()) {
            const auto comma = owners.find(", ");
            auto owner = owners.substr(0, comma);
            if (const auto arch = owner.find(':'); arch != std::string_view::npos) owner = owner.substr(0, arch);
            if (owner == package) return true;
            owners = comma == std::string_view::npos ? std::string_view() : owners.substr(comma + 2);
        }
        return false;
    }

    // "major.minor.micro" from a library's three version functions; nothing when it cannot be
    // loaded. The library stays loaded: the toolkit's libraries cannot be unloaded.
    static std::optional<std::string> library_version(const char* library, const char* major, const char* minor,
                                                      const char* micro) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return std::nullopt;
        using Get = unsigned (*)();
        std::string version;
        for (const char* symbol : {major, minor, micro}) {
            void* found = dlsym(handle, symbol);
            if (!found) return std::nullopt;
            // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
            version += (version.empty() ? "" : ".") + std::to_string(reinterpret_cast<Get>(found)());
        }
        return version;
    }

    GDBusConnection* m_bus = nullptr;
    bool m_bus_asked = false;
};

}  // namespace

DisplayAnswer display_from_environment(const char* gdk_backend, const char* wayland_display,
                                       const char* x11_display) {
    auto set = [](const char* value) { return value && *value; };
    std::string_view backends = set(gdk_backend) ? std::string_view(gdk_backend) : std::string_view("*");
    while (!backends.empty()) {
        const auto comma = backends.find(',');
        const auto backend = backends.substr(0, comma);
        backends = comma == std::string_view::npos ? std::string_view() : backends.substr(comma + 1);
        const bool any = backend == "*";
        if ((any || backend == "wayland") && set(wayland_display))
            return {.kind = DisplayAnswer::Kind::Wayland, .name = wayland_display};
        if ((any || backend == "x11") && set(x11_display))
            return {.kind = DisplayAnswer::Kind::X11, .name = x11_display};
    }
    return {.kind = DisplayAnswer::Kind::None, .name = {}};
}

InstallToolsAnswer install_tools_answer(PackageKind kind, const InstallerPrograms& programs, const char* appimage,
                                        const std::function<std::optional<bool>()>& from_package) {
    InstallToolsAnswer answer;
    switch (kind) {
        case PackageKind::Deb:
            for (const auto* path : {&programs.shell, &programs.pkexec, &programs.apt_get, &programs.dpkg_deb})
                answer.tools.push_back({.path = *path, .present = ::access(path->c_str(), X_OK) == 0});
            answer.from_package = from_package();
            break;
        case PackageKind::AppImage:
            // What the AppImage runtime sets: the image the program runs from.
            if (appimage && appimage[0] == '/') {
                std::error_code error;
                if (fs::is_regular_file(appimage, error)) {
                    answer.appimage = appimage;
                    answer.appimage_writable = ::access(fs::path(appimage).parent_path().c_str(), W_OK) == 0;
                }
            }
            break;
        case PackageKind::NsisInstaller:
        case PackageKind::WindowsInstaller:
        case PackageKind::ZipArchive:
            break;  // installers of the Windows build: nothing on Linux runs them
    }
    return answer;
}

bool exec_passes_url(std::string_view command_line) {
    for (std::size_t i = 0; i + 1 < command_line.size(); ++i) {
        if (command_line[i] != '%') continue;
        const char code = command_line[i + 1];
        if (code == 'u' || code == 'U') return true;
        ++i;  // "%%" is a literal percent sign
    }
    return false;
}

}  // namespace quorvane::platform::gtk

namespace quorvane::platform {

std::vector<std::string> program_arguments() { return gtk::own_arguments(); }

std::unique_ptr<DesktopProbe> desktop_probe() { return std::make_unique<gtk::LinuxDesktopProbe>(); }

}  // namespace quorvane::platform

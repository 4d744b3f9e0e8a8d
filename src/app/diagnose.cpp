/*
 * Builds a self-diagnosis of the desktop shell from answers gathered elsewhere, plus one live
 * probe of the service. The answers go into report(), which passes each part to its own check
 * function and gets back a line holding a status, a sentence, an optional fix and JSON facts. The
 * renderers then turn the same lines into aligned text or a JSON document, and neither decides
 * anything about the findings. probe_service() has to run before report(), because its result is
 * one of the answers. The startup warning is a shorter path that judges the link handler alone,
 * with the same tests as the full check.
 */
#include "app/diagnose.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/asset_origin.hpp"

namespace quorvane::diagnose {

namespace {

using platform::DisplayAnswer;
using platform::DrawingAnswer;
using platform::NotificationServerAnswer;
using platform::RunningCopyAnswer;
using UpdateState = desktop_updates::UpdateSetting::State;

// Appended directly to the service origin in probe_service(), so it has to keep its leading slash
// and the origin is expected without a trailing one.
constexpr std::string_view k_readiness_path = "/api/health/ready";
constexpr std::string_view k_notification_server = "org.freedesktop.Notifications";

// The shared constructor for findings. An empty fix means there is nothing to advise: the text
// form then prints no fix row and the JSON form writes null. Facts default to an empty object
// rather than null, so a reader of the JSON can look up keys in every entry.
Line line(std::string check, Status status, std::string text, std::string fix = {},
          nlohmann::json facts = nlohmann::json::object()) {
    return Line{std::move(check), status, std::move(text), std::move(fix), std::move(facts)};
}

// Stands in for a check whose optional answer is empty. It is a note, so a check that has no
// meaning on the running system never raises the problem count.
Line not_applicable(std::string check) {
    return line(std::move(check), Status::Note, "does not apply on this system");
}

// These short names go into the JSON facts of the version line, so changing one changes what a
// program reading the report sees. The switch has no default, which lets the compiler point out an
// enumerator added without a name; the return after it only serves a value outside the
// enumeration.
std::string_view kind_name(platform::PackageKind kind) {
    switch (kind) {
        case platform::PackageKind::Deb:
            return "deb";
        case platform::PackageKind::AppImage:
            return "appimage";
        case platform::PackageKind::NsisInstaller:
            return "nsis";
        case platform::PackageKind::WindowsInstaller:
            return "msi";
        case platform::PackageKind::ZipArchive:
            return "zip";
    }
    return "deb";
}

// The separator goes in front of an item once the output holds text, so no trailing separator has
// to be cut off. Three items a, b, c give "a, b, c", one item gives just itself, and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ") {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string startup_page_origin() {
    return std::string(platform::k_asset_scheme) + "://" + std::string(platform::k_asset_host);
}

// --- the checks, in the report's order ----------------------------------------------------

Line version_line(const BuildAnswer& build, std::optional<bool> installed_copy) {
    std::string kind;
    // A Windows build also runs from an unpacked folder, where no installer put it.
    const bool unpacked = installed_copy && !*installed_copy;
    switch (build.package_kind) {
        case platform::PackageKind::Deb:
            kind = "a Debian package build";
            break;
        case platform::PackageKind::AppImage:
            kind = "an AppImage build";
            break;
        case platform::PackageKind::NsisInstaller:
            kind = unpacked ? "a Windows build for its NSIS installer, run from a folder the installer did not make"
                            : "a Windows build installed with its NSIS installer";
            break;
        case platform::PackageKind::WindowsInstaller:
            kind = unpacked ? "a Windows build for Windows Installer, run from a folder the installer did not make"
                            : "a Windows build installed with Windows Installer";
            break;
        case platform::PackageKind::ZipArchive:
            kind = "a Windows build";  // an update's form, never a build's
            break;
    }
    // The installed-copy answer has three states. Only a definite false selects the "run from a
    // folder" wording above; an empty answer reads like an installed copy in the text, while the
    // facts keep the difference by writing null instead of true or false.
    return line("version", Status::Ok, build.product + " " + build.version + " (" + build.package_name + "), " + kind,
                {},
                {{"version", build.version},
                 {"package", build.package_name},
                 {"package_kind", kind_name(build.package_kind)},
                 {"identifier", build.identifier},
                 {"service_origin", build.service_origin},
                 {"installed_copy", installed_copy ? nlohmann::json(*installed_copy) : nlohmann::json(nullptr)}});
}

// Only the unsafe setting counts as a problem. A build without a key is a legitimate form, so it
// gets a note that tells the user where new versions come from instead: the package system for a
// Debian build, a manual download for the others.
Line self_update_line(const BuildAnswer& build) {
    switch (build.self_update) {
        case UpdateState::NoKey: {
            const std::string where = build.package_kind == platform::PackageKind::Deb
                                          ? "new versions come with the system's package updates"
                                          : "new versions have to be downloaded by hand";
            return line("self-update", Status::Note, "off: this build carries no update public key; " + where, {},
                        {{"enabled", false}, {"reason", "no-key"}});
        }
        case UpdateState::Unsafe:
            return line("self-update", Status::Problem,
                        "off: this build's update setting switches a signature or transport check off, so self-update "
                        "refuses to run",
                        "build with the default update setting (every signature names its version, no check "
                        "switched off)",
                        {{"enabled", false}, {"reason", "unsafe-setting"}});
        case UpdateState::Enabled:
            return line("self-update", Status::Ok,
                        "on: signed releases are looked for at start and every 15 minutes, and installed on quit", {},
                        {{"enabled", true}});
    }
    return line("self-update", Status::Note, "unknown");
}

// An empty answer and the answer None mean different things: the first says the question does not
// arise on this system and gives a note, the second says that a display was looked for and not
// found, which is a problem because no window can open.
Line display_line(const std::optional<DisplayAnswer>& display) {
    if (!display) return not_applicable("desktop");
    switch (display->kind) {
        case DisplayAnswer::Kind::Wayland:
            return line("desktop", Status::Ok, "Wayland (" + display->name + ")", {},
                        {{"display", "wayland"}, {"name", display->name}});
        case DisplayAnswer::Kind::X11:
            return line("desktop", Status::Ok, "X11 (" + display->name + ")", {},
                        {{"display", "x11"}, {"name", display->name}});
        case DisplayAnswer::Kind::None:
            return line("desktop", Status::Problem, "no display to open the window on (neither Wayland nor X11)",
                        "start the program from within a desktop session", {{"display", nullptr}});
    }
    return not_applicable("desktop");
}

Line drawing_line(const std::optional<DrawingAnswer>& drawing) {
    if (!drawing) return not_applicable("drawing");
    // The facts shared by every outcome are filled in first, and each case adds its renderer and
    // reason before moving the object into its line. The object must not be read after that move.
    nlohmann::json facts = {{"detail", drawing->detail}, {"overrides", drawing->overrides}};
    std::string overrides;
    // Environment overrides are appended to whichever sentence is chosen, because they can matter
    // with either renderer. With none set the suffix stays empty and the sentence ends as it is.
    if (!drawing->overrides.empty()) overrides = "; set in the environment: " + joined(drawing->overrides);
    const std::string software = "so the web view composites without GL (hardware acceleration policy: never)";
    switch (drawing->reason) {
        case DrawingAnswer::Reason::SoftwareRequested:
            facts["renderer"] = "software";
            facts["reason"] = "software-requested";
            return line("drawing", Status::Note, "software: " + drawing->detail + " asks for software rendering, " +
                                                     software + overrides,
                        {}, std::move(facts));
        // Rendering in software is a note here and not a problem: the window still works without a
        // GPU, only its compositing differs.
        case DrawingAnswer::Reason::NoRenderNode:
            facts["renderer"] = "software";
            facts["reason"] = "no-render-node";
            return line("drawing", Status::Note,
                        "software: no GPU render node in " + drawing->detail + ", " + software + overrides, {},
                        std::move(facts));
        case DrawingAnswer::Reason::RenderNode:
            facts["renderer"] = "gpu";
            facts["reason"] = "render-node";
            return line("drawing", Status::Ok,
                        "GPU (" + drawing->detail + "): the web engine's own acceleration policy holds" + overrides,
                        {}, std::move(facts));
    }
    return not_applicable("drawing");
}

Line web_engine_line(const platform::WebEngineAnswer& engine, const platform::ReportWords& words) {
    // The presence of a version is the sign that the engine loaded. Without one, the problem text
    // explains why, and the fix comes from the platform's own wording, since how to install the
    // engine differs between systems.
    if (engine.version) return line("web-engine", Status::Ok, *engine.version, {}, {{"version", *engine.version}});
    return line("web-engine", Status::Problem, "the web engine cannot be loaded: " + engine.problem,
                words.web_engine_fix,
                {{"version", nullptr}, {"problem", engine.problem}});
}

// Checks the sign-in link's path in the order the link travels: some program must be registered,
// it must be this one, and it must be passed the URL. Each test relies on the ones before it, so
// the first failure is the one reported, and reordering them would blame the wrong step.
Line scheme_line(const std::optional<platform::SchemeAnswer>& scheme, const std::string& identifier,
                 const platform::ReportWords& words) {
    if (!scheme) return not_applicable("url-scheme");
    const std::string links = identifier + ": links";
    // Gathered before any test so that every outcome carries the same keys. The handler is null
    // when nothing is registered, and is_this_program is combined with found so that it cannot be
    // true without a handler.
    nlohmann::json facts = {{"scheme", identifier},
                            {"handler", scheme->found ? nlohmann::json(scheme->entry) : nlohmann::json(nullptr)},
                            {"command", scheme->command},
                            {"this_program", scheme->this_program},
                            {"is_this_program", scheme->found && scheme->is_this_program}};
    const std::string make_default = "make this program the handler: " + scheme->make_default;
    if (!scheme->found)
        return line("url-scheme", Status::Problem,
                    "no program is registered for " + links + ", so the browser cannot hand a sign-in back",
                    "install " + words.installed_by + ", or " + make_default, std::move(facts));
    // Evaluated only once a handler is known to exist. A display name is shown with its entry in
    // brackets, as "Name (entry)"; without a name the entry stands alone, which avoids an empty
    // name before the bracket.
    const std::string handler = scheme->name.empty() ? scheme->entry : scheme->name + " (" + scheme->entry + ")";
    if (!scheme->is_this_program)
        return line("url-scheme", Status::Problem,
                    links + " open " + handler + ", which runs " + scheme->command + ", not this program (" +
                        scheme->this_program + "), so a sign-in returns there instead",
                    make_default, std::move(facts));
    // The right program is registered but its command drops the link. Making it the default again
    // would change nothing, so the advice is to reinstall and so renew the registration.
    if (!scheme->passes_url)
        return line("url-scheme", Status::Problem,
                    links + " start this program through " + scheme->entry +
                        " without handing it the link, so a sign-in never arrives",
                    "reinstall " + words.installed_by + ", whose registration passes the link on", std::move(facts));
    return line("url-scheme", Status::Ok, links + " open this program (" + scheme->entry + ")", {},
                std::move(facts));
}

// Another running copy is not a fault: both "none" and "owned by a process" are Ok. The one
// problem is a missing bus, as the copies then cannot find each other. In that case the running
// fact is null, meaning unknown, and not false.
Line running_copy_line(const RunningCopyAnswer& copy, const std::string& identifier,
                       const platform::ReportWords& words) {
    switch (copy.state) {
        case RunningCopyAnswer::State::NoBus:
            return line("running-copy", Status::Problem,
                        "no session bus: every launch opens a window of its own, and a sign-in cannot return to the "
                        "copy that began it",
                        "start the program from a desktop session with a D-Bus session bus (on X11 without one, "
                        "install dbus-x11)",
                        {{"running", nullptr}, {"bus", false}});
        case RunningCopyAnswer::State::NotRunning:
            return line("running-copy", Status::Ok, "none", {}, {{"running", false}, {"bus", true}});
        case RunningCopyAnswer::State::Running: {
            // The owner's process id may be unavailable. The sentence then says "a process" and
            // the fact is null, but the copy is still reported as running.
            const std::string who = copy.pid ? "process " + std::to_string(*copy.pid) : "a process";
            return line("running-copy", Status::Ok, who + " owns " + identifier + " " + words.name_held + " (left as it is)",
                        {},
                        {{"running", true},
                         {"bus", true},
                         {"pid", copy.pid ? nlohmann::json(*copy.pid) : nlohmann::json(nullptr)}});
        }
    }
    return line("running-copy", Status::Note, "unknown");
}

// Activation tokens came with version 1.2 of the freedesktop notification protocol.
bool sends_activation_tokens(std::string_view spec_version) {
    const auto dot = spec_version.find('.');
    // A version without a dot, such as "1", is treated as unable to send tokens, because its minor
    // part cannot be judged.
    if (dot == std::string_view::npos) return false;
    int major = 0;
    int minor = 0;
    // Every character before the dot must be a digit. An empty major part passes the loop and
    // leaves 0, so ".5" ends up false in the final comparison.
    for (char c : spec_version.substr(0, dot)) {
        if (c < '0' || c > '9') return false;
        major = major * 10 + (c - '0');
        // The bound is checked after each digit, so the value never goes past 10009 and cannot
        // overflow an int, however long the server's string is. A number above 1000 is taken as
        // nonsense and gives false.
        if (major > 1000) return false;
    }
    // The minor part is read more leniently than the major: the first character that is not a
    // digit ends it. "1.2.1" and "1.2-rc" both give minor 2 and so count as 1.2.
    for (char c : spec_version.substr(dot + 1)) {
        if (c < '0' || c > '9') break;
        minor = minor * 10 + (c - '0');
        if (minor > 1000) return false;
    }
    // The parts are compared as numbers, not as text: "1.10" gives 1 and 10 and passes, where a
    // text comparison would put it below "1.2". "1.1" fails, and "2.0" passes on its major part
    // alone.
    return major > 1 || (major == 1 && minor >= 2);
}

// Works in two stages. The switch settles every state in which no server has described itself, and
// returns from there; only Running leaves it, so the name, version and capabilities are read only
// when a server has supplied them.
Line notifications_line(const std::optional<NotificationServerAnswer>& server) {
    if (!server) return not_applicable("notifications");
    const std::string start_one =
        "start the desktop's notification service (a desktop without one needs one installed, such as dunst or "
        "notification-daemon)";
    switch (server->state) {
        case NotificationServerAnswer::State::NoBus:
            return line("notifications", Status::Problem, "no session bus, so no notification server: notifications "
                                                          "cannot show",
                        "start the program from a desktop session with a D-Bus session bus", {{"server", nullptr}});
        case NotificationServerAnswer::State::Absent:
            return line("notifications", Status::Problem,
                        "no notification server on the session bus (nothing owns " + std::string(k_notification_server) +
                            "): the dashboard's notifications cannot show",
                        start_one, {{"server", nullptr}});
        // Nothing owns the name yet, but the bus can start a server on demand. That is a note,
        // because the first notification will trigger it and the user has nothing to do.
        case NotificationServerAnswer::State::Activatable:
            return line("notifications", Status::Note,
                        "no notification server runs yet; the session bus starts one for the first notification", {},
                        {{"server", nullptr}, {"activatable", true}});
        case NotificationServerAnswer::State::NoAnswer:
            return line("notifications", Status::Problem,
                        "the notification server that owns " + std::string(k_notification_server) + " does not answer",
                        "restart the desktop's notification service", {{"server", nullptr}, {"answered", false}});
        case NotificationServerAnswer::State::Running:
            break;
    }
    const bool actions = std::ranges::find(server->capabilities, "actions") != server->capabilities.end();
    const bool tokens = sends_activation_tokens(server->spec_version);
    nlohmann::json facts = {{"server", server->name},   {"vendor", server->vendor},
                            {"version", server->version}, {"spec_version", server->spec_version},
                            {"capabilities", server->capabilities}, {"actions", actions},
                            {"activation_tokens", tokens}};
    std::string who = server->name + " " + server->version + " (" + server->vendor + "), protocol " +
                      server->spec_version;
    // Actions are tested before tokens because without them a click does nothing at all, which is
    // a problem, while missing tokens only weaken the result. A server lacking both is therefore
    // described by its missing actions; the facts still record both values.
    if (!actions)
        return line("notifications", Status::Problem,
                    who + ": shows notifications but has no actions, so a click on one cannot bring the dashboard back",
                    "use a notification server with actions (the desktop's own usually has them)", std::move(facts));
    if (!tokens)
        return line("notifications", Status::Note,
                    who + ": actions, but no activation tokens, so a click may not raise the window on desktops that "
                          "prevent focus stealing",
                    {}, std::move(facts));
    return line("notifications", Status::Ok, who + ": actions and activation tokens", {}, std::move(facts));
}

Line service_line(const ServiceAnswer& service, const std::string& origin) {
    const auto ms = std::to_string(service.elapsed.count()) + " ms";
    const std::string page_fails = "the window shows \"Could not load Quorvane\" and its retry button";
    // The status is a number only if the service answered. For every failure it is null, so a
    // reader cannot take a leftover value for an HTTP status.
    nlohmann::json facts = {{"url", service.url},
                            {"elapsed_ms", service.elapsed.count()},
                            {"status", service.outcome == ServiceAnswer::Outcome::Answered
                                           ? nlohmann::json(service.status)
                                           : nlohmann::json(nullptr)}};
    // Adds the TLS result and then gives the facts away, so it may run once on each path and must
    // be the last use of them. It captures by reference, which is why a detail or other key added
    // after this definition is still included.
    auto with_tls = [&](std::string tls) {
        facts["tls"] = std::move(tls);
        return std::move(facts);
    };
    const std::string check_network = "check the network connection, and any proxy or firewall between this machine "
                                      "and " + origin;
    switch (service.outcome) {
        case ServiceAnswer::Outcome::Answered:
            break;
        // A name that does not resolve fails before any connection, so TLS is reported as not
        // reached. The advice extends the general network hint with the name service.
        case ServiceAnswer::Outcome::NameResolution:
            return line("service", Status::Problem,
                        service.url + ": the service's host name does not resolve (after " + ms + "; TLS not reached); " +
                            page_fails,
                        check_network + ", and its name service (DNS)", with_tls("not-reached"));
        case ServiceAnswer::Outcome::Connection:
            return line("service", Status::Problem,
                        service.url + ": no connection could be made (refused or unreachable, after " + ms +
                            "; TLS not reached); " + page_fails,
                        check_network, with_tls("not-reached"));
        // A certificate that fails verification is kept apart from other handshake failures
        // because its usual causes differ: a wrong clock, or a proxy that presents its own
        // certificate. The general network advice would not lead to either.
        case ServiceAnswer::Outcome::TlsVerification:
            facts["detail"] = service.detail;
            return line("service", Status::Problem,
                        service.url + ": TLS verification failed: the certificate presented is not trusted for the "
                                      "service's name (" + service.detail + "); " + page_fails,
                        "check the system's date and time; a proxy or security program that intercepts HTTPS needs "
                        "its certificate in the system's trust store",
                        with_tls("failed"));
        case ServiceAnswer::Outcome::Tls:
            facts["detail"] = service.detail;
            return line("service", Status::Problem,
                        service.url + ": the TLS handshake failed (" + service.detail + "); " + page_fails,
                        check_network, with_tls("failed"));
        // Shows the configured limit instead of the measured time. The limit is held in
        // milliseconds, so it is divided by 1000; a limit of 10000 would print as 10 s, and a
        // fraction of a second would be dropped. How far the connection got is not known, hence
        // the TLS value "unknown".
        case ServiceAnswer::Outcome::Timeout:
            return line("service", Status::Problem,
                        service.url + ": no answer within " + std::to_string(k_probe_timeout.count() / 1000) +
                            " s; " + page_fails,
                        check_network, with_tls("unknown"));
        case ServiceAnswer::Outcome::OtherFailure:
            facts["detail"] = service.detail;
            return line("service", Status::Problem,
                        service.url + ": the request failed after " + ms + " (" + service.detail + "); " + page_fails,
                        check_network, with_tls("unknown"));
    }
    const auto status = std::to_string(service.status);
    // From here on the service has answered, so the headers mean something. The value is stored
    // before the status tests, so redirects and error answers carry it as well.
    facts["startup_page_may_read"] = service.allows_startup_page;
    // Redirects are picked out before the wider test below, which would catch them too. A 302 thus
    // points the user to a proxy or a network sign-in page, while a 503 goes on to the "not ready"
    // finding and its advice to wait.
    if (service.status >= 300 && service.status < 400)
        return line("service", Status::Problem,
                    service.url + " answered " + status + " in " + ms + " (TLS verified): a redirect, which the startup "
                                                                       "page does not follow; " + page_fails,
                    "a proxy or a network sign-in page may be in the way: sign in to the network or check the proxy",
                    with_tls("verified"));
    if (service.status < 200 || service.status >= 300)
        return line("service", Status::Problem,
                    service.url + " answered " + status + " in " + ms + " (TLS verified): the service is not ready; " +
                        page_fails,
                    "wait a few minutes and press the retry button; if it stays so, the service has an outage",
                    with_tls("verified"));
    // A success status alone is not enough: the startup page runs under its own origin, and a
    // browser engine hides a cross-origin answer from it unless the service allows that origin. A
    // 200 without the header therefore looks like a failed load in the window and is reported as a
    // problem.
    if (!service.allows_startup_page)
        return line("service", Status::Problem,
                    service.url + " answered " + status + " in " + ms + " (TLS verified) but without "
                    "Access-Control-Allow-Origin for " + startup_page_origin() +
                        ", so the startup page may not read it; " + page_fails,
                    "the service (or a proxy rewriting its answers) must let " + startup_page_origin() +
                        " read the readiness probe",
                    with_tls("verified"));
    return line("service", Status::Ok, service.url + " answered " + status + " in " + ms + "; TLS verified", {},
                with_tls("verified"));
}

Line install_tools_line(const BuildAnswer& build, const std::optional<platform::InstallToolsAnswer>& tools) {
    // The build's setting is tested before the tools, so a build that never installs updates gets
    // a note and no complaint about missing programs.
    if (build.self_update != UpdateState::Enabled)
        return line("update-install", Status::Note, "not needed: self-update is off", {}, {{"needed", false}});
    if (!tools) return not_applicable("update-install");
    nlohmann::json facts = {{"needed", true}};
    std::vector<std::string> present;
    std::vector<std::string> missing;
    for (const auto& tool : tools->tools) {
        // Indexing creates the inner object at the first tool, so with an empty tool list the
        // facts have no "tools" key at all. Each tool also goes into one of two lists: one feeds
        // the problem text, the other the final Ok text.
        facts["tools"][tool.path] = tool.present;
        (tool.present ? present : missing).push_back(tool.path);
    }
    // A missing tool stops an installation whatever the package kind, so it is reported ahead of
    // the checks for one kind. Those do not run in that case, and their facts are left out.
    if (!missing.empty())
        return line("update-install", Status::Problem,
                    "installing a release needs " + joined(missing) + ", which " +
                        (missing.size() == 1 ? "is" : "are") + " missing, so updates are downloaded but never installed",
                    "install " + joined(missing, " and ") + " with the system's package manager", std::move(facts));
    switch (build.package_kind) {
        case platform::PackageKind::Deb:
            facts["from_package"] = tools->from_package ? nlohmann::json(*tools->from_package) : nlohmann::json(nullptr);
            // Only a definite false is a problem. An empty answer means the owner of the program
            // is not known; it goes into the facts as null and the check continues to Ok.
            if (tools->from_package && !*tools->from_package)
                return line("update-install", Status::Problem,
                            "this program is not the one the " + build.package_name +
                                " package installed, so an installed release would not replace it",
                            "start the program the package installed", std::move(facts));
            break;
        case platform::PackageKind::AppImage:
            facts["appimage"] = tools->appimage ? nlohmann::json(*tools->appimage) : nlohmann::json(nullptr);
            // The path has to be tested before the writable flag, because the next message
            // dereferences it.
            if (!tools->appimage)
                return line("update-install", Status::Problem,
                            "this build updates an AppImage, but the program does not run as one",
                            "start the AppImage file itself", std::move(facts));
            // The folder matters here and not just the file, because the update puts a new image
            // in the old one's place.
            if (!tools->appimage_writable)
                return line("update-install", Status::Problem,
                            "the folder of " + *tools->appimage + " cannot be written, so a new image cannot replace it",
                            "move the AppImage to a folder of your own", std::move(facts));
            break;
        case platform::PackageKind::NsisInstaller:
        case platform::PackageKind::WindowsInstaller:
        case platform::PackageKind::ZipArchive:
            break;  // the installer itself is the download: nothing else is needed
    }
    // Reached when no requirement failed. The list of present tools may be empty, and the sentence
    // then says that nothing more is needed instead of ending after a bare "present:".
    return line("update-install", Status::Ok,
                present.empty() ? "nothing more is needed" : "present: " + joined(present), {}, std::move(facts));
}

std::string_view status_name(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Note:
            return "note";
        case Status::Problem:
            return "problem";
    }
    return "note";
}

// Notes are left out of the count, so a report with only Ok and Note lines ends in "no problems
// found". Both renderers use this function, which keeps their totals the same.
std::size_t problems(const std::vector<Line>& lines) {
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [](const Line& l) { return l.status == Status::Problem; }));
}

// HTTP header names are case-insensitive, so "Access-Control-Allow-Origin" has to match the
// lower-case name asked for. Folding only A to Z keeps the result independent of the process's
// locale, and ranges::equal also rejects names of different lengths, so a mere prefix does not
// match.
bool is_header_named(const http::Header& header, std::string_view name) {
    return std::ranges::equal(header.name, name, [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

}  // namespace

// The order of this list is the order of the report, since both renderers walk it from front to
// back. Each check gets only the answers it needs and none reads another's line, so a failing
// check does not suppress those after it.
std::vector<Line> report(const Answers& answers) {
    const auto& build = answers.build;
    return {
        version_line(build, answers.installed_copy),
        self_update_line(build),
        display_line(answers.display),
        drawing_line(answers.drawing),
        web_engine_line(answers.web_engine, answers.words),
        scheme_line(answers.scheme, build.identifier, answers.words),
        running_copy_line(answers.running_copy, build.identifier, answers.words),
        notifications_line(answers.notifications),
        service_line(answers.service, build.service_origin),
        install_tools_line(build, answers.install_tools),
    };
}

std::string render_text(const BuildAnswer& build, const std::vector<Line>& lines) {
    std::string out = build.product + " " + build.version + " diagnostics\n";
    std::size_t width = 0;
    // The longest check name sets the column. It must be taken over the same lines that are
    // printed below, because the padding is an unsigned subtraction from it that relies on no name
    // being longer.
    for (const auto& l : lines) width = std::max(width, l.check.size());
    for (const auto& l : lines) {
        std::string status(status_name(l.status));
        // Only problems are put in capitals, to stand out in the column. The plain offset works
        // because the word "problem" consists of lower-case letters; a status name with another
        // character would need a different conversion.
        if (l.status == Status::Problem) std::ranges::transform(status, status.begin(), [](char c) {
            return static_cast<char>(c - 'a' + 'A');
        });
        // Pads the status to a fixed column. The longest name, "problem", has 7 characters, so 8
        // leaves one space after it; a longer name would be cut off here.
        status.resize(8, ' ');
        // With "update-install" as the longest name the width is 14. The row for "service" then
        // gets 14 - 7 + 2 = 9 spaces, and its text starts at column 8 + 14 + 2 = 24, the same
        // indent the fix row below uses.
        out += status + l.check + std::string(width - l.check.size() + 2, ' ') + l.text + "\n";
        if (!l.fix.empty()) out += std::string(8 + width + 2, ' ') + "to fix: " + l.fix + "\n";
    }
    const auto found = problems(lines);
    out += found == 0 ? std::string("no problems found\n")
                      : std::to_string(found) + (found == 1 ? " problem" : " problems") + " found\n";
    return out;
}

// Carries the same findings as the text form, plus the facts that form leaves out. Every entry has
// the same keys: a line without advice gets a null fix instead of a missing key, so a reader need
// not test whether it exists.
nlohmann::json render_json(const BuildAnswer& build, const std::vector<Line>& lines) {
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& l : lines) {
        nlohmann::json entry = {{"check", l.check}, {"status", status_name(l.status)}, {"text", l.text}};
        entry["fix"] = l.fix.empty() ? nlohmann::json(nullptr) : nlohmann::json(l.fix);
        entry["facts"] = l.facts;
        checks.push_back(std::move(entry));
    }
    return {{"product", build.product},
            {"version", build.version},
            {"problems", problems(lines)},
            {"checks", std::move(checks)}};
}

// Returns a single line for the log only when sign-in links would not come back to this program.
// An empty answer means the check does not apply and stays silent, as does a handler that passes
// all three tests; the messages then follow the same order as scheme_line().
std::optional<std::string> startup_warning(const std::optional<platform::SchemeAnswer>& scheme,
                                           std::string_view identifier) {
    if (!scheme || (scheme->found && scheme->is_this_program && scheme->passes_url)) return std::nullopt;
    const std::string links = std::string(identifier) + ": links";
    const std::string more = " (quorvane-shell --diagnose tells more)";
    if (!scheme->found) return "[deep-link] no program is registered for " + links + ": sign-in cannot return" + more;
    if (!scheme->is_this_program)
        return "[deep-link] " + links + " open " + scheme->entry + ", not this program: sign-in cannot return here" +
               more;
    return "[deep-link] " + scheme->entry + " starts this program without the link: sign-in cannot return" + more;
}

// Asks the readiness address the way the startup page would, with that page's Origin, so that the
// service's cross-origin answer can be judged as well as its status. A failure is not passed on as
// an error: it becomes an outcome in the returned answer, which service_line() explains.
ServiceAnswer probe_service(http::Transport& transport, std::string_view service_origin, std::stop_token stop) {
    ServiceAnswer answer;
    answer.url = std::string(service_origin) + std::string(k_readiness_path);
    const std::string origin = startup_page_origin();
    // HEAD suffices because only the status and the headers are examined. The no-store header asks
    // caches on the way not to serve or keep an answer, so the result reflects the service as it
    // is now.
    const http::Request request{
        .url = answer.url,
        .headers = {{"Origin", origin}, {"Cache-Control", "no-store"}},
        .timeout = k_probe_timeout,
        .method = http::Method::Head,
    };
    // A steady clock is used so that a change of the system time during the request cannot distort
    // the duration. It is read again right after the call, before any branch, so failed requests
    // have an elapsed time too.
    const auto started = std::chrono::steady_clock::now();
    auto sent = transport.get(request, {}, std::move(stop));
    answer.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!sent) {
        const auto& error = sent.error();
        answer.detail = error.text;
        // The kind of error is sorted first, and the cause is consulted only for a failed
        // transfer. Timeouts, refused non-HTTPS addresses and stopped requests return here, so the
        // cause switch below never overrides their outcome.
        switch (error.kind) {
            case http::Error::Kind::Timeout:
                answer.outcome = ServiceAnswer::Outcome::Timeout;
                return answer;
            case http::Error::Kind::NotHttps:
            case http::Error::Kind::Stopped:
                answer.outcome = ServiceAnswer::Outcome::OtherFailure;
                return answer;
            case http::Error::Kind::Transfer:
                break;
        }
        switch (error.cause) {
            case http::Error::Cause::NameResolution:
                answer.outcome = ServiceAnswer::Outcome::NameResolution;
                break;
            case http::Error::Cause::Connection:
                answer.outcome = ServiceAnswer::Outcome::Connection;
                break;
            case http::Error::Cause::TlsVerification:
                answer.outcome = ServiceAnswer::Outcome::TlsVerification;
                break;
            case http::Error::Cause::Tls:
                answer.outcome = ServiceAnswer::Outcome::Tls;
                break;
            case http::Error::Cause::Other:
                answer.outcome = ServiceAnswer::Outcome::OtherFailure;
                break;
        }
        return answer;
    }
    answer.outcome = ServiceAnswer::Outcome::Answered;
    answer.status = sent->status;
    // A CORS response the startup page may read: its origin, or any origin, allowed.
    answer.allows_startup_page = std::ranges::any_of(sent->headers, [&](const http::Header& header) {
        // Either the wildcard or exactly the origin that was sent counts. The value is compared
        // character by character, unlike the header's name, and one matching header is enough if
        // there are several.
        return is_header_named(header, "access-control-allow-origin") && (header.value == "*" || header.value == origin);
    });
    return answer;
}

// The result has three forms: empty means this is an ordinary start, an error means diagnosis was
// asked for with arguments that do not fit, and a value means run it. "--json" without
// "--diagnose" gives the empty form, so its handling is left to the ordinary start.
std::optional<std::expected<Request, UsageError>> requested(const std::vector<std::string>& args) {
    // The first argument is the program's own name and is skipped. An empty list adds 0 instead of
    // 1, which keeps the iterator from going past the end.
    const bool asked = std::ranges::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--diagnose") != args.end();
    if (!asked) return std::nullopt;
    Request request;
    bool seen_diagnose = false;
    bool seen_json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Each option is accepted once, in either order. A repeated one fails its seen test and
        // falls through to the usage error: "--diagnose --json --json" is rejected at the second
        // "--json", and so is any other argument given with "--diagnose".
        if (args[i] == "--diagnose" && !seen_diagnose) {
            seen_diagnose = true;
        } else if (args[i] == "--json" && !seen_json) {
            seen_json = true;
            request.form = Form::Json;
        } else {
            return std::unexpected(UsageError{"unexpected argument '" + args[i] +
                                              "'; usage: quorvane-shell --diagnose [--json]"});
        }
    }
    return request;
}

}  // namespace quorvane::diagnose

#pragma once
// The diagnostics report (`quorvane-shell --diagnose`): the rules that turn what the build, the
// desktop and the service answer into plain lines, each saying what is wrong and what to do.
// The rules are pure functions of the answers; the desktop's answers come from the platform's
// DesktopProbe, the service's from probe_service, and diagnose_run.cpp puts them together.

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_updates/updates.hpp"
#include "http/client.hpp"
#include "platform/app.hpp"
#include "platform/diagnostics.hpp"
#include "platform/facilities.hpp"

namespace quorvane::diagnose {

// What this build is.
struct BuildAnswer {
    std::string product;       // "Quorvane"
    std::string version;       // "1.3.3"
    std::string package_name;  // "quorvane-shell"
    platform::PackageKind package_kind = platform::PackageKind::Deb;
    std::string identifier;      // application identifier, URL scheme and bus name
    std::string service_origin;  // "https://quorvane.com"
    desktop_updates::UpdateSetting::State self_update = desktop_updates::UpdateSetting::State::NoKey;
};

// The readiness probe as the startup page sends it, and what came of it.
struct ServiceAnswer {
    enum class Outcome {
        Answered,  // a response arrived; `status` says which
        NameResolution,
        Connection,
        TlsVerification,
        Tls,
        Timeout,
        OtherFailure,
    };
    std::string url;  // the probe's URL
    Outcome outcome = Outcome::OtherFailure;
    long status = 0;
    std::chrono::milliseconds elapsed{0};
    bool allows_startup_page = false;  // the answer lets the startup page's origin read it
    std::string detail;                // the HTTP client's own description of a failure
};

struct Answers {
    BuildAnswer build;
    std::optional<platform::DisplayAnswer> display;
    std::optional<platform::DrawingAnswer> drawing;
    platform::WebEngineAnswer web_engine;
    std::optional<platform::SchemeAnswer> scheme;
    platform::RunningCopyAnswer running_copy;
    std::optional<platform::NotificationServerAnswer> notifications;
    ServiceAnswer service;
    std::optional<platform::InstallToolsAnswer> install_tools;  // asked only with self-update on
    std::optional<bool> installed_copy;  // this program is the one its installer put in place
    platform::ReportWords words;
};

enum class Status { Ok, Note, Problem };

// One line of the report: a check, how it stands, what was found and, for a problem, what to
// do about it; `facts` holds the answers behind it for support tools.
struct Line {
    std::string check;
    Status status = Status::Ok;
    std::string text;
    std::string fix;
    nlohmann::json facts = nlohmann::json::object();
};

// The report's lines, one per check, in a fixed order.
[[nodiscard]] std::vector<Line> report(const Answers& answers);

[[nodiscard]] std::string render_text(const BuildAnswer& build, const std::vector<Line>& lines);
// The same as one JSON object: {"product", "version", "problems", "checks": [...]}.
[[nodiscard]] nlohmann::json render_json(const BuildAnswer& build, const std::vector<Line>& lines);

// The one line start-up writes to standard error when links of the scheme would not reach this
// program; nothing when they would, or when the system has no such registration.
[[nodiscard]] std::optional<std::string> startup_warning(const std::optional<platform::SchemeAnswer>& scheme,
                                                         std::string_view identifier);

// The startup page's readiness probe, sent as it sends it: HEAD, from the startup page's origin,
// within its 8 s.
inline constexpr std::chrono::milliseconds k_probe_timeout{8000};
[[nodiscard]] ServiceAnswer probe_service(http::Transport& transport, std::string_view service_origin,
                                          std::stop_token stop = {});

// What the command line asks for: the report, in which form; nothing for a normal start.
enum class Form { Text, Json };
struct Request {
    Form form = Form::Text;
};
struct UsageError {
    std::string message;
};
[[nodiscard]] std::optional<std::expected<Request, UsageError>> requested(const std::vector<std::string>& args);

// --- gathering the answers and printing the report (diagnose_run.cpp) ----------------------

// This build, from its compiled-in configuration.
[[nodiscard]] BuildAnswer this_build();

// Every answer: the desktop's from `probe`, the service's over `transport`.
[[nodiscard]] Answers gather(const BuildAnswer& build, platform::DesktopProbe& probe, http::Transport& transport);

// `--diagnose [--json]`: prints the report on `out` and returns 0; a usage error goes to `err`
// with status 2.
[[nodiscard]] int run(const std::expected<Request, UsageError>& request, platform::DesktopProbe& probe,
                      std::ostream& out, std::ostream& err);

// The start-up check: in the background, writes startup_warning's line to standard error.
void check_at_startup(platform::AppHandle& app, std::shared_ptr<platform::DesktopProbe> probe);

}  // namespace quorvane::diagnose

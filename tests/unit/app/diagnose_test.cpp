// The diagnostics report's rules: a table of what the build, the desktop and the service
// answer, and the line each answer gives; the text and JSON forms; the start-up line; the
// readiness probe as sent; and the command line that asks for the report.

#include "app/diagnose.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::diagnose {
namespace {

using platform::DisplayAnswer;
using platform::DrawingAnswer;
using platform::NotificationServerAnswer;
using platform::RunningCopyAnswer;
using UpdateState = desktop_updates::UpdateSetting::State;

// Everything as it should be: a packaged build on a Wayland desktop with a GPU.
Answers healthy() {
    // One answer per check, chosen so that the whole report comes out Ok. Tests take a fresh copy
    // and change what they need, so a line that is not Ok can be traced to that change. The words
    // field and installed_copy are left at their defaults here.
    Answers a;
    a.build = {.product = "Quorvane",
               .version = "1.3.3",
               .package_name = "quorvane-shell",
               .package_kind = platform::PackageKind::Deb,
               .identifier = "com.quorvane.app",
               .service_origin = "https://quorvane.com",
               .self_update = UpdateState::Enabled};
    // The display and the scheme are optional answers: a test resets them to stand for a system
    // where the question does not arise, and the report then gives a Note that the check does not
    // apply.
    a.display = DisplayAnswer{.kind = DisplayAnswer::Kind::Wayland, .name = "wayland-0"};
    a.drawing = DrawingAnswer{.reason = DrawingAnswer::Reason::RenderNode, .detail = "/dev/dri/renderD128", .overrides = {}};
    a.web_engine = {.version = "WebKitGTK 2.50.6 (GTK 3.24.38)", .problem = {}};
    // passes_url is an answer of its own, not read out of the command. The case "entry without %u"
    // clears only this flag, leaves %u in the command, and still expects a Problem.
    a.scheme = platform::SchemeAnswer{.found = true,
                                      .entry = "com.quorvane.app.desktop",
                                      .name = "Quorvane",
                                      .command = "/usr/bin/quorvane-shell %u",
                                      .is_this_program = true,
                                      .passes_url = true,
                                      .this_program = "/usr/bin/quorvane-shell",
                                      .make_default = "xdg-mime default com.quorvane.app.desktop x-scheme-handler/com.quorvane.app"};
    a.running_copy = {.state = RunningCopyAnswer::State::NotRunning, .pid = std::nullopt};
    // Two parts of this answer can spoil the line: without "actions" it becomes a Problem, and a
    // protocol below 1.2 makes it a Note about activation tokens.
    a.notifications = NotificationServerAnswer{.state = NotificationServerAnswer::State::Running,
                                               .name = "gnome-shell",
                                               .vendor = "GNOME",
                                               .version = "46.0",
                                               .spec_version = "1.2",
                                               .capabilities = {"actions", "body", "persistence"}};
    // The 204 and the 42 ms come back word for word in the service line and in the JSON facts, so
    // changing them here breaks those expectations too.
    a.service = {.url = "https://quorvane.com/api/health/ready",
                 .outcome = ServiceAnswer::Outcome::Answered,
                 .status = 204,
                 .elapsed = std::chrono::milliseconds(42),
                 .allows_startup_page = true,
                 .detail = {}};
    // The order of the tools matters: cases below clear tools[1] for pkexec and tools[3] for
    // dpkg-deb by position. A tool put in front of them would make those cases remove the wrong
    // one.
    a.install_tools = platform::InstallToolsAnswer{
        .tools = {{"/bin/sh", true}, {"/usr/bin/pkexec", true}, {"/usr/bin/apt-get", true}, {"/usr/bin/dpkg-deb", true}},
        .from_package = true,
        .appimage = std::nullopt,
        .appimage_writable = false};
    return a;
}

// The words of a system without packages or a session bus.
platform::ReportWords windows_words() {
    // These phrases are set into the middle of report sentences, so they carry no capital and no
    // full stop. The Windows cases below check the finished sentences, for instance "install "
    // followed by installed_by.
    return {.installed_by = "the program with its installer",
            .name_held = "in this session, as a named mutex",
            .web_engine_fix = "install the Microsoft Edge WebView2 Runtime"};
}

// Gives the first line of that check as a reference into the caller's vector, so the vector must
// outlive the result. Callers keep the report in a named variable for this reason.
const Line& find(const std::vector<Line>& lines, const std::string& check) {
    for (const auto& l : lines)
        if (l.check == check) return l;
    // Static, because the function returns a reference and a plain local would be gone by the time
    // the caller reads it.
    static const Line missing{"(missing)", Status::Note, "", "", {}};
    // ADD_FAILURE marks the test as failed but lets it go on, so the caller still gets a line with
    // empty text and its own expectations report as well.
    ADD_FAILURE() << "no line for " << check;
    return missing;
}

// Holds the baseline the other tests build on: if the healthy answers gave a Note or a Problem,
// the check in the table test that the other lines stay Ok would fail for reasons unrelated to its
// case.
TEST(Diagnose, AHealthyDesktopGivesNoProblem) {
    const auto lines = report(healthy());
    std::vector<std::string> checks;
    for (const auto& l : lines) {
        checks.push_back(l.check);
        EXPECT_EQ(l.status, Status::Ok) << l.check << ": " << l.text;
        EXPECT_EQ(l.fix, "") << l.check;
    }
    // Compares the order as well as the names. The JSON test reads entries by position, counting
    // from 0: running-copy is 6, notifications 7 and service 8.
    EXPECT_EQ(checks, (std::vector<std::string>{"version", "self-update", "desktop", "drawing", "web-engine",
                                                 "url-scheme", "running-copy", "notifications", "service",
                                                 "update-install"}));
    // Whole sentences are compared here, while the table below looks only for parts of them. A
    // change of wording or punctuation in these two lines shows up at this point.
    EXPECT_EQ(find(lines, "service").text, "https://quorvane.com/api/health/ready answered 204 in 42 ms; TLS verified");
    EXPECT_EQ(find(lines, "url-scheme").text, "com.quorvane.app: links open this program (com.quorvane.app.desktop)");
}

// Each case changes one answer and names the line it must give: its status, words its text
// must hold, and words of its fix (empty: no fix at all).
struct Case {
    // Shown when the case fails, but also read by the test: a name that starts with "Windows"
    // turns on the search for Linux words in the line.
    const char* name;
    // Gets a fresh healthy set of answers, so no case sees the changes of an earlier one and their
    // order does not matter.
    std::function<void(Answers&)> change;
    const char* check;
    Status status;
    // Each entry must occur somewhere in the text; the order and the words between them are not
    // checked.
    std::vector<std::string> text;
    // For an Ok or a Note the fix must be empty. A Problem must have a fix even when this list is
    // empty, as in "two tools missing"; the list then just asks for no particular words.
    std::vector<std::string> fix;
};

// Runs the table: each case changes the healthy answers, builds a full report, checks the named
// line closely and then checks that the change did not spill over into unrelated lines.
TEST(Diagnose, EachAnswerGivesItsLine) {
    using Outcome = ServiceAnswer::Outcome;
    using NState = NotificationServerAnswer::State;
    // The first match by name is what gets tested, so the check of a case must be spelled exactly
    // as the report spells it; a misspelt one fails with "no line for".
    const std::vector<Case> cases = {
        // The build.
        {"no update key", [](Answers& a) { a.build.self_update = UpdateState::NoKey; }, "self-update", Status::Note,
         {"off", "no update public key", "package updates"}, {}},
        {"no update key, AppImage", [](Answers& a) {
             // Without an update key the advice depends on how the program was packaged: the
             // Debian build of the case above points to package updates, an AppImage to a download
             // by hand.
             a.build.self_update = UpdateState::NoKey;
             a.build.package_kind = platform::PackageKind::AppImage;
         }, "self-update", Status::Note, {"downloaded by hand"}, {}},
        {"unsafe update setting", [](Answers& a) { a.build.self_update = UpdateState::Unsafe; }, "self-update",
         Status::Problem, {"refuses to run"}, {"default update setting"}},
        // The desktop.
        {"X11", [](Answers& a) { a.display = DisplayAnswer{.kind = DisplayAnswer::Kind::X11, .name = ":1"}; },
         "desktop", Status::Ok, {"X11 (:1)"}, {}},
        {"no display", [](Answers& a) { a.display = DisplayAnswer{.kind = DisplayAnswer::Kind::None, .name = {}}; },
         "desktop", Status::Problem, {"no display"}, {"desktop session"}},
        {"no display question on this system", [](Answers& a) { a.display.reset(); }, "desktop", Status::Note,
         {"does not apply"}, {}},
        {"software asked for", [](Answers& a) {
             // The detail is quoted as the cause, so it holds the variable together with its
             // value. Software rendering that was asked for is a Note, not a Problem.
             a.drawing = DrawingAnswer{.reason = DrawingAnswer::Reason::SoftwareRequested,
                                       .detail = "LIBGL_ALWAYS_SOFTWARE=1", .overrides = {}};
         }, "drawing", Status::Note, {"LIBGL_ALWAYS_SOFTWARE=1 asks for software rendering", "policy: never"}, {}},
        {"no render node", [](Answers& a) {
             // Here the detail is the folder that was searched, while for a found render node it
             // is the node's own path.
             a.drawing = DrawingAnswer{.reason = DrawingAnswer::Reason::NoRenderNode, .detail = "/dev/dri", .overrides = {}};
         }, "drawing", Status::Note, {"no GPU render node in /dev/dri", "without GL"}, {}},
        {"the engine's own switch", [](Answers& a) { a.drawing->overrides = {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}; },
         "drawing", Status::Ok, {"GPU (/dev/dri/renderD128)", "set in the environment: WEBKIT_DISABLE_COMPOSITING_MODE=1"},
         {}},
        {"no web engine", [](Answers& a) { a.web_engine = {.version = std::nullopt, .problem = "the web view module is missing"}; },
         "web-engine", Status::Problem, {"cannot be loaded: the web view module is missing"}, {"reinstall"}},
        // The URL scheme.
        {"scheme of another program", [](Answers& a) {
             // The text quotes the name, the entry and the command of the other program, so all
             // three change along with is_this_program. The fix is the make_default command left
             // from the healthy answers.
             a.scheme->entry = "other.desktop";
             a.scheme->name = "Other";
             a.scheme->command = "/opt/other/bin/other %u";
             a.scheme->is_this_program = false;
         }, "url-scheme", Status::Problem,
         {"com.quorvane.app: links open Other (other.desktop), which runs /opt/other/bin/other %u",
          "not this program (/usr/bin/quorvane-shell)", "returns there"},
         {"xdg-mime default com.quorvane.app.desktop x-scheme-handler/com.quorvane.app"}},
        {"scheme of nobody", [](Answers& a) { a.scheme->found = false; }, "url-scheme", Status::Problem,
         {"no program is registered for com.quorvane.app: links"}, {"install the program's package", "xdg-mime"}},
        {"entry without %u", [](Answers& a) { a.scheme->passes_url = false; }, "url-scheme", Status::Problem,
         {"without handing it the link"}, {"reinstall"}},
        {"no scheme question on this system", [](Answers& a) { a.scheme.reset(); }, "url-scheme", Status::Note,
         {"does not apply"}, {}},
        // A running copy.
        {"running copy", [](Answers& a) { a.running_copy = {.state = RunningCopyAnswer::State::Running, .pid = 4242}; },
         "running-copy", Status::Ok, {"process 4242 owns com.quorvane.app", "left as it is"}, {}},
        {"no session bus", [](Answers& a) { a.running_copy = {.state = RunningCopyAnswer::State::NoBus, .pid = std::nullopt}; },
         "running-copy", Status::Problem, {"no session bus", "every launch opens a window of its own"},
         {"session bus"}},
        // A Windows build, in the words of its system.
        {"Windows: installed copy", [](Answers& a) {
             // The NSIS kind alone does not settle the version text: installed_copy chooses
             // between a copy the installer made and one run from an unpacked folder.
             a.build.package_kind = platform::PackageKind::NsisInstaller;
             a.installed_copy = true;
         }, "version", Status::Ok, {"a Windows build installed with its NSIS installer"}, {}},
        {"Windows: run from an unpacked folder", [](Answers& a) {
             a.build.package_kind = platform::PackageKind::NsisInstaller;
             // Running from an unpacked folder is only told in the text; the status stays Ok and
             // no fix is given.
             a.installed_copy = false;
         }, "version", Status::Ok, {"run from a folder the installer did not make"}, {}},
        {"Windows: no runtime", [](Answers& a) {
             // The problem text comes from the web engine's answer, but the fix comes from
             // web_engine_fix in the words. With the default words the same failure advises a
             // reinstall, as "no web engine" shows.
             a.words = windows_words();
             a.web_engine = {.version = std::nullopt, .problem = "the Microsoft Edge WebView2 Runtime is not installed"};
         }, "web-engine", Status::Problem, {"cannot be loaded: the Microsoft Edge WebView2 Runtime is not installed"},
         {"install the Microsoft Edge WebView2 Runtime"}},
        {"Windows: scheme of nobody", [](Answers& a) {
             // The expected fix is put together from two answers: "install " and installed_by,
             // then "or make this program the handler: " and make_default. That is why
             // make_default is replaced too; the healthy one is an xdg-mime command.
             a.words = windows_words();
             a.scheme->found = false;
             a.scheme->make_default = "run the installer again";
         }, "url-scheme", Status::Problem, {"no program is registered"},
         {"install the program with its installer, or make this program the handler: run the installer again"}},
        {"Windows: running copy", [](Answers& a) {
             a.words = windows_words();
             // Without a process number the sentence starts with "a process" instead of "process
             // 4242", and name_held supplies its end, "in this session, as a named mutex".
             a.running_copy = {.state = RunningCopyAnswer::State::Running, .pid = std::nullopt};
         }, "running-copy", Status::Ok, {"a process owns com.quorvane.app in this session, as a named mutex"}, {}},
        // The notification server.
        {"no notification server", [](Answers& a) { a.notifications->state = NState::Absent; }, "notifications",
         Status::Problem, {"no notification server", "cannot show"}, {"notification service"}},
        {"a server the bus would start", [](Answers& a) { a.notifications->state = NState::Activatable; },
         "notifications", Status::Note, {"starts one for the first notification"}, {}},
        {"a server that does not answer", [](Answers& a) { a.notifications->state = NState::NoAnswer; },
         "notifications", Status::Problem, {"does not answer"}, {"restart"}},
        {"notifications without a bus", [](Answers& a) { a.notifications->state = NState::NoBus; }, "notifications",
         Status::Problem, {"no session bus"}, {"session bus"}},
        {"a server without actions", [](Answers& a) { a.notifications->capabilities = {"body"}; }, "notifications",
         Status::Problem, {"gnome-shell 46.0 (GNOME), protocol 1.2", "no actions", "cannot bring the dashboard back"},
         {"with actions"}},
        {"a server of protocol 1.1", [](Answers& a) { a.notifications->spec_version = "1.1"; }, "notifications",
         Status::Note, {"no activation tokens"}, {}},
        {"a server of protocol 2.0", [](Answers& a) { a.notifications->spec_version = "2.0"; }, "notifications",
         Status::Ok, {"actions and activation tokens"}, {}},
        // The service.
        {"service down", [](Answers& a) {
             // The status is still the healthy 204 in this and the other failure cases, so the
             // report must go by the outcome and take the status into account only when the
             // service answered. The elapsed time gives "after 3 ms".
             a.service.outcome = Outcome::Connection;
             a.service.elapsed = std::chrono::milliseconds(3);
         }, "service", Status::Problem,
         {"no connection could be made", "after 3 ms", "TLS not reached", "\"Could not load Quorvane\""},
         {"network connection", "https://quorvane.com"}},
        {"unknown host", [](Answers& a) { a.service.outcome = Outcome::NameResolution; }, "service", Status::Problem,
         {"does not resolve"}, {"DNS"}},
        {"untrusted certificate", [](Answers& a) {
             // The transport's own message is repeated in the text, so the reader learns which
             // part of the certificate check failed.
             a.service.outcome = Outcome::TlsVerification;
             a.service.detail = "SSL certificate problem: unable to get local issuer certificate";
         }, "service", Status::Problem, {"TLS verification failed", "unable to get local issuer certificate"},
         {"date and time", "trust store"}},
        {"handshake failure", [](Answers& a) { a.service.outcome = Outcome::Tls; }, "service", Status::Problem,
         {"TLS handshake failed"}, {"network connection"}},
        {"no answer in time", [](Answers& a) { a.service.outcome = Outcome::Timeout; }, "service", Status::Problem,
         {"no answer within 8 s"}, {"network connection"}},
        {"not ready", [](Answers& a) { a.service.status = 503; }, "service", Status::Problem,
         {"answered 503", "TLS verified", "not ready"}, {"retry button"}},
        {"a redirect", [](Answers& a) { a.service.status = 302; }, "service", Status::Problem,
         {"answered 302", "a redirect"}, {"proxy"}},
        {"no CORS answer", [](Answers& a) { a.service.allows_startup_page = false; }, "service", Status::Problem,
         {"answered 204", "without Access-Control-Allow-Origin for quorvane://localhost"}, {"quorvane://localhost"}},
        // What installing a release needs.
        {"self-update off needs nothing", [](Answers& a) { a.build.self_update = UpdateState::NoKey; },
         "update-install", Status::Note, {"not needed"}, {}},
        {"no pkexec", [](Answers& a) { a.install_tools->tools[1].present = false; }, "update-install", Status::Problem,
         {"needs /usr/bin/pkexec, which is missing"}, {"install /usr/bin/pkexec"}},
        {"two tools missing", [](Answers& a) {
             // Two gaps are joined with a comma and take the plural, "which are missing"; the
             // single gap of the case before reads "which is missing".
             a.install_tools->tools[1].present = false;
             a.install_tools->tools[3].present = false;
         }, "update-install", Status::Problem, {"/usr/bin/pkexec, /usr/bin/dpkg-deb, which are missing"}, {}},
        {"not the packaged program", [](Answers& a) { a.install_tools->from_package = false; }, "update-install",
         Status::Problem, {"not the one the quorvane-shell package installed"}, {"package installed"}},
        {"AppImage build not run as one", [](Answers& a) {
             // An empty answer has no AppImage path, which means the program was built as an
             // AppImage but was not started from one, so there is no file to replace.
             a.build.package_kind = platform::PackageKind::AppImage;
             a.install_tools = platform::InstallToolsAnswer{};
         }, "update-install", Status::Problem, {"does not run as one"}, {"AppImage file itself"}},
        {"AppImage in a folder of another", [](Answers& a) {
             // An AppImage build is judged by its path and whether that can be written. The tool
             // list stays empty and from_package unset, since neither counts for this kind.
             a.build.package_kind = platform::PackageKind::AppImage;
             a.install_tools = platform::InstallToolsAnswer{.tools = {}, .from_package = std::nullopt,
                                                            .appimage = "/opt/Quorvane.AppImage",
                                                            .appimage_writable = false};
         }, "update-install", Status::Problem, {"/opt/Quorvane.AppImage cannot be written"}, {"folder of your own"}},
        {"AppImage that can be replaced", [](Answers& a) {
             // Same answers as the case above but for the path and the writable flag. That the
             // line turns Ok with no tools listed shows that an AppImage needs none of them.
             a.build.package_kind = platform::PackageKind::AppImage;
             a.install_tools = platform::InstallToolsAnswer{.tools = {}, .from_package = std::nullopt,
                                                            .appimage = "/home/u/Quorvane.AppImage",
                                                            .appimage_writable = true};
         }, "update-install", Status::Ok, {"nothing more is needed"}, {}},
    };
    for (const auto& c : cases) {
        // The checks below are shared by the whole table, so without the trace a failure would not
        // tell which case it belongs to.
        SCOPED_TRACE(c.name);
        auto answers = healthy();
        c.change(answers);
        const auto lines = report(answers);
        // A reference into lines, which must therefore stay unchanged until the end of this pass.
        const auto& l = find(lines, c.check);
        EXPECT_EQ(l.status, c.status) << l.text;
        for (const auto& words : c.text) EXPECT_NE(l.text.find(words), std::string::npos) << l.text;
        // The fix follows from the status: a Problem always says what to do, and a Note or an Ok
        // never does.
        if (c.status == Status::Problem) {
            EXPECT_NE(l.fix, "") << "a problem says what to do";
        } else {
            EXPECT_EQ(l.fix, "");
        }
        for (const auto& words : c.fix) EXPECT_NE(l.fix.find(words), std::string::npos) << l.fix;
        // Looks only at the line the case names, in both its text and its fix.
        if (std::string_view(c.name).starts_with("Windows")) {
            // A plain search that minds upper and lower case and finds parts of words, so
            // "package" would also be found inside "packaged".
            for (const auto* linux_words : {"session bus", "package", "D-Bus"}) {
                EXPECT_EQ(l.text.find(linux_words), std::string::npos) << l.text;
                EXPECT_EQ(l.fix.find(linux_words), std::string::npos) << l.fix;
            }
        }
        // Every other line stays as it was.
        for (const auto& other : lines) {
            // These three depend on the build, which several lines share, so a case may rightly
            // change more than its own. Setting NoKey, for example, turns both self-update and
            // update-install into Notes.
            if (other.check == c.check || other.check == "self-update" || other.check == "update-install" ||
                other.check == "version")
                continue;
            // Shows that each answer is judged by itself: a missing session bus for the running
            // copy, for instance, leaves the notifications line Ok as long as its own answer says
            // Running.
            EXPECT_EQ(other.status, Status::Ok) << other.check << ": " << other.text;
        }
    }
}

// Mixes statuses on purpose: the missing key gives two Notes, self-update and update-install,
// while the absent notification server and the failed connection give two Problems.
TEST(Diagnose, TheTextFormHasOneLinePerCheckAndTheFixUnderIt) {
    auto answers = healthy();
    answers.build.self_update = UpdateState::NoKey;
    answers.notifications->state = NotificationServerAnswer::State::Absent;
    answers.service.outcome = ServiceAnswer::Outcome::Connection;
    const auto text = render_text(answers.build, report(answers));
    EXPECT_TRUE(text.starts_with("Quorvane 1.3.3 diagnostics\n")) << text;
    // The spaces are part of the expectation: the status fills 8 columns and the check name 16, so
    // the text starts at column 24. The fix line below is indented by the same 24.
    EXPECT_NE(text.find("\nok      version         Quorvane 1.3.3 (quorvane-shell), a Debian package build\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nnote    self-update     off"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPROBLEM notifications   no notification server"), std::string::npos) << text;
    EXPECT_NE(text.find("\n                        to fix: start the desktop's notification service"), std::string::npos)
        << text;
    // Counts Problems only. The two Notes of this report are left out, or the number would be 4.
    EXPECT_TRUE(text.ends_with("\n2 problems found\n")) << text;
    EXPECT_TRUE(render_text(healthy().build, report(healthy())).ends_with("\nno problems found\n"));
}

TEST(Diagnose, TheJsonFormHoldsTheSameLinesAndTheirFacts) {
    auto answers = healthy();
    // A running copy is Ok and adds a fact to look for; the 503 on the next line is the one
    // Problem, which gives the expected count of 1.
    answers.running_copy = {.state = RunningCopyAnswer::State::Running, .pid = 77};
    answers.service.status = 503;
    const auto lines = report(answers);
    const auto json = render_json(answers.build, lines);
    EXPECT_EQ(json["product"], "Quorvane");
    EXPECT_EQ(json["version"], "1.3.3");
    EXPECT_EQ(json["problems"], 1);
    // An assertion rather than an expectation, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(json["checks"].size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].check);
        EXPECT_EQ(json["checks"][i]["check"], lines[i].check);
        EXPECT_EQ(json["checks"][i]["text"], lines[i].text);
        // A line without a fix is written as null, not as an empty string, so a reader of the JSON
        // can test for its presence.
        EXPECT_EQ(json["checks"][i]["fix"].is_null(), lines[i].fix.empty());
    }
    // Position 8 is the service in the report's fixed order; 6 and 7 below are the running copy
    // and the notifications.
    const auto& service = json["checks"][8];
    EXPECT_EQ(service["status"], "problem");
    EXPECT_EQ(service["facts"]["status"], 503);
    EXPECT_EQ(service["facts"]["elapsed_ms"], 42);
    // TLS counts as verified although the service is not ready: an HTTP answer of 503 can only
    // arrive once the connection stands.
    EXPECT_EQ(service["facts"]["tls"], "verified");
    EXPECT_EQ(json["checks"][6]["facts"]["pid"], 77);
    EXPECT_EQ(json["checks"][7]["facts"]["capabilities"], nlohmann::json({"actions", "body", "persistence"}));
    // Names from the system that are not UTF-8 do not stop the report.
    answers.scheme->name = "Other \xff";
    // Needed to bring the name into the report, since the line about another program quotes it
    // while the healthy line does not.
    answers.scheme->is_this_program = false;
    // By default dump throws on a byte such as 0xff that is not UTF-8. The replace handler writes
    // a replacement character instead, and the macro covers building the report and the JSON as
    // well.
    EXPECT_NO_THROW((void)render_json(answers.build, report(answers))
                        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Unlike the report, the start-up check stays silent both when links arrive here and when the
// system has no such question; it returns a line only for the two states in which sign-in cannot
// come back.
TEST(Diagnose, StartUpWritesOneLineOnlyWhenLinksWouldNotReachThisProgram) {
    auto scheme = healthy().scheme;
    EXPECT_EQ(startup_warning(scheme, "com.quorvane.app"), std::nullopt);
    EXPECT_EQ(startup_warning(std::nullopt, "com.quorvane.app"), std::nullopt);
    scheme->is_this_program = false;
    scheme->entry = "other.desktop";
    // The warning names the entry, not the display name: the name is still "Quorvane" here and
    // would mislead.
    EXPECT_EQ(startup_warning(scheme, "com.quorvane.app"),
              "[deep-link] com.quorvane.app: links open other.desktop, not this program: sign-in cannot return here "
              "(quorvane-shell --diagnose tells more)");
    // is_this_program is still false at this point, so this also shows that a missing registration
    // is tested first; otherwise the line would still speak of other.desktop.
    scheme->found = false;
    EXPECT_EQ(startup_warning(scheme, "com.quorvane.app"),
              "[deep-link] no program is registered for com.quorvane.app: links: sign-in cannot return "
              "(quorvane-shell --diagnose tells more)");
}

// Answers one request with a head or an error, and keeps the request.
class OneAnswer final : public http::Transport {
public:
    explicit OneAnswer(std::expected<http::Head, http::Error> answer) : m_answer(std::move(answer)) {}
    // Leaves the handlers uncalled and the stop token unread, so the probe has to work from the
    // returned head or error alone.
    std::expected<http::Head, http::Error> get(const http::Request& request, const http::Handlers&,
                                               std::stop_token) override {
        // Keeps a copy, so a test can look at the request after the probe has returned.
        requests.push_back(request);
        return m_answer;
    }
    std::vector<http::Request> requests;

private:
    std::expected<http::Head, http::Error> m_answer;
};

// Checks both directions of a good probe: what goes out, which must match the request of the
// start-up page, and how the 204 that comes back is read.
TEST(Diagnose, TheReadinessProbeIsSentAsTheStartupPageSendsIt) {
    OneAnswer transport(http::Head{.status = 204, .content_length = std::nullopt,
                                   .headers = {{"access-control-allow-origin", "quorvane://localhost"}}});
    const auto answer = probe_service(transport, "https://quorvane.com");
    // Must stop the test on failure, since the next line takes the first request without looking.
    // It also shows that the probe does not try again.
    ASSERT_EQ(transport.requests.size(), 1u);
    const auto& sent = transport.requests[0];
    EXPECT_EQ(sent.url, "https://quorvane.com/api/health/ready");
    EXPECT_EQ(sent.method, http::Method::Head);
    // The same 8 seconds that the report names in "no answer within 8 s"; the two have to change
    // together.
    EXPECT_EQ(sent.timeout, std::chrono::milliseconds(8000));
    bool origin = false;
    // Goes through the whole list, so the place of the header does not matter, but its name and
    // value must match exactly.
    for (const auto& h : sent.headers) origin = origin || (h.name == "Origin" && h.value == "quorvane://localhost");
    EXPECT_TRUE(origin);
    EXPECT_EQ(answer.outcome, ServiceAnswer::Outcome::Answered);
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.allows_startup_page);
}

TEST(Diagnose, TheProbesAnswerIsReadAsTheStartupPageWouldReadIt) {
    using Outcome = ServiceAnswer::Outcome;
    using Kind = http::Error::Kind;
    using Cause = http::Error::Cause;
    struct Probe {
        const char* name;
        std::expected<http::Head, http::Error> answer;
        Outcome outcome;
        // Whether the page could read the answer: it needs an answer and a header that allows its
        // origin, so each failed request has false here.
        bool readable;
    };
    // The status is always 204, so the cases with a head differ by their headers alone.
    auto head = [](std::vector<http::Header> headers) {
        return http::Head{.status = 204, .content_length = std::nullopt, .headers = std::move(headers)};
    };
    const std::vector<Probe> probes = {
        {"any origin", head({{"Access-Control-Allow-Origin", "*"}}), Outcome::Answered, true},
        {"header name in another case", head({{"ACCESS-CONTROL-ALLOW-ORIGIN", "quorvane://localhost"}}),
         Outcome::Answered, true},
        {"another origin", head({{"Access-Control-Allow-Origin", "https://quorvane.com"}}), Outcome::Answered, false},
        {"no CORS header", head({}), Outcome::Answered, false},
        {"refused", std::unexpected(http::Error{Kind::Transfer, "refused", Cause::Connection}), Outcome::Connection,
         false},
        {"unknown host", std::unexpected(http::Error{Kind::Transfer, "x", Cause::NameResolution}),
         Outcome::NameResolution, false},
        {"untrusted", std::unexpected(http::Error{Kind::Transfer, "x", Cause::TlsVerification}),
         Outcome::TlsVerification, false},
        {"handshake", std::unexpected(http::Error{Kind::Transfer, "x", Cause::Tls}), Outcome::Tls, false},
        {"slow", std::unexpected(http::Error{Kind::Timeout, "x", Cause::Other}), Outcome::Timeout, false},
        {"other", std::unexpected(http::Error{Kind::Transfer, "reset", Cause::Other}), Outcome::OtherFailure, false},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        OneAnswer transport(p.answer);
        const auto answer = probe_service(transport, "https://quorvane.com");
        EXPECT_EQ(answer.outcome, p.outcome);
        EXPECT_EQ(answer.allows_startup_page, p.readable);
    }
}

// The result has three states: nothing when the report was not asked for, a form when it was, and
// an error when it was asked for with arguments that do not fit.
TEST(Diagnose, TheCommandLineAsksForTheReport) {
    using Args = std::vector<std::string>;
    EXPECT_FALSE(requested(Args{"quorvane-shell"}).has_value());
    EXPECT_FALSE(requested(Args{}).has_value());
    // The option must be an argument of its own. A sign-in link that merely contains the word has
    // to open as a link and not start the report.
    EXPECT_FALSE(requested(Args{"quorvane-shell", "com.quorvane.app://auth?state=--diagnose"}).has_value());
    EXPECT_FALSE(requested(Args{"--diagnose"}).has_value()) << "the program path is never an option";
    struct Asked {
        Args args;
        std::optional<Form> form;  // nothing: a usage error
    };
    // The two options may come in either order. Once --diagnose is present, an unknown option, a
    // repeated one or a link is an error rather than being ignored.
    const std::vector<Asked> asked = {
        {{"quorvane-shell", "--diagnose"}, Form::Text},
        {{"quorvane-shell", "--diagnose", "--json"}, Form::Json},
        {{"quorvane-shell", "--json", "--diagnose"}, Form::Json},
        {{"quorvane-shell", "--diagnose", "--verbose"}, std::nullopt},
        {{"quorvane-shell", "--diagnose", "--diagnose"}, std::nullopt},
        {{"quorvane-shell", "--diagnose", "com.quorvane.app://auth"}, std::nullopt},
    };
    for (const auto& a : asked) {
        // Shows the last argument only, so the two rows that end in --diagnose share a trace.
        SCOPED_TRACE(a.args.back());
        const auto request = requested(a.args);
        // The outer value says that the report was asked for at all, and must hold for the usage
        // errors too; the inner one, tested below, says whether the arguments were accepted.
        ASSERT_TRUE(request.has_value());
        if (a.form) {
            ASSERT_TRUE(request->has_value()) << request->error().message;
            EXPECT_EQ((*request)->form, *a.form);
        } else {
            ASSERT_FALSE(request->has_value());
            EXPECT_NE(request->error().message.find("usage: quorvane-shell --diagnose [--json]"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quorvane::diagnose

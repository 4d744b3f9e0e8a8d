// The main window's handlers at the web view's events, driven with stand-ins for the SDK's
// event arguments (no WebView2 runtime exists under wine).

#include "platform/windows/webview2_events.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/webview2_com.hpp"
#include "rules/main_window.hpp"
#include "webview2_fakes.hpp"

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;

class TestAssets final : public Assets {
public:
    std::optional<Asset> get(std::string_view key) const override {
        if (key == "/index.html") return Asset{"text/html", "<!doctype html><title>Quorvane</title>", {}};
        return std::nullopt;
    }
    std::span<const std::string> global_csp_hashes() const override { return m_global; }

private:
    std::vector<std::string> m_global = {"'sha256-startup'"};
};

// Records what the handlers ask of the window.
class FakeSite final : public WebViewSite {
public:
    void navigate(const std::string& uri) override { navigations.push_back(uri); }
    void post_json(const std::string& json) override { posted.push_back(json); }
    bool is_foreground() const override { return foreground; }
    void run_later(std::function<void()> job) override { later.push_back(std::move(job)); }
    void retry_later(std::chrono::milliseconds delay, std::function<void()> job) override {
        retries.push_back(delay);
        retry = std::move(job);
    }
    void cancel_retry() override {
        ++cancelled_retries;
        retry = nullptr;
    }
    void ask_where_to_save(const std::wstring& suggested,
                           std::function<void(std::optional<std::wstring>)> done) override {
        asked.push_back(suggested);
        answer = std::move(done);
    }
    void recreate_webview(StartupPageMode mode) override { recreated.push_back(mode); }
    void ask_wait_or_reload(std::function<void(BusyPageChoice)> done) override {
        ++busy_questions;
        busy_answer = std::move(done);
    }
    std::optional<DownloadGate::InputMark> latest_input() const override { return input; }
    PageRecovery::Clock::time_point now() const override { return clock; }
    void bridge_message(const std::optional<url::Url>& committed, const std::string& sender, std::string text,
                        std::function<void(std::string)> post) override {
        messages.push_back({committed ? committed->href() : "", sender, text});
        post("[\"reply to " + text + "\"]");
    }
    void page_loaded() override { ++loaded; }

    // Runs what the handlers left for after the event.
    void run_jobs() {
        for (auto& job : std::exchange(later, {})) job();
    }

    struct Message {
        std::string committed, sender, text;
    };
    bool foreground = true;
    std::optional<DownloadGate::InputMark> input = 1000;  // the input clock as the window opens
    int busy_questions = 0;
    std::function<void(BusyPageChoice)> busy_answer;
    PageRecovery::Clock::time_point clock = PageRecovery::Clock::now();
    std::vector<std::string> navigations, posted;
    std::vector<std::function<void()>> later;
    std::vector<std::chrono::milliseconds> retries;
    std::function<void()> retry;
    int cancelled_retries = 0;
    std::vector<std::wstring> asked;
    std::function<void(std::optional<std::wstring>)> answer;
    std::vector<StartupPageMode> recreated;
    std::vector<Message> messages;
    int loaded = 0;
};

class WebView2Events : public ::testing::Test {
protected:
    WebView2Events() {
        m_context.csp.directives = {{"default-src", {"'none'"}}, {"script-src", {"'self'"}}};
        m_context.assets = std::make_shared<TestAssets>();
        WindowConfig config;
        config.label = "main";
        config.initial_asset_path = "/";
        const auto dashboard = *url::Url::parse("https://quorvane.com/dashboard");
        config.on_navigation = [dashboard](const url::Url& to, NavigationInitiator from) {
            // allows_top_level() in the Windows form, which this test also runs in on Linux.
            const bool startup = from == NavigationInitiator::Shell && is_startup_page(to, true);
            return startup || allows_navigation(dashboard, to) ? NavigationDecision::Allow : NavigationDecision::Deny;
        };
        config.on_new_window = [this](const url::Url& to) { m_new_windows.push_back(to.href()); };
        m_events = std::make_unique<WebViewEvents>(m_site, m_context, std::move(config));
    }

    Context m_context;
    FakeSite m_site;
    std::vector<std::string> m_new_windows;
    std::unique_ptr<WebViewEvents> m_events;
};

TEST_F(WebView2Events, NavigationStartingCancelsWhatTheRulesRefuse) {
    fakes::NavigationStarting from_page(L"http://quorvane.localhost/");
    (void)m_events->navigation_starting(&from_page);
    EXPECT_TRUE(from_page.cancel);  // no page sends the window to the startup page
    m_events->shell_navigates("http://quorvane.localhost/");
    struct Case {
        const wchar_t* uri;
        bool cancelled;
    } cases[] = {
        {L"http://quorvane.localhost/", false},
        {L"http://quorvane.localhost/#unavailable", false},
        {L"http://quorvane.localhost/index.html", true},
        {L"https://quorvane.com/dashboard?x#y", false},
        {L"http://quorvane.localhost/startup.js", true},
        {L"https://quorvane.com.evil.test/", true},
        {L"http://quorvane.com/", true},
        {L"about:blank", true},
        {L"data:text/html,<p>x", true},
        {L"https://ex\u00e4mple.test/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.uri));
        fakes::NavigationStarting args(c.uri);
        EXPECT_EQ(m_events->navigation_starting(&args), S_OK);
        EXPECT_EQ(args.cancel != FALSE, c.cancelled);
    }
    EXPECT_TRUE(m_site.navigations.empty());  // a cancelled navigation leaves the page as it was
}

TEST_F(WebView2Events, TheCommittedDocumentSpeaksForThePage) {
    m_events->shell_navigates("http://quorvane.localhost/");
    EXPECT_EQ(m_events->content_loading("http://quorvane.localhost/", false), S_OK);
    EXPECT_EQ(m_events->rules().committed()->href(), "http://quorvane.localhost/");
    (void)m_events->content_loading("https://quorvane.com/dashboard", false);
    (void)m_events->source_changed("https://quorvane.com/dashboard#rooms", false);
    EXPECT_EQ(m_events->rules().committed()->href(), "https://quorvane.com/dashboard#rooms");
    EXPECT_TRUE(m_site.later.empty());

    // The engine's error page for a failed load has the load's address and no rights.
    (void)m_events->content_loading("https://quorvane.com/dashboard", true);
    EXPECT_FALSE(m_events->rules().committed());
    EXPECT_TRUE(m_site.later.empty());

    // A document no navigation could be cancelled for does not stay.
    (void)m_events->content_loading("about:blank", false);
    EXPECT_FALSE(m_events->rules().committed());
    m_site.run_jobs();
    EXPECT_EQ(m_site.navigations, std::vector<std::string>{"http://quorvane.localhost/"});
}

TEST_F(WebView2Events, NewWindowsNeverOpenAndOnlyAGestureReachesTheHandler) {
    fakes::NewWindowRequested scripted(L"https://quorvane.com/rooms/a", false);
    EXPECT_EQ(m_events->new_window_requested(&scripted), S_OK);
    EXPECT_TRUE(scripted.handled);
    EXPECT_EQ(scripted.new_window, nullptr);
    m_site.run_jobs();
    EXPECT_TRUE(m_new_windows.empty());

    fakes::NewWindowRequested clicked(L"https://example.com/page", true);
    (void)m_events->new_window_requested(&clicked);
    EXPECT_TRUE(clicked.handled);
    EXPECT_TRUE(m_new_windows.empty());  // not inside the engine's event
    m_site.run_jobs();
    EXPECT_EQ(m_new_windows, std::vector<std::string>{"https://example.com/page"});
}

TEST_F(WebView2Events, BuiltInFilesAreServedWithTheirHeaders) {
    fakes::Environment environment;
    m_events->shell_navigates("http://quorvane.localhost/");
    fakes::NavigationStarting starting(L"http://quorvane.localhost/");
    (void)m_events->navigation_starting(&starting);
    fakes::ResourceRequested index(L"http://quorvane.localhost/");
    ASSERT_EQ(m_events->web_resource_requested(&environment, &index), S_OK);
    EXPECT_EQ(index.response, &environment.made);
    EXPECT_EQ(environment.made.status, 200);
    EXPECT_EQ(environment.made.reason, L"OK");
    EXPECT_EQ(environment.made.body, "<!doctype html><title>Quorvane</title>");
    EXPECT_EQ(environment.made.headers,
              L"Content-Type: text/html\r\n"
              L"Content-Security-Policy: default-src 'none'; script-src 'self' 'sha256-startup'\r\n"
              L"X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
              L"Cross-Origin-Resource-Policy: same-origin");

    fakes::ResourceRequested missing(L"http://quorvane.localhost/secret.txt");
    ASSERT_EQ(m_events->web_resource_requested(&environment, &missing), S_OK);
    EXPECT_EQ(environment.made.status, 404);
    EXPECT_EQ(environment.made.body, "Not Found");
}

TEST_F(WebView2Events, BuiltInFilesAnswerOnlyTheWindowsOwnPages) {
    fakes::Environment environment;
    auto status_of = [&](const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        fakes::ResourceRequested request(uri, context);
        EXPECT_EQ(m_events->web_resource_requested(&environment, &request), S_OK);
        return environment.made.status;
    };
    // The startup page, as the shell opens it, and its own files.
    m_events->shell_navigates("http://quorvane.localhost/");
    fakes::NavigationStarting to_startup(L"http://quorvane.localhost/");
    (void)m_events->navigation_starting(&to_startup);
    EXPECT_EQ(status_of(L"http://quorvane.localhost/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT), 200);
    (void)m_events->content_loading("http://quorvane.localhost/", false);
    EXPECT_EQ(status_of(L"http://quorvane.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT), 200);
    // The dashboard, and its frames reaching for the built-in files (the one file of this test).
    fakes::NavigationStarting to_dashboard(L"https://quorvane.com/dashboard");
    (void)m_events->navigation_starting(&to_dashboard);
    ASSERT_FALSE(to_dashboard.cancel);
    (void)m_events->content_loading("https://quorvane.com/dashboard", false);
    struct Case {
        const wchar_t* uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    } cases[] = {
        {L"http://quorvane.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {L"http://quorvane.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {L"http://quorvane.localhost/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.uri));
        EXPECT_EQ(status_of(c.uri, c.context), 404);
        EXPECT_EQ(environment.made.body, "Not Found");
    }
    // A navigation the rules cancel opens nothing: the dashboard's frames stay refused.
    fakes::NavigationStarting refused(L"http://quorvane.localhost/");
    (void)m_events->navigation_starting(&refused);
    EXPECT_TRUE(refused.cancel);
    EXPECT_EQ(status_of(L"http://quorvane.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE), 404);
}

TEST_F(WebView2Events, PageMessagesGoToTheBridgeWithTheirSourceAndTheReplyIsPosted) {
    (void)m_events->content_loading("https://quorvane.com/dashboard", false);
    fakes::MessageReceived message(L"https://quorvane.com/dashboard", L"{\"id\":1}");
    EXPECT_EQ(m_events->web_message_received(&message), S_OK);
    ASSERT_EQ(m_site.messages.size(), 1u);
    EXPECT_EQ(m_site.messages[0].committed, "https://quorvane.com/dashboard");
    EXPECT_EQ(m_site.messages[0].sender, "https://quorvane.com/dashboard");
    EXPECT_EQ(m_site.messages[0].text, "{\"id\":1}");
    EXPECT_EQ(m_site.posted, std::vector<std::string>{"[\"reply to {\"id\":1}\"]"});

    // What is not a string is none of the bridge's.
    fakes::MessageReceived object(L"https://quorvane.com/dashboard", std::nullopt);
    EXPECT_EQ(m_events->web_message_received(&object), S_OK);
    EXPECT_EQ(m_site.messages.size(), 1u);
}

TEST_F(WebView2Events, EveryPermissionIsRefused) {
    for (auto kind : {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                      COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
                      COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION}) {
        fakes::PermissionRequested args(kind);
        EXPECT_EQ(m_events->permission_requested(&args), S_OK);
        EXPECT_EQ(args.state, COREWEBVIEW2_PERMISSION_STATE_DENY) << kind;
    }
}

TEST_F(WebView2Events, ALostPageGoesBackToTheStartupPageWithTheLinuxLimits) {
    const auto start = PageRecovery::Clock::time_point{} + 1h;
    fakes::ProcessFailed frame(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    (void)m_events->process_failed(&frame, start);
    m_site.run_jobs();
    EXPECT_TRUE(m_site.navigations.empty());

    fakes::ProcessFailed renderer(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    (void)m_events->process_failed(&renderer, start);
    EXPECT_TRUE(m_site.navigations.empty());  // after the event
    m_site.run_jobs();
    fakes::ProcessFailed again(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    (void)m_events->process_failed(&again, start + 5s);
    m_site.run_jobs();
    EXPECT_EQ(m_site.navigations, (std::vector<std::string>{"http://quorvane.localhost/", "http://quorvane.localhost/"}));

    // The third within a minute: the whole web view was lost; it is made again, showing the
    // startup page in its failed state, and the user retries from there.
    fakes::ProcessFailed browser(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    (void)m_events->process_failed(&browser, start + 10s);
    m_site.run_jobs();
    EXPECT_EQ(m_site.recreated, std::vector<StartupPageMode>{StartupPageMode::Unavailable});
    EXPECT_EQ(m_site.navigations.size(), 2u);
    EXPECT_TRUE(m_site.retries.empty());
}

TEST_F(WebView2Events, FailedServiceLoadsRetryWithBackOffUntilOneLoads) {
    fakes::NavigationCompleted failed(false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &failed);
    EXPECT_EQ(m_site.navigations, std::vector<std::string>{"http://quorvane.localhost/#unavailable"});
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &failed);
    EXPECT_EQ(m_site.retries, (std::vector<std::chrono::milliseconds>{2s, 4s}));
    ASSERT_TRUE(m_site.retry);
    m_site.retry();  // the timer: the startup page probes again
    EXPECT_EQ(m_site.navigations.back(), "http://quorvane.localhost/");

    // Loads replaced by another, and the built-in pages, change nothing.
    fakes::NavigationCompleted cancelled(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &cancelled);
    (void)m_events->navigation_completed("http://quorvane.localhost/", &failed);
    EXPECT_EQ(m_site.navigations.size(), 3u);

    // A navigation handed over to a download is no lost page either.
    fakes::NavigationStarting starting(L"https://quorvane.com/files/report.pdf");
    (void)m_events->navigation_starting(&starting);
    m_site.foreground = false;
    fakes::DownloadStarting download(L"C:\\Users\\u\\Downloads\\report.pdf");
    (void)m_events->download_starting(&download);
    fakes::NavigationCompleted aborted(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &aborted);
    EXPECT_EQ(m_site.navigations.size(), 3u);

    fakes::NavigationCompleted loaded(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    const int cancelled_before = m_site.cancelled_retries;
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &loaded);
    EXPECT_EQ(m_site.cancelled_retries, cancelled_before + 1);
    EXPECT_EQ(m_site.loaded, 1);
    (void)m_events->navigation_completed("https://quorvane.com/dashboard", &failed);
    EXPECT_EQ(m_site.retries.back(), 2s);  // the back-off starts again
}

TEST_F(WebView2Events, DownloadsOnlyThroughTheSaveDialogWhileTheUserIsThere) {
    m_site.foreground = false;
    fakes::DownloadStarting behind_the_back(L"C:\\Users\\u\\Downloads\\a.exe");
    (void)m_events->download_starting(&behind_the_back);
    EXPECT_TRUE(behind_the_back.handled);
    EXPECT_TRUE(behind_the_back.cancel);

    m_site.foreground = true;
    // In front, but no input of the user's since the window opened: a page's own download.
    fakes::DownloadStarting by_itself(L"C:\\Users\\u\\Downloads\\a.exe");
    (void)m_events->download_starting(&by_itself);
    EXPECT_TRUE(by_itself.cancel);
    m_site.input = 1200;  // the user clicks the link
    fakes::DownloadStarting wanted(L"C:\\Users\\u\\Downloads\\..report.pdf");
    (void)m_events->download_starting(&wanted);
    EXPECT_TRUE(wanted.handled);
    EXPECT_FALSE(wanted.cancel);
    // One question at a time: a second download meanwhile is cancelled.
    fakes::DownloadStarting second(L"C:\\Users\\u\\Downloads\\b.zip");
    (void)m_events->download_starting(&second);
    EXPECT_TRUE(second.cancel);

    m_site.run_jobs();  // the dialog is shown after the engine's event
    EXPECT_EQ(m_site.asked, std::vector<std::wstring>{L"report.pdf"});
    ASSERT_TRUE(m_site.answer);
    EXPECT_EQ(wanted.deferral.completed, 0);
    m_site.answer(L"D:\\Saved\\report.pdf");
    EXPECT_EQ(wanted.result_path, L"D:\\Saved\\report.pdf");
    EXPECT_FALSE(wanted.cancel);
    EXPECT_EQ(wanted.deferral.completed, 1);

    // The same input does not let the page start another download, one after the other.
    fakes::DownloadStarting again(L"C:\\Users\\u\\Downloads\\d.zip");
    (void)m_events->download_starting(&again);
    EXPECT_TRUE(again.cancel);
    EXPECT_EQ(again.references.load(), 1u);

    // The user cancels the dialog: so is the download.
    m_site.input = 1300;
    fakes::DownloadStarting declined(L"C:\\Users\\u\\Downloads\\c.zip");
    (void)m_events->download_starting(&declined);
    m_site.run_jobs();
    m_site.answer(std::nullopt);
    EXPECT_TRUE(declined.cancel);
    EXPECT_EQ(declined.deferral.completed, 1);
    m_site.answer = nullptr;  // it holds the arguments, which end with this scope
    // Every reference the handlers took is given back once the questions are over.
    for (const auto* args : {&behind_the_back, &by_itself, &wanted, &second, &declined}) {
        EXPECT_EQ(args->references.load(), 1u);
        EXPECT_EQ(args->deferral.references.load(), 1u);
    }
}

TEST_F(WebView2Events, NoLinkOfAPageOrFrameStartsAnotherProgram) {
    struct Case {
        const wchar_t* uri;
        const wchar_t* origin;
        bool user;
    } cases[] = {
        {L"mailto:someone@example.com", L"https://quorvane.com", true},
        {L"ms-settings:privacy", L"https://ads.example", false},
        {L"com.quorvane.app://auth/callback?code=x&state=y", L"https://evil.example", true},
        {L"tel:+15550100", L"https://quorvane.com", false},
        {L"zoommtg://zoom.us/join?confno=1", L"https://frame.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.uri));
        fakes::LaunchingExternalUriScheme args(c.uri, c.origin, c.user);
        EXPECT_EQ(m_events->launching_external_uri_scheme(&args), S_OK);
        EXPECT_TRUE(args.cancel);
        EXPECT_EQ(args.references.load(), 1u);
        EXPECT_EQ(args.deferral.references.load(), 1u);  // answered at once, no deferral held
    }
    m_site.run_jobs();
    EXPECT_TRUE(m_site.navigations.empty());
    EXPECT_TRUE(m_new_windows.empty());
}

// The runtime reports a page that does not answer every few seconds while it lasts.
TEST_F(WebView2Events, ABusyPageKeepsItsStateUntilTheUserChoosesToReload) {
    const auto start = PageRecovery::Clock::time_point{} + 1h;
    auto report_busy = [&](std::chrono::seconds at) {
        fakes::ProcessFailed hung(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        m_site.clock = start + at;  // the user answers at the time of the last report
        EXPECT_EQ(m_events->process_failed(&hung), S_OK);
        m_site.run_jobs();
        EXPECT_EQ(hung.references.load(), 1u);
    };
    testing::internal::CaptureStderr();
    for (auto at : {0s, 5s, 10s}) report_busy(at);
    EXPECT_TRUE(m_site.navigations.empty());  // a long script is no lost page
    EXPECT_EQ(m_site.busy_questions, 0);
    report_busy(15s);
    EXPECT_EQ(m_site.busy_questions, 1);
    report_busy(20s);  // while the question is open
    EXPECT_EQ(m_site.busy_questions, 1);
    ASSERT_TRUE(m_site.busy_answer);
    std::exchange(m_site.busy_answer, nullptr)(BusyPageChoice::Wait);
    EXPECT_TRUE(m_site.navigations.empty());
    EXPECT_TRUE(m_site.recreated.empty());

    // Still busy much later: asked again, and this time the user reloads.
    for (auto at = 25s; at <= 60s; at += 5s) report_busy(at);
    EXPECT_EQ(m_site.busy_questions, 2);
    ASSERT_TRUE(m_site.busy_answer);
    std::exchange(m_site.busy_answer, nullptr)(BusyPageChoice::Reload);
    EXPECT_EQ(m_site.navigations, std::vector<std::string>{"http://quorvane.localhost/"});
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("ended"), std::string::npos) << said;
}

}  // namespace
}  // namespace quorvane::platform::windows

#include "rules/main_window.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_platform.hpp"
#include "rules/config.hpp"
#include "rules/page_scripts.hpp"

namespace quorvane {
namespace {

using fakes::FakeApp;
using fakes::FakeBuilder;
using fakes::FakeRecord;

url::Url parse(const std::string& href) {
    auto parsed = url::Url::parse(href);
    EXPECT_TRUE(parsed) << href;
    return parsed ? *parsed : *url::Url::parse("about:blank");
}

std::string service_host() { return std::string(parse(std::string(config::service_origin())).hostname()); }

// The application with the built-in configuration and the opener, as start-up makes it.
struct Shell {
    std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();
    Shell() {
        FakeBuilder builder(record);
        builder.deep_links().opener(platform::LinkInterception::On);
        auto context = config::build_context();
        EXPECT_TRUE(context);
        EXPECT_TRUE(builder.build(std::move(*context)));
        auto window = build_main_window(app());
        EXPECT_TRUE(window);
    }
    FakeApp& app() const { return *record->app; }
    fakes::FakeWindow& main() const { return *app().window("main"); }
};

TEST(DashboardUrl, IsTheServiceOriginWithTheDashboardPath) {
    auto dashboard = dashboard_url();
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->href(), std::string(config::service_origin()) + "/dashboard");
    EXPECT_EQ(dashboard->scheme(), "https");
    EXPECT_FALSE(dashboard->port_number());
    EXPECT_FALSE(dashboard->has_credentials());
    EXPECT_FALSE(dashboard->query());
    EXPECT_FALSE(dashboard->fragment());
    EXPECT_EQ(dashboard_url_or_die(), *dashboard);
}

TEST(MainWindow, Settings) {
    Shell shell;
    ASSERT_EQ(shell.app().windows().size(), 1u);
    const auto& config = shell.main().config();
    EXPECT_EQ(config.label, "main");
    EXPECT_EQ(config.initial_asset_path, "/");
    EXPECT_EQ(config.title, "Quorvane");
    EXPECT_EQ(config.inner_size.width, 1280u);
    EXPECT_EQ(config.inner_size.height, 800u);
    // The metadata script gets the production flag, true for the shipped dashboard text.
    EXPECT_EQ(config.page_scripts,
              (std::vector<std::string>{installed_metadata_script(true), startup_script(*dashboard_url())}));
    EXPECT_TRUE(config.on_navigation);
    EXPECT_TRUE(config.on_new_window);
    // Creating the window asks nothing of it: the platform shows it by default.
    EXPECT_TRUE(shell.main().requests().empty());
}

TEST(MainWindow, ABuildErrorIsPassedUp) {
    auto record = std::make_shared<FakeRecord>();
    FakeBuilder builder(record);
    ASSERT_TRUE(builder.build(*config::build_context()));
    record->app->fail_window_creation = true;
    auto window = build_main_window(*record->app);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().message, "window creation refused");
}

// Where a URL goes: the navigation decision, and what a new-window request for it does.
enum class NewWindow { Nothing, MainNavigates, BrowserOpens };

TEST(MainWindow, WhereAUrlGoes) {
    const std::string h = service_host();
    // Who may send the main window there: anyone, only the shell itself, or nobody.
    enum class Navigation { Anyone, ShellOnly, Nobody };
    const auto anyone = Navigation::Anyone;
    const auto shell_only = Navigation::ShellOnly;
    const auto deny = Navigation::Nobody;
    struct Case {
        std::string url;
        Navigation navigation;
        NewWindow new_window;
    };
    const std::vector<Case> cases = {
#if defined(_WIN32)
        // The startup page, at the asset origin this platform serves: the Windows form.
        {"http://quorvane.localhost/", shell_only, NewWindow::Nothing},
        {"http://quorvane.localhost", shell_only, NewWindow::Nothing},
        {"http://quorvane.localhost/index.html", shell_only, NewWindow::Nothing},
        {"http://quorvane.localhost/index.html#retry", shell_only, NewWindow::Nothing},
        {"http://quorvane.localhost:80/", shell_only, NewWindow::Nothing},    // the default port is none
        {"http://QUORVANE.localhost/", shell_only, NewWindow::Nothing},       // hosts are lower-cased
        // Not the startup page.
        {"http://quorvane.localhost/?", deny, NewWindow::Nothing},
        {"http://quorvane.localhost/index.html?lang=de", deny, NewWindow::Nothing},
        {"http://quorvane.localhost/startup.js", deny, NewWindow::Nothing},
        {"http://quorvane.localhost//index.html", deny, NewWindow::Nothing},
        {"http://quorvane.localhost:8080/", deny, NewWindow::Nothing},
        {"http://user@quorvane.localhost/", deny, NewWindow::Nothing},
        {"http://other.localhost/", deny, NewWindow::Nothing},
        {"https://quorvane.localhost/", deny, NewWindow::BrowserOpens},  // another scheme: an outside link
        {"quorvane://localhost/", deny, NewWindow::Nothing},  // the custom-scheme form, not served here
#else
        // The startup page, at the asset origin this platform serves: the shell goes there (at
        // start, and when a page is lost), a page or frame never sends the window there.
        {"quorvane://localhost/", shell_only, NewWindow::Nothing},
        {"quorvane://localhost", shell_only, NewWindow::Nothing},
        {"quorvane://localhost/index.html", shell_only, NewWindow::Nothing},
        {"quorvane://localhost/index.html#retry", shell_only, NewWindow::Nothing},
        {"quorvane://localhost/#", shell_only, NewWindow::Nothing},
        // Not the startup page.
        {"quorvane://localhost/?", deny, NewWindow::Nothing},
        {"quorvane://localhost/index.html?lang=de", deny, NewWindow::Nothing},
        {"quorvane://localhost/startup.js", deny, NewWindow::Nothing},
        {"quorvane://localhost/index.htm", deny, NewWindow::Nothing},
        {"quorvane://localhost//index.html", deny, NewWindow::Nothing},
        {"quorvane://localhost:8080/", deny, NewWindow::Nothing},
        {"quorvane://user@localhost/", deny, NewWindow::Nothing},
        {"quorvane://LOCALHOST/", deny, NewWindow::Nothing},
        {"quorvane://other/", deny, NewWindow::Nothing},
        {"quorvane:/index.html", deny, NewWindow::Nothing},
        {"http://quorvane.localhost/", deny, NewWindow::Nothing},  // the Windows form, not served here
#endif
        // The dashboard's origin.
        {"https://" + h + "/dashboard", anyone, NewWindow::MainNavigates},
        {"https://" + h, anyone, NewWindow::MainNavigates},
        {"https://" + h + "/settings/profile?tab=2#top", anyone, NewWindow::MainNavigates},
        {"https://" + h + ":443/dashboard", anyone, NewWindow::MainNavigates},
        {"HTTPS://" + h + "/dashboard", anyone, NewWindow::MainNavigates},
        // The service host, but another origin or with credentials.
        {"http://" + h + "/dashboard", deny, NewWindow::Nothing},
        {"https://" + h + ":8443/dashboard", deny, NewWindow::BrowserOpens},
        {"https://user@" + h + "/dashboard", deny, NewWindow::Nothing},
        {"https://:secret@" + h + "/dashboard", deny, NewWindow::Nothing},
        {"https://user:secret@" + h + "/dashboard", deny, NewWindow::Nothing},
        {"https://app." + h + "/dashboard", deny, NewWindow::BrowserOpens},
        {"https://" + h + "./dashboard", deny, NewWindow::BrowserOpens},
        {"wss://" + h + "/", deny, NewWindow::Nothing},
        // Elsewhere.
        {"https://example.org/docs", deny, NewWindow::BrowserOpens},
        {"https://example.org:8443/", deny, NewWindow::BrowserOpens},
        {"https://user@example.org/", deny, NewWindow::Nothing},
        {"http://example.org/", deny, NewWindow::Nothing},
        {"mailto:someone@example.org", deny, NewWindow::Nothing},
        {"tel:+4930123456", deny, NewWindow::Nothing},
        {"about:blank", deny, NewWindow::Nothing},
        {"data:text/html,<p>hi</p>", deny, NewWindow::Nothing},
        {"blob:https://" + h + "/0b7e6d1c-5f4a-4c7e-9a51-2d1e3f4a5b6c", deny, NewWindow::Nothing},
        {"javascript:alert(1)", deny, NewWindow::Nothing},
        {"file:///etc/passwd", deny, NewWindow::Nothing},
        {"com.quorvane.app://auth?state=s", deny, NewWindow::Nothing},
    };
    Shell shell;
    const auto& config = shell.main().config();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parse(c.url);
        shell.main().clear_requests();
        shell.app().opener()->opened.clear();

        const auto decision = [&](platform::NavigationInitiator from) {
            return config.on_navigation(url, from) == platform::NavigationDecision::Allow;
        };
        EXPECT_EQ(decision(platform::NavigationInitiator::Shell), c.navigation != Navigation::Nobody);
        EXPECT_EQ(decision(platform::NavigationInitiator::Page), c.navigation == Navigation::Anyone);
        EXPECT_TRUE(shell.main().requests().empty());
        EXPECT_TRUE(shell.app().opener()->opened.empty());

        config.on_new_window(url);
        std::vector<std::string> navigated, opened;
        if (c.new_window == NewWindow::MainNavigates) navigated.push_back("navigate " + url.href());
        if (c.new_window == NewWindow::BrowserOpens) opened.push_back(url.href());
        EXPECT_EQ(shell.main().requests(), navigated);
        EXPECT_EQ(shell.app().opener()->opened, opened);
        EXPECT_EQ(shell.app().windows().size(), 1u);
    }
}

TEST(MainWindow, NewWindowRequestsIgnoreFailures) {
    const std::string h = service_host();
    Shell shell;
    shell.main().fail("navigate");
    shell.app().opener()->fails = true;
    const auto& config = shell.main().config();
    config.on_new_window(parse("https://" + h + "/a"));
    config.on_new_window(parse("https://example.org/"));
    EXPECT_EQ(shell.main().requests(), std::vector<std::string>{"navigate https://" + h + "/a"});
    EXPECT_EQ(shell.app().opener()->opened, std::vector<std::string>{"https://example.org/"});
}

// An application whose main window is gone: it hands out no window but remembers the one asked for.
class WindowlessApp final : public platform::AppHandle {
public:
    explicit WindowlessApp(FakeApp& inner) : m_inner(inner) {}
    const platform::Context& context() const override { return m_inner.context(); }
    std::shared_ptr<platform::Window> get_window(std::string_view) const override { return nullptr; }
    platform::Result<std::shared_ptr<platform::Window>> create_window(platform::WindowConfig config) override {
        created = std::move(config);
        return std::shared_ptr<platform::Window>{};
    }
    void exit(int status) override { m_inner.exit(status); }
    platform::Result<> register_updater(std::string key) override { return m_inner.register_updater(std::move(key)); }
    void spawn(std::function<void(std::stop_token)> task) override { m_inner.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { m_inner.spawn_blocking(std::move(job)); }
    void run_on_main_thread(std::function<void()> job) override { m_inner.run_on_main_thread(std::move(job)); }
    platform::WindowConfig created;

protected:
    void* state_by_type(std::type_index) const override { return nullptr; }
    bool place_state(std::type_index, std::shared_ptr<void>) override { return false; }
    void* facility_by_type(std::type_index type) const override {
        return type == typeid(platform::Opener) ? m_inner.facility<platform::Opener>() : nullptr;
    }

private:
    FakeApp& m_inner;
};

TEST(MainWindow, ANewWindowRequestWithoutTheMainWindowDoesNothing) {
    Shell shell;
    WindowlessApp gone(shell.app());
    ASSERT_TRUE(build_main_window(gone));
    gone.created.on_new_window(parse("https://" + service_host() + "/dashboard"));
    EXPECT_TRUE(shell.main().requests().empty());
    EXPECT_TRUE(shell.app().opener()->opened.empty());
}

TEST(UrlRules, IsStartupPageInBothForms) {
    struct Case {
        const char* url;
        bool windows_form;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"quorvane://localhost/", false, true},
        {"quorvane://localhost/index.html#x", false, true},
        {"quorvane://localhost:80/", false, false},  // no default port for this scheme
        {"quorvane://localhost/?", false, false},
        {"quorvane://u:p@localhost/", false, false},
        {"quorvane://:p@localhost/", false, false},
        {"http://quorvane.localhost/", false, false},
        {"http://quorvane.localhost/", true, true},
        {"http://quorvane.localhost", true, true},
        {"http://quorvane.localhost/index.html", true, true},
        {"http://quorvane.localhost/index.html#frag", true, true},
        {"http://QUORVANE.localhost/", true, true},  // special-scheme hosts are lower-cased
        {"http://quorvane.localhost:80/", true, true},  // the default port is dropped
        {"http://quorvane.localhost:8080/", true, false},
        {"http://quorvane.localhost/startup.css", true, false},
        {"http://quorvane.localhost/?", true, false},
        {"http://quorvane.localhost/?a", true, false},
        {"http://user@quorvane.localhost/", true, false},
        {"https://quorvane.localhost/", true, false},
        {"http://localhost/", true, false},
        {"http://sub.quorvane.localhost/", true, false},
        {"quorvane://localhost/", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.windows_form ? " (Windows form)" : " (custom-scheme form)"));
        EXPECT_EQ(is_startup_page(parse(c.url), c.windows_form), c.expected);
    }
}

TEST(UrlRules, AllowsNavigation) {
    struct Case {
        const char* dashboard;
        const char* url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://quorvane.com/dashboard", "https://quorvane.com/x?y#z", true},
        {"https://quorvane.com/dashboard", "https://quorvane.com:443/", true},
        {"https://quorvane.com/dashboard", "https://quorvane.com:444/", false},
        {"https://quorvane.com/dashboard", "http://quorvane.com/", false},
        {"https://quorvane.com/dashboard", "https://www.quorvane.com/", false},
        {"https://quorvane.com/dashboard", "https://u@quorvane.com/", false},
        // The dashboard's own credentials and port spelling play no part.
        {"https://u:p@quorvane.com/dashboard", "https://quorvane.com/", true},
        {"https://quorvane.com:443/dashboard", "https://quorvane.com/", true},
        // Opaque origins are never equal, not even to themselves.
        {"quorvane://localhost/", "quorvane://localhost/", false},
        {"data:text/plain,a", "data:text/plain,a", false},
        // Same origin, other scheme text: blob URLs carry their inner URL's origin.
        {"https://quorvane.com/dashboard", "blob:https://quorvane.com/id", false},
        {"http://127.0.0.1:8080/dashboard", "http://127.0.0.1:8080/api", true},
        {"http://127.0.0.1:8080/dashboard", "http://127.0.0.1/api", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dashboard) + " -> " + c.url);
        EXPECT_EQ(allows_navigation(parse(c.dashboard), parse(c.url)), c.expected);
    }
}

TEST(UrlRules, AllowsExternalLink) {
    struct Case {
        const char* url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://example.org/", true},
        {"https://example.org:8443/path?q#f", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"https://[::1]/", true},
        {"https://user@example.org/", false},
        {"https://:pw@example.org/", false},
        {"http://example.org/", false},
        {"mailto:a@example.org", false},
        {"tel:123", false},
        {"ftp://example.org/", false},
        {"about:blank", false},
        {"quorvane://localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(allows_external_link(parse(c.url)), c.expected);
    }
}

}  // namespace
}  // namespace quorvane

/*
 * Tests two parts of the application core directly, the start address of a window and the registry
 * of labels, then runs the shared suite on the fake platform. FakeBackend gives each builder a
 * record of its own and keeps them all, so its totals cover every application built in a case. The
 * loop of a fake application just runs the queued jobs and ends.
 */
#include "platform/application_core.hpp"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application_contract.hpp"
#include "fakes/fake_platform.hpp"

namespace quorvane::platform {
namespace {

TEST(ApplicationParts, AWindowOpensItsPathAtTheAssetOrigin) {
    struct Case {
        const char* path;
        const char* uri;
    };
    // The leading slash is optional, an empty path means the root, and query and fragment pass
    // through unchanged.
    for (const auto& c : {Case{"", "quorvane://localhost/"}, Case{"/", "quorvane://localhost/"},
                          Case{"index.html", "quorvane://localhost/index.html"},
                          Case{"/pages/a.html?x=1#top", "quorvane://localhost/pages/a.html?x=1#top"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(initial_asset_uri(c.path), c.uri);
    }
}

TEST(ApplicationParts, ALabelIsTakenUntilItsWindowIsGone) {
    WindowRegistry windows;
    EXPECT_FALSE(windows.check_new_label(""));
    EXPECT_TRUE(windows.check_new_label("main"));
    const auto labelled = [](std::string label) {
        WindowConfig config;
        config.label = std::move(label);
        return std::make_shared<fakes::FakeWindow>(std::move(config));
    };
    windows.add("main", labelled("main"));
    windows.add("other", labelled("other"));
    const auto taken = windows.check_new_label("main");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "a window labelled \"main\" already exists");
    // The result tells whether that was the last window: "other" is still there, so this is false,
    // and removing it next gives true.
    EXPECT_FALSE(windows.remove("main"));
    EXPECT_TRUE(windows.check_new_label("main"));
    EXPECT_TRUE(windows.remove("other"));  // the last one
}

// The fake backend: its loop is the test's (here: it runs what was posted, then ends).
class FakeBackend final : public contract::Backend {
public:
    std::unique_ptr<Builder> builder() override {
        auto record = std::make_shared<fakes::FakeRecord>();
        // Copied when the builder is made, so a later hold() has no effect on this builder.
        record->another_copy_running = m_another_copy_running;
        m_records.push_back(record);
        auto made = std::make_unique<fakes::FakeBuilder>(record);
        made->while_running = [](fakes::FakeApp& app) { app.drain_jobs(); };
        return made;
    }
    std::vector<WebViewWindowRequest> window_requests() const override {
        std::vector<WebViewWindowRequest> all;
        // A record without an application yet has no requests and is passed over.
        for (const auto& record : m_records)
            if (record->app) all.insert(all.end(), record->app->window_requests().begin(), record->app->window_requests().end());
        return all;
    }
    int web_views_opened() const override {
        int opened = 0;
        for (const auto& record : m_records) opened += record->web_views_opened;
        return opened;
    }
    void window_gone(AppHandle& app, const std::string& label) override {
        // The cast is unchecked, so the handle must come from one of this backend's own
        // applications.
        static_cast<fakes::FakeApp&>(app).fire_window_gone(label);
    }
    std::shared_ptr<void> hold(const std::string&) override {
        m_another_copy_running = true;
        // There is nothing to release: the flag stays set for the life of the backend, and SetUp()
        // makes a new backend for each case.
        return nullptr;
    }
    std::future<bool> launch_again(const std::string&, std::vector<std::string> args, std::string cwd) override {
        std::promise<bool> taken;
        // Goes to the newest builder's application, which must have been built. The future is
        // already fulfilled when it is returned.
        m_records.back()->app->fire_second_instance(std::move(args), std::move(cwd));
        taken.set_value(true);
        return taken.get_future();
    }
    contract::BackgroundWork background_work() const override { return contract::BackgroundWork::HandedToTheTest; }

private:
    bool m_another_copy_running = false;
    std::vector<std::shared_ptr<fakes::FakeRecord>> m_records;
};

}  // namespace

namespace contract {
INSTANTIATE_TEST_SUITE_P(Fake, ApplicationContract,
                         ::testing::Values(BackendMaker{"fake", [] { return std::make_unique<FakeBackend>(); }}),
                         backend_name);
}  // namespace contract

}  // namespace quorvane::platform

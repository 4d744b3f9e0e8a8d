#pragma once
// What every backend's application does alike, as one suite of cases (application_contract.cpp)
// that each backend's tests instantiate with a small fixture of their own: the GTK backend's
// without a display, the Windows backend's under wine, and the fake backend's.
//
//   INSTANTIATE_TEST_SUITE_P(Gtk, ApplicationContract,
//                            ::testing::Values(contract::BackendMaker{"gtk", &make_gtk_backend}),
//                            contract::backend_name);

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app.hpp"
#include "platform/web_view.hpp"

namespace quorvane::platform::contract {

// Where a backend runs spawn() and spawn_blocking() work.
enum class BackgroundWork {
    OnWorkerThreads,  // threads of its own, stopped and joined when the loop has ended
    HandedToTheTest,  // the fake keeps it for the test to run
};

// One backend under test. Its builders make applications whose web view is a stand-in that
// records what it is asked for and makes windows that do nothing.
class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual std::unique_ptr<Builder> builder() = 0;
    // What the stand-in web views were asked for, in order.
    [[nodiscard]] virtual std::vector<WebViewWindowRequest> window_requests() const = 0;
    [[nodiscard]] virtual int web_views_opened() const = 0;
    // As the web view reports the window gone; on the main thread.
    virtual void window_gone(AppHandle& app, const std::string& label) = 0;
    // Takes `identifier` as a running copy does, until the returned object goes (before
    // builder() is called).
    [[nodiscard]] virtual std::shared_ptr<void> hold(const std::string& identifier) = 0;
    // A later launch of `identifier`, as another process makes it; called on the main thread
    // while the loop runs. The future holds true once the running copy has taken it.
    [[nodiscard]] virtual std::future<bool> launch_again(const std::string& identifier, std::vector<std::string> args,
                                                         std::string cwd) = 0;
    [[nodiscard]] virtual BackgroundWork background_work() const = 0;
};

// A window that does nothing, as the stand-in web views make them.
class StandInWindow final : public Window {
public:
    explicit StandInWindow(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    Result<> show() override { return {}; }
    Result<> set_focus() override { return {}; }
    Result<> unminimize() override { return {}; }
    Result<bool> is_focused() const override { return false; }
    Result<url::Url> current_url() const override { return std::unexpected(Error{"no page"}); }
    Result<> navigate(const url::Url&) override { return {}; }
    Result<> eval(std::string_view) override { return {}; }

private:
    std::string m_label;
};

// What a stand-in web view does for a window: records the request, and makes a StandInWindow.
[[nodiscard]] inline Result<std::shared_ptr<Window>> stand_in_window(std::vector<WebViewWindowRequest>& requests,
                                                                     WebViewWindowRequest request) {
    auto window = std::make_shared<StandInWindow>(request.config.label);
    requests.push_back(std::move(request));
    return window;
}

struct BackendMaker {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

// Shows a case's backend by name (in the names CTest lists, too).
void PrintTo(const BackendMaker& maker, std::ostream* out);
[[nodiscard]] std::string backend_name(const ::testing::TestParamInfo<BackendMaker>& info);

class ApplicationContract : public ::testing::TestWithParam<BackendMaker> {
protected:
    void SetUp() override { m_backend = GetParam().make(); }
    [[nodiscard]] Backend& backend() { return *m_backend; }

    // A context under an identifier of this case's own (no two cases share a lock).
    [[nodiscard]] Context context() const;
    [[nodiscard]] std::unique_ptr<App> build(Builder& builder, Context context);
    // Runs the loop, recording every event in `events`; `on_event` acts on them as well.
    int run(App& app, std::function<void(AppHandle&, const RunEvent&)> on_event = {});

    std::vector<std::string> events;

private:
    std::unique_ptr<Backend> m_backend;
};

}  // namespace quorvane::platform::contract

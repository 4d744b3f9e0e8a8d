#pragma once
// The App that every backend's builder hands out: it runs the backend's application and, as
// its Lifetime says, lets it go with itself or keeps it until the process ends.

#include <memory>
#include <utility>

#include "platform/app.hpp"

namespace quorvane::platform {

// How long the application outlives the App that built it: the program's stays until the
// process ends (handlers and workers may still hold the handle then); a test's goes with it.
enum class Lifetime { UntilProcessEnd, UntilAppDestroyed };

// `Application` is an AppHandle with `int run(RunEventHandler)`.
template <class Application>
class RunningApp final : public App {
public:
    RunningApp(std::shared_ptr<Application> app, Lifetime lifetime) : m_app(std::move(app)), m_lifetime(lifetime) {}
    ~RunningApp() override {
        switch (m_lifetime) {
            case Lifetime::UntilProcessEnd:
                // Handlers and background work may hold the handle until the process is gone;
                // the process ends right after run() returns, so the application is let be.
                s_kept_until_process_end = new std::shared_ptr<Application>(std::move(m_app));
                break;
            case Lifetime::UntilAppDestroyed:
                break;
        }
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;
    AppHandle& handle() override { return *m_app; }
    int run(RunEventHandler on_event) override { return m_app->run(std::move(on_event)); }

private:
    // The program's application, kept for the rest of the process (never destroyed, and
    // reachable from here, so a leak checker does not count it as lost).
    static inline std::shared_ptr<Application>* s_kept_until_process_end = nullptr;

    std::shared_ptr<Application> m_app;
    Lifetime m_lifetime;
};

}  // namespace quorvane::platform

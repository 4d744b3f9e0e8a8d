// The builder of the Windows backend: collects registrations in order, then builds the
// application (which decides the instance lock before anything else is made).

#include <memory>
#include <utility>

#include "platform/app.hpp"
#include "platform/windows/application.hpp"

namespace quorvane::platform {

namespace windows {

namespace {

// The program's application, kept for the rest of the process: handlers and background work
// may hold the handle until the process is gone.
std::shared_ptr<Application>* g_kept_until_process_end = nullptr;

class RunningApp final : public App {
public:
    RunningApp(std::shared_ptr<Application> app, Lifetime lifetime) : m_app(std::move(app)), m_lifetime(lifetime) {}
    ~RunningApp() override {
        switch (m_lifetime) {
            case Lifetime::UntilProcessEnd:
                g_kept_until_process_end = new std::shared_ptr<Application>(std::move(m_app));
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
    std::shared_ptr<Application> m_app;
    Lifetime m_lifetime;
};

class WindowsBuilder final : public Builder {
public:
    WindowsBuilder(Backends backends, Lifetime lifetime) : m_backends(std::move(backends)), m_lifetime(lifetime) {}

    Builder& instance_lock(SecondInstanceHandler on_second_instance) override {
        m_registrations.facilities.push_back(FacilityKind::InstanceLock);
        m_registrations.on_second_instance = std::move(on_second_instance);
        return *this;
    }
    Builder& notifications() override {
        m_registrations.facilities.push_back(FacilityKind::Notifications);
        return *this;
    }
    Builder& deep_links() override {
        m_registrations.facilities.push_back(FacilityKind::DeepLinks);
        return *this;
    }
    Builder& opener(LinkInterception interception) override {
        m_registrations.facilities.push_back(FacilityKind::Opener);
        m_registrations.link_interception = interception;
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) override {
        m_registrations.command_handler = std::move(handler);
        return *this;
    }
    Builder& setup(SetupHandler handler) override {
        m_registrations.setup = std::move(handler);
        return *this;
    }
    Result<std::unique_ptr<App>> build(Context context) override {
        auto app = Application::create(std::move(context), std::move(m_registrations), std::move(m_backends));
        m_registrations = {};
        if (!app) return std::unexpected(app.error());
        return std::make_unique<RunningApp>(std::move(*app), m_lifetime);
    }

protected:
    void place_state(std::type_index type, std::shared_ptr<void> value) override {
        for (const auto& [placed, _] : m_registrations.state)
            if (placed == type) return;  // one value per type: the first stays
        m_registrations.state.emplace_back(type, std::move(value));
    }

private:
    Backends m_backends;
    Lifetime m_lifetime;
    Registrations m_registrations;
};

}  // namespace

std::unique_ptr<Builder> make_builder(Backends backends, Lifetime lifetime) {
    return std::make_unique<WindowsBuilder>(std::move(backends), lifetime);
}

}  // namespace windows

}  // namespace quorvane::platform

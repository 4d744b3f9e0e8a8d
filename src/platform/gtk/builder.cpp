// The builder of the Linux backend: collects registrations in order, then builds the
// application (which takes the instance lock before anything heavy is loaded).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/app.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/instance_lock.hpp"
#include "platform/gtk/module_loader.hpp"

namespace quorvane::platform {

namespace gtk {

namespace {

// The program's application, kept for the rest of the process (never destroyed, and reachable
// from here, so a leak checker does not count it as lost).
std::shared_ptr<Application>* g_kept_until_process_end = nullptr;

class RunningApp final : public App {
public:
    RunningApp(std::shared_ptr<Application> app, Lifetime lifetime)
        : m_app(std::move(app)), m_lifetime(lifetime) {}
    ~RunningApp() override {
        switch (m_lifetime) {
            case Lifetime::UntilProcessEnd:
                // Handlers and background work may hold the handle until the process is gone;
                // the process ends right after run() returns, so the application is let be.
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

class GtkBuilder final : public Builder {
public:
    GtkBuilder(ModuleOpener open_module, std::optional<std::string> early_identifier, Lifetime lifetime,
               std::unique_ptr<InstanceLock> taken = nullptr)
        : m_open_module(std::move(open_module)),
          m_early_identifier(std::move(early_identifier)),
          m_lifetime(lifetime),
          m_taken(std::move(taken)) {}

    Builder& instance_lock(SecondInstanceHandler on_second_instance) override {
        m_registrations.facilities.push_back(FacilityKind::InstanceLock);
        m_registrations.on_second_instance = std::move(on_second_instance);
        if (m_taken) m_registrations.lock = std::move(m_taken);  // the program took it already
        if (m_early_identifier && !m_registrations.lock && !m_registrations.lock_error) {
            // Decide uniqueness before anything else is paid for: a later launch ends here.
            auto lock = InstanceLock::acquire(*m_early_identifier, Uniqueness::Unique, nullptr);
            if (!lock) {
                m_registrations.lock_error = lock.error();
            } else if ((*lock)->is_remote()) {
                forward_this_launch(**lock);
                std::exit(0);
            } else {
                m_registrations.lock = std::move(*lock);
            }
        }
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
        auto app = Application::create(std::move(context), std::move(m_registrations), m_open_module);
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
    ModuleOpener m_open_module;
    std::optional<std::string> m_early_identifier;
    Lifetime m_lifetime;
    std::unique_ptr<InstanceLock> m_taken;
    Registrations m_registrations;
};

}  // namespace

std::unique_ptr<Builder> make_builder(ModuleOpener open_module,
                                      std::optional<std::string> early_identifier, Lifetime lifetime) {
    return std::make_unique<GtkBuilder>(std::move(open_module), std::move(early_identifier), lifetime);
}

std::unique_ptr<Builder> make_builder(ModuleOpener open_module, std::unique_ptr<InstanceLock> taken,
                                      Lifetime lifetime) {
    return std::make_unique<GtkBuilder>(std::move(open_module), std::nullopt, lifetime, std::move(taken));
}

}  // namespace gtk

// The identifier this program was built with; the configuration record carries the same.
std::unique_ptr<Builder> default_builder() {
    return gtk::make_builder(gtk::open_webview_module, std::string(QUORVANE_APP_IDENTIFIER),
                             gtk::Lifetime::UntilProcessEnd);
}

}  // namespace quorvane::platform

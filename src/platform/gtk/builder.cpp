// The builder of the Linux backend: collects registrations in order, then builds the
// application (which takes the instance lock before anything heavy is loaded).

#include <memory>
#include <utility>

#include "platform/app.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/module_loader.hpp"

namespace quorvane::platform {

namespace gtk {

namespace {

class RunningApp final : public App {
public:
    explicit RunningApp(std::shared_ptr<Application> app) : m_app(std::move(app)) {}
    AppHandle& handle() override { return *m_app; }
    int run(RunEventHandler on_event) override { return m_app->run(std::move(on_event)); }

private:
    std::shared_ptr<Application> m_app;
};

class GtkBuilder final : public Builder {
public:
    explicit GtkBuilder(ModuleOpener open_module) : m_open_module(std::move(open_module)) {}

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
        auto app = Application::create(std::move(context), std::move(m_registrations), m_open_module);
        m_registrations = {};
        if (!app) return std::unexpected(app.error());
        return std::make_unique<RunningApp>(std::move(*app));
    }

protected:
    void place_state(std::type_index type, std::shared_ptr<void> value) override {
        for (const auto& [placed, _] : m_registrations.state)
            if (placed == type) return;  // one value per type: the first stays
        m_registrations.state.emplace_back(type, std::move(value));
    }

private:
    ModuleOpener m_open_module;
    Registrations m_registrations;
};

}  // namespace

std::unique_ptr<Builder> make_builder(ModuleOpener open_module) {
    return std::make_unique<GtkBuilder>(std::move(open_module));
}

}  // namespace gtk

std::unique_ptr<Builder> default_builder() { return gtk::make_builder(gtk::open_webview_module); }

}  // namespace quorvane::platform

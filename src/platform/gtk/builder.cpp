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
#include "platform/registrations.hpp"
#include "platform/running_app.hpp"

namespace quorvane::platform {

namespace gtk {

namespace {

class GtkBuilder final : public RecordingBuilder<Registrations> {
public:
    GtkBuilder(ModuleOpener open_module, std::optional<std::string> early_identifier, Lifetime lifetime,
               std::unique_ptr<InstanceLock> taken = nullptr)
        : m_open_module(std::move(open_module)),
          m_early_identifier(std::move(early_identifier)),
          m_lifetime(lifetime),
          m_taken(std::move(taken)) {}

    Builder& instance_lock(SecondInstanceHandler on_second_instance) override {
        RecordingBuilder::instance_lock(std::move(on_second_instance));
        auto& recorded = registrations();
        if (m_taken) recorded.lock = std::move(m_taken);  // the program took it already
        if (m_early_identifier && !recorded.lock && !recorded.lock_error) {
            // Decide uniqueness before anything else is paid for: a later launch ends here.
            auto lock = InstanceLock::acquire(*m_early_identifier, Uniqueness::Unique, nullptr);
            if (!lock) {
                recorded.lock_error = lock.error();
            } else if ((*lock)->is_remote()) {
                forward_this_launch(**lock);
                std::exit(0);
            } else {
                recorded.lock = std::move(*lock);
            }
        }
        return *this;
    }
    Result<std::unique_ptr<App>> build(Context context) override {
        auto app = Application::create(std::move(context), take_registrations(), m_open_module);
        if (!app) return std::unexpected(app.error());
        return std::make_unique<RunningApp<Application>>(std::move(*app), m_lifetime);
    }

private:
    ModuleOpener m_open_module;
    std::optional<std::string> m_early_identifier;
    Lifetime m_lifetime;
    std::unique_ptr<InstanceLock> m_taken;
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

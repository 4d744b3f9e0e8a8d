// The builder of the Windows backend: collects registrations in order, then builds the
// application (which decides the instance lock before anything else is made).

#include <memory>
#include <utility>

#include "platform/app.hpp"
#include "platform/registrations.hpp"
#include "platform/running_app.hpp"
#include "platform/windows/application.hpp"

namespace quorvane::platform {

namespace windows {

namespace {

class WindowsBuilder final : public RecordingBuilder<Registrations> {
public:
    WindowsBuilder(Backends backends, Lifetime lifetime) : m_backends(std::move(backends)), m_lifetime(lifetime) {}

    Result<std::unique_ptr<App>> build(Context context) override {
        auto app = Application::create(std::move(context), take_registrations(), std::move(m_backends));
        if (!app) return std::unexpected(app.error());
        return std::make_unique<RunningApp<Application>>(std::move(*app), m_lifetime);
    }

private:
    Backends m_backends;
    Lifetime m_lifetime;
};

}  // namespace

std::unique_ptr<Builder> make_builder(Backends backends, Lifetime lifetime) {
    return std::make_unique<WindowsBuilder>(std::move(backends), lifetime);
}

}  // namespace windows

}  // namespace quorvane::platform

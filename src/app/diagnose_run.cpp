// Gathering the diagnostics report's answers, and the two ways the program uses them: the
// report on standard output, and the start-up check's one line on standard error.

#include <iostream>
#include <utility>

#include "app/diagnose.hpp"
#include "rules/config.hpp"
#include "rules/config_build_settings.hpp"

namespace quorvane::diagnose {

BuildAnswer this_build() {
    const auto settings = config::facility_settings(config::build::k_app_identifier, config::build::k_update_pubkey);
    return BuildAnswer{
        .product = std::string(config::k_product_name),
        .version = std::string(config::build::k_version),
        .package_name = std::string(config::build::k_package_name),
        .package_kind = config::build::k_package_kind == "appimage" ? platform::PackageKind::AppImage
                        : config::build::k_package_kind == "nsis"   ? platform::PackageKind::NsisInstaller
                                                                    : platform::PackageKind::Deb,
        .identifier = std::string(config::build::k_app_identifier),
        .service_origin = std::string(config::build::k_service_origin),
        .self_update = desktop_updates::read_update_setting(settings).state,
    };
}

Answers gather(const BuildAnswer& build, platform::DesktopProbe& probe, http::Transport& transport) {
    Answers answers;
    answers.build = build;
    answers.display = probe.display();
    answers.drawing = probe.drawing();
    answers.web_engine = probe.web_engine();
    answers.scheme = probe.scheme_handler(build.identifier);
    answers.running_copy = probe.running_copy(build.identifier);
    answers.installed_copy = probe.is_installed_copy(build.identifier);
    answers.notifications = probe.notification_server();
    answers.service = probe_service(transport, build.service_origin);
    if (build.self_update == desktop_updates::UpdateSetting::State::Enabled)
        answers.install_tools = probe.install_tools(build.package_kind, build.package_name);
    answers.words = probe.words();
    return answers;
}

int run(const std::expected<Request, UsageError>& request, platform::DesktopProbe& probe, std::ostream& out,
        std::ostream& err) {
    if (!request) {
        err << request.error().message << '\n';
        return 2;
    }
    const auto build = this_build();
    http::SystemTransport transport;
    const auto lines = report(gather(build, probe, transport));
    switch (request->form) {
        case Form::Text:
            out << render_text(build, lines);
            break;
        case Form::Json:
            // Paths and names from the system need not be UTF-8; such bytes are replaced.
            out << render_json(build, lines).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            break;
    }
    out.flush();
    return 0;
}

void check_at_startup(platform::AppHandle& app, std::shared_ptr<platform::DesktopProbe> probe) {
    std::string identifier = app.context().identifier;
    app.spawn([probe = std::move(probe), identifier = std::move(identifier)](std::stop_token) {
        if (auto warning = startup_warning(probe->scheme_handler(identifier), identifier))
            std::cerr << *warning << '\n';
    });
}

}  // namespace quorvane::diagnose

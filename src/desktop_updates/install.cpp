#include "desktop_updates/install.hpp"

#include <iostream>
#include <utility>

#include "desktop_updates/download.hpp"
#include "desktop_updates/installer.hpp"
#include "rules/config_build_settings.hpp"

namespace quorvane::desktop_updates {

namespace {

// Every step of the job in order; false at the first that fails.
bool install(platform::AppHandle& app, StagedPayload payload) {
    auto bytes = payload.file.read(k_reread_limit);
    payload.file.close();  // the staged file goes here, whatever follows
    if (!bytes || bytes->size() > k_size_limit) return false;
    if (!verify_update(payload.update, *bytes)) return false;
    const auto kind = installable_kind(config::build::k_package_kind,
                                       std::as_bytes(std::span(bytes->data(), bytes->size())));
    if (!kind) return false;
    auto* updater = app.facility<platform::Updater>();
    if (!updater) return false;
    return updater
        ->install(platform::InstallRequest{
            .kind = *kind,
            .payload = *bytes,
            .version = payload.update.version,
            .allow_downgrades = allows_downgrades(payload.update.settings),
            .settings = &payload.update.settings,
        })
        .has_value();
}

}  // namespace

std::optional<platform::PackageKind> installable_kind(std::string_view package_kind,
                                                      std::span<const std::byte> payload) {
    const auto recognised = recognise_payload(payload);
    if (!recognised) return std::nullopt;
    switch (*recognised) {
        case PayloadKind::DebianPackage:
            if (package_kind == "deb") return platform::PackageKind::Deb;
            return std::nullopt;
        case PayloadKind::AppImage:
            if (package_kind == "appimage") return platform::PackageKind::AppImage;
            return std::nullopt;
        case PayloadKind::NsisInstaller:
            if (package_kind == "nsis") return platform::PackageKind::NsisInstaller;
            return std::nullopt;
        case PayloadKind::WindowsInstaller:
            if (package_kind == "nsis") return platform::PackageKind::WindowsInstaller;
            return std::nullopt;
        case PayloadKind::ZipArchive:
            if (package_kind == "nsis") return platform::PackageKind::ZipArchive;
            return std::nullopt;
    }
    return std::nullopt;
}

void run_install_job(platform::AppHandle& app, StagedPayload payload) {
    if (!install(app, std::move(payload)))
        std::cerr << "[update] desktop installation did not complete" << std::endl;
    // The exit carries a status, so it is not held back again: the program ends normally.
    app.exit(0);
}

}  // namespace quorvane::desktop_updates

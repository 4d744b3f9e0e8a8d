#pragma once
// Installing a staged update as the program ends.

#include <optional>
#include <span>

#include "desktop_updates/install_state.hpp"
#include "platform/app.hpp"
#include "platform/facilities.hpp"

namespace quorvane::desktop_updates {

// The staged file is read back to at most one byte over the size limit.
inline constexpr std::size_t k_reread_limit = 268'435'457;

// What a build packaged as `package_kind` ("deb", "appimage") installs from `payload`, judged by
// its first bytes; nothing when the payload is not of that kind.
[[nodiscard]] std::optional<platform::PackageKind> installable_kind(std::string_view package_kind,
                                                                    std::span<const std::byte> payload);

// The install job: re-read and close the staged file, verify again, hand the release to the
// updater facility and end the program with status 0. Every failure writes
// "[update] desktop installation did not complete" and ends it with status 0 all the same.
void run_install_job(platform::AppHandle& app, StagedPayload payload);

}  // namespace quorvane::desktop_updates

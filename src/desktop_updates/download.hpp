#pragma once
// Staging a found update: download within the limits, verify, keep in an unnamed file, store.

#include <chrono>
#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "desktop_updates/check.hpp"
#include "desktop_updates/install_state.hpp"
#include "desktop_updates/staged_file.hpp"
#include "http/client.hpp"
#include "platform/app.hpp"

namespace quorvane::desktop_updates {

// 256 MiB: an artifact of exactly this size is accepted, one byte more is not.
inline constexpr std::size_t k_size_limit = 268'435'456;
inline constexpr std::chrono::seconds k_download_timeout{240};
inline constexpr std::string_view k_size_limit_error = "Desktop update exceeds size limit";

// GET of the artifact with the client's defaults (no User-Agent, Accept "*/*"), 240 seconds
// for the whole of it. 4xx and 5xx fail; any other status goes on to the body, which a 3xx's
// body then fails to verify. A declared length above the limit fails before the body is read;
// an undeclared one fails as soon as the body passes it.
[[nodiscard]] std::expected<std::string, CheckError> fetch_artifact(http::Transport& transport,
                                                                    const url::Url& url, std::stop_token stop);

// The minisign signature of `bytes` under the configured key, and the version it was signed
// for against the record's.
[[nodiscard]] std::expected<void, CheckError> verify_update(const Update& update, std::string_view bytes);

// Verifies `bytes` and judges their kind for a build packaged as `package_kind` ("deb",
// "appimage"): a release this build could not install is refused here, so nothing of it is
// staged and the check goes on. Then keeps them in a new staged file in `directory`, rewound.
[[nodiscard]] std::expected<StagedFile, CheckError> verify_and_stage(const Update& update, std::string_view bytes,
                                                                     std::string_view package_kind,
                                                                     std::string_view directory);

// The staging store: true when the payload now waits in `staged`; false, with the file closed,
// when the lock is broken. An older staged payload is closed and replaced.
[[nodiscard]] bool store_staged(StagedUpdate& staged, StagedPayload payload);

// The whole staging step of an attempt: fetch, then verify and stage on the blocking pool,
// then store.
[[nodiscard]] CheckResult stage_update(platform::AppHandle& app, http::Transport& transport,
                                       const Update& update, std::stop_token stop);

}  // namespace quorvane::desktop_updates

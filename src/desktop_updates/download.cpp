#include "desktop_updates/download.hpp"

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <utility>

#include "desktop_updates/install.hpp"
#include "desktop_updates/verify.hpp"
#include "rules/config_build_settings.hpp"

namespace quorvane::desktop_updates {

namespace {

std::unexpected<CheckError> fail(std::string text) { return std::unexpected(CheckError{std::move(text)}); }

const char* describe(VerificationError error) {
    switch (error) {
        case VerificationError::PublicKeyUnreadable:
            return "the update public key cannot be read";
        case VerificationError::SignatureUnreadable:
            return "the update signature cannot be read";
        case VerificationError::SignatureInvalid:
            return "the update signature is not valid";
        case VerificationError::SignedVersionMissing:
            return "the update signature names no version";
        case VerificationError::SignedVersionMismatch:
            return "the update signature was made for another version";
    }
    return "the update could not be verified";
}

// Runs `work` on the platform's pool for blocking work and waits for its result. A job the pool
// drops unrun breaks its promise, which ends the wait with an error.
template <class Work>
auto on_blocking_pool(platform::AppHandle& app, Work& work) -> decltype(work()) {
    using Result = decltype(work());
    auto done = std::make_shared<std::promise<Result>>();
    auto result = done->get_future();
    app.spawn_blocking([done, &work] {
        try {
            done->set_value(work());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        return result.get();
    } catch (const std::exception& error) {
        return fail(std::string("the blocking pool did not run the job: ") + error.what());
    }
}

}  // namespace

std::expected<std::string, CheckError> fetch_artifact(http::Transport& transport, const url::Url& url,
                                                      std::stop_token stop) {
    const http::Request request{.url = url.href(), .headers = {}, .timeout = k_download_timeout};
    std::optional<long> status;
    std::string body;
    bool too_large = false;
    const http::Handlers handlers{
        .on_head = [&](const http::Head& head) {
            status = head.status;
            if (head.status >= 400 && head.status <= 599) return http::Flow::Stop;
            if (head.content_length) {
                if (*head.content_length > k_size_limit) {
                    too_large = true;
                    return http::Flow::Stop;
                }
                // One buffer of the declared size: the artifact is held once, not regrown.
                body.reserve(static_cast<std::size_t>(*head.content_length));
            }
            return http::Flow::Continue;
        },
        .on_body = [&](std::string_view piece) {
            if (piece.size() > k_size_limit - body.size()) {
                too_large = true;
                return http::Flow::Stop;
            }
            body.append(piece);
            return http::Flow::Continue;
        },
    };
    auto sent = transport.get(request, handlers, std::move(stop));
    if (too_large) return fail(std::string(k_size_limit_error));
    if (status && *status >= 400 && *status <= 599)
        return fail("the download answered status " + std::to_string(*status));
    if (!sent) return fail("the download failed: " + sent.error().text);
    return body;
}

std::expected<void, CheckError> verify_update(const Update& update, std::string_view bytes) {
    auto pubkey = update.settings.is_object() ? update.settings.find("pubkey") : update.settings.end();
    if (pubkey == update.settings.end() || !pubkey->is_string()) return fail("no update public key");
    const VerificationInput input{
        .pubkey = pubkey->get_ref<const std::string&>(),
        .signature = update.signature,
        .version = update.version,
    };
    auto verified = verify_artifact(input, std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!verified) return fail(describe(verified.error()));
    return {};
}

std::expected<StagedFile, CheckError> verify_and_stage(const Update& update, std::string_view bytes,
                                                       std::string_view package_kind, std::string_view directory) {
    if (auto verified = verify_update(update, bytes); !verified) return std::unexpected(verified.error());
    if (!installable_kind(package_kind, std::as_bytes(std::span(bytes.data(), bytes.size()))))
        return fail("the release is not a " + std::string(package_kind) + " of this build");
    auto file = StagedFile::create(directory, bytes);
    if (!file) return fail(file.error());
    return std::move(*file);
}

bool store_staged(StagedUpdate& staged, StagedPayload payload) {
    auto locked = staged.guarded.lock();
    if (!locked) {
        payload.file.close();
        return false;
    }
    // An older staged file, should there be one, closes (and so vanishes) as it is replaced.
    (*locked)->state = InstallState<StagedPayload>::Staged{std::move(payload)};
    return true;
}

CheckResult stage_update(platform::AppHandle& app, http::Transport& transport, const Update& update,
                         std::stop_token stop) {
    auto* staged = app.state<StagedUpdate>();
    if (!staged) return fail("self-update is not set up");
    auto bytes = fetch_artifact(transport, update.download_url, std::move(stop));
    if (!bytes) return std::unexpected(bytes.error());
    // The file is stored as soon as it is made, on the pool's thread: an exit requested once its
    // bytes are on disk finds it staged, however long this thread takes to wake up again.
    auto work = [&]() -> CheckResult {
        auto file = verify_and_stage(update, *bytes, config::build::k_package_kind,
                                     StagedFile::temporary_directory());
        if (!file) return std::unexpected(file.error());
        const bool stored = store_staged(*staged, StagedPayload{update, std::move(*file)});
        // The bytes are on disk now: let the memory go.
        std::string().swap(*bytes);
        return stored;
    };
    return on_blocking_pool(app, work);
}

}  // namespace quorvane::desktop_updates

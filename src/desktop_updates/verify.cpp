/*
 * Decides whether downloaded bytes are the announced version, signed by the configured key.
 * verify_artifact undoes the outer base64 of key and signature, gives the file texts inside to the
 * minisign readers and runs minisign::verify over the artifact. check_signed_version comes last,
 * because the trusted comment proves nothing until the global signature over it has held.
 */
#include "desktop_updates/verify.hpp"

#include <optional>

#include "desktop_updates/minisign.hpp"
#include "support/semver.hpp"

namespace quorvane::desktop_updates {

namespace {

constexpr std::string_view k_version_field = "version:";

// The first TAB-separated field that begins "version:" (so is at least 8 characters long).
std::optional<std::string_view> signed_version_of(std::string_view trusted_comment) {
    // "file:a\tversion:1.3.4" fails on its first field, drops it with the TAB, and yields "1.3.4".
    // A bare "version:" yields an empty text, not nullopt.
    for (;;) {
        auto tab = trusted_comment.find('\t');
        auto field = trusted_comment.substr(0, tab);
        if (field.starts_with(k_version_field)) return field.substr(k_version_field.size());
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

std::string_view without_leading_vs(std::string_view text) {
    auto first = text.find_first_not_of('v');
    // A text of nothing but "v"s has no first position, and substr(npos) would throw, so it
    // becomes empty.
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace

std::expected<void, VerificationError> check_signed_version(std::string_view trusted_comment,
                                                            std::string_view version) {
    auto signed_version = signed_version_of(trusted_comment);
    if (!signed_version) return std::unexpected(VerificationError::SignedVersionMissing);

    auto signed_semver = support::Version::parse(without_leading_vs(*signed_version));
    auto record_semver = support::Version::parse(without_leading_vs(version));
    bool equal = false;
    if (signed_semver && record_semver) {
        // Precedence ignores build metadata, but a signature for 1.3.4 must not serve 1.3.4+2.
        equal = *signed_semver == *record_semver && signed_semver->build == record_semver->build;
    } else {
        // Compares the texts with their "v"s kept: "vnightly" does not match "nightly".
        equal = *signed_version == version;
    }
    if (!equal) return std::unexpected(VerificationError::SignedVersionMismatch);
    return {};
}

std::expected<void, VerificationError> verify_artifact(const VerificationInput& input,
                                                       std::span<const std::byte> artifact) {
    // There are two layers of base64: this one wraps the whole file text, and the lines inside are
    // encoded again.
    auto key_text = minisign::decode_base64(input.pubkey);
    if (!key_text) return std::unexpected(VerificationError::PublicKeyUnreadable);
    auto key = minisign::read_public_key(*key_text);
    if (!key) return std::unexpected(VerificationError::PublicKeyUnreadable);

    auto signature_text = minisign::decode_base64(input.signature);
    if (!signature_text) return std::unexpected(VerificationError::SignatureUnreadable);
    auto signature = minisign::read_signature(*signature_text);
    if (!signature) return std::unexpected(VerificationError::SignatureUnreadable);

    // The detailed minisign error is dropped here: a key id mismatch, either failed signature and
    // an unavailable libsodium all become SignatureInvalid.
    if (!minisign::verify(*key, *signature, artifact))
        return std::unexpected(VerificationError::SignatureInvalid);
    return check_signed_version(signature->trusted_comment, input.version);
}

}  // namespace quorvane::desktop_updates

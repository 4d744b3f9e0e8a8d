#pragma once
// The verification of a downloaded update: its minisign signature under the configured key,
// then the version the signature was made for against the version the manifest announced.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

namespace quorvane::desktop_updates {

// What the "updater" setting and the update record hand to the verification, as they hold it.
struct VerificationInput {
    std::string_view pubkey;     // "pubkey": base64 of the text of a minisign public-key file
    std::string_view signature;  // the record's signature: base64 of a minisign signature file
    std::string_view version;    // the record's version text (the manifest's, without a "v")
};

enum class VerificationError {
    PublicKeyUnreadable,    // not base64, or not a minisign public key
    SignatureUnreadable,    // not base64, or not a minisign signature
    SignatureInvalid,       // another key, or the signature fails over the bytes or comment
    SignedVersionMissing,   // the trusted comment has no "version:" field
    SignedVersionMismatch,  // it was signed for another version than the record's
};

// Every signature must state its version (the update subsystem runs only with
// "requireSignedVersion" true), so a comment without one is refused.
[[nodiscard]] std::expected<void, VerificationError> verify_artifact(
    const VerificationInput& input, std::span<const std::byte> artifact);

// The signed-version rule alone, on a trusted comment that has already been verified:
// the first TAB-separated field beginning "version:" names the version; after all leading
// "v"s are removed from both, two semantic versions must be equal including build metadata,
// and texts that are not both semantic versions must be equal byte for byte as given.
[[nodiscard]] std::expected<void, VerificationError> check_signed_version(
    std::string_view trusted_comment, std::string_view version);

}  // namespace quorvane::desktop_updates

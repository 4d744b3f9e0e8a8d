#pragma once
// minisign public keys and signatures (the minisign file format): strict readers of the two
// file texts and Ed25519 verification through libsodium, of both signature algorithms.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::desktop_updates::minisign {

inline constexpr std::size_t k_key_id_size = 8;
inline constexpr std::size_t k_public_key_size = 32;
inline constexpr std::size_t k_signature_size = 64;

using KeyId = std::array<std::byte, k_key_id_size>;

// A public-key file: "untrusted comment: ..." then base64("Ed" || key id || Ed25519 key).
struct PublicKey {
    KeyId key_id{};
    std::array<std::byte, k_public_key_size> key{};
};

enum class SignatureAlgorithm {
    Ed25519,         // "Ed": over the bytes themselves (the legacy form)
    Ed25519Blake2b,  // "ED": over the BLAKE2b-512 digest of the bytes (prehashed)
};

// A signature file: "untrusted comment: ...", base64(algorithm || key id || signature),
// "trusted comment: <text>", base64(global signature over signature || text).
struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Ed25519Blake2b;
    KeyId key_id{};
    std::array<std::byte, k_signature_size> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::byte, k_signature_size> global_signature{};
};

enum class Error {
    // Reading. Lines end in LF or CRLF (the last one may have no end); nothing may follow.
    UntrustedCommentMissing,  // the first line does not begin "untrusted comment: "
    LineMissing,              // the text ends before the file's last line
    Base64Invalid,            // a key or signature line is not canonical, padded base64
    LengthInvalid,            // ... or does not decode to exactly the bytes the format has
    AlgorithmUnsupported,     // not "Ed" for a key; neither "Ed" nor "ED" for a signature
    TrustedCommentMissing,    // the third line does not begin "trusted comment: "
    TrailingText,             // text after the file's last line
    // Verifying.
    KeyIdMismatch,            // the signature names another key
    SignatureInvalid,         // the signature does not hold over the bytes (or their digest)
    GlobalSignatureInvalid,   // the global signature does not hold over signature || comment
    CryptoUnavailable,        // libsodium could not be initialised
};

[[nodiscard]] std::expected<PublicKey, Error> read_public_key(std::string_view text);
[[nodiscard]] std::expected<Signature, Error> read_signature(std::string_view text);

// Key id, then the global signature, then the signature over `message` (for "ED" one pass of
// BLAKE2b-512 over it). The message is only read, never copied.
[[nodiscard]] std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                                std::span<const std::byte> message);

// Canonical standard base64 with padding (RFC 4648 section 4), no white space; nullopt otherwise.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quorvane::desktop_updates::minisign

/*
 * Turns the text of a minisign key or signature file into fixed-size arrays and checks a message
 * against them with libsodium. Both readers walk the text through Lines, collect the lines they
 * need, insist that nothing follows, and only then decode the base64 into a buffer of the exact
 * size. verify takes the two parsed values and checks key id, global signature and message
 * signature in that order. crypto_ready guards both decode_base64 and verify, so a caller needs no
 * set-up of its own.
 */
#include "desktop_updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quorvane::desktop_updates::minisign {

namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";
// A key carries "Ed" even when its signatures are prehashed, so it has its own constant beside the
// signature tags, one of which has the same text.
constexpr std::string_view k_algorithm_key = "Ed";
constexpr std::string_view k_algorithm_legacy = "Ed";
constexpr std::string_view k_algorithm_prehashed = "ED";
constexpr std::size_t k_algorithm_size = 2;
constexpr std::size_t k_digest_size = crypto_generichash_BYTES_MAX;

// The header gives these sizes as plain numbers and does not include sodium.h. A mismatch would
// let libsodium read past the arrays, so it stops the build here.
static_assert(k_public_key_size == crypto_sign_PUBLICKEYBYTES);
static_assert(k_signature_size == crypto_sign_BYTES);
// The digest length is an input of BLAKE2b itself: another length gives a wholly different digest,
// not a shorter one, and prehashed signatures would no longer match.
static_assert(k_digest_size == 64);

// sodium_init answers 1 when the library was already set up, hence the test for >= 0. A failure is
// kept in the static too: later calls return false without trying again.
bool crypto_ready() {
    // sodium_init picks the fastest BLAKE2b and Ed25519 code for this processor; it is safe to
    // call from several threads and does its work once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* as_uchars(const std::byte* p) { return reinterpret_cast<const unsigned char*>(p); }

// The lines of a file text, each without its LF or CRLF; the last line may have no line end.
class Lines {
public:
    // Holds only a view, so the text must outlive this object and the lines it hands out.
    explicit Lines(std::string_view text) : m_rest(text) {}

    // An empty line comes back as an empty view; nullopt means the text is used up. "a\r\nb" gives
    // "a", then "b", then nullopt.
    std::optional<std::string_view> next() {
        if (m_rest.empty()) return std::nullopt;
        auto end = m_rest.find('\n');
        auto line = m_rest.substr(0, end);
        // Without an LF, end is npos and end + 1 would wrap to 0, so nothing would be removed and
        // the same line would come back forever.
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    // One line end after the last line is already consumed by next(), so it still counts as the
    // end; a further blank line does not.
    [[nodiscard]] bool at_end() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// Decodes one base64 line that must hold exactly `out.size()` bytes.
std::expected<void, Error> decode_exact(std::string_view line, std::span<std::byte> out) {
    auto bytes = decode_base64(line);
    // decode_base64 returns nullopt for bad text and for a missing libsodium alike; asking
    // crypto_ready again tells the two apart.
    if (!bytes) return std::unexpected(crypto_ready() ? Error::Base64Invalid : Error::CryptoUnavailable);
    if (bytes->size() != out.size()) return std::unexpected(Error::LengthInvalid);
    std::memcpy(out.data(), bytes->data(), out.size());
    return {};
}

// The prefix must match exactly, its final space included. The view returned points into the text
// behind `lines`.
std::expected<std::string_view, Error> comment_line(Lines& lines, std::string_view prefix,
                                                    Error missing) {
    auto line = lines.next();
    if (!line) return std::unexpected(Error::LineMissing);
    if (!line->starts_with(prefix)) return std::unexpected(missing);
    return line->substr(prefix.size());
}

// Accepts an empty line as well; decode_exact then refuses it with LengthInvalid, as it decodes to
// 0 bytes.
std::expected<std::string_view, Error> data_line(Lines& lines) {
    auto line = lines.next();
    if (!line) return std::unexpected(Error::LineMissing);
    return *line;
}

// Needs at least two bytes, and the view is valid only while the caller's buffer is.
std::string_view algorithm_of(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), k_algorithm_size};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!crypto_ready()) return std::nullopt;
    // libsodium 1.0.18 reads every byte from 0x80 up as "/"; only the alphabet and padding pass.
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    if (text.find_first_not_of(alphabet) != std::string_view::npos) return std::nullopt;
    // Room for every full group of four characters plus one more group: a 56-character key line
    // gets 45 bytes and uses 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    // With no ignore set and no end pointer, libsodium fails on any character it cannot use
    // instead of stopping there and reporting success.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// minisign format, public key: the untrusted comment, then one base64 line of 42 bytes.
std::expected<PublicKey, Error> read_public_key(std::string_view text) {
    Lines lines(text);
    if (auto comment = comment_line(lines, k_untrusted_prefix, Error::UntrustedCommentMissing);
        !comment)
        return std::unexpected(comment.error());
    auto key_line = data_line(lines);
    if (!key_line) return std::unexpected(key_line.error());
    // Checked before decoding, so a text with extra lines reports TrailingText even when its
    // base64 is bad as well.
    if (!lines.at_end()) return std::unexpected(Error::TrailingText);

    std::array<std::byte, k_algorithm_size + k_key_id_size + k_public_key_size> bytes{};
    if (auto decoded = decode_exact(*key_line, bytes); !decoded) return std::unexpected(decoded.error());
    if (algorithm_of(bytes) != k_algorithm_key) return std::unexpected(Error::AlgorithmUnsupported);

    PublicKey key;
    // Of the 42 bytes, 0-1 are the algorithm, 2-9 the key id and 10-41 the key.
    std::memcpy(key.key_id.data(), bytes.data() + k_algorithm_size, k_key_id_size);
    std::memcpy(key.key.data(), bytes.data() + k_algorithm_size + k_key_id_size, k_public_key_size);
    return key;
}

// minisign format, signature: the untrusted comment, base64 of 74 bytes (algorithm, key id,
// signature), the trusted comment, base64 of the 64-byte global signature.
std::expected<Signature, Error> read_signature(std::string_view text) {
    Lines lines(text);
    if (auto comment = comment_line(lines, k_untrusted_prefix, Error::UntrustedCommentMissing);
        !comment)
        return std::unexpected(comment.error());
    auto signature_line = data_line(lines);
    if (!signature_line) return std::unexpected(signature_line.error());
    auto trusted = comment_line(lines, k_trusted_prefix, Error::TrustedCommentMissing);
    if (!trusted) return std::unexpected(trusted.error());
    auto global_line = data_line(lines);
    if (!global_line) return std::unexpected(global_line.error());
    if (!lines.at_end()) return std::unexpected(Error::TrailingText);

    std::array<std::byte, k_algorithm_size + k_key_id_size + k_signature_size> bytes{};
    if (auto decoded = decode_exact(*signature_line, bytes); !decoded)
        return std::unexpected(decoded.error());
    Signature signature;
    auto algorithm = algorithm_of(bytes);
    // Only the case of the second letter separates the two forms, so the comparison must stay
    // case-sensitive.
    if (algorithm == k_algorithm_prehashed)
        signature.algorithm = SignatureAlgorithm::Ed25519Blake2b;
    else if (algorithm == k_algorithm_legacy)
        signature.algorithm = SignatureAlgorithm::Ed25519;
    else
        return std::unexpected(Error::AlgorithmUnsupported);
    std::memcpy(signature.key_id.data(), bytes.data() + k_algorithm_size, k_key_id_size);
    std::memcpy(signature.signature.data(), bytes.data() + k_algorithm_size + k_key_id_size,
                k_signature_size);
    // Decodes straight into the 64-byte member, whose size is what enforces the length.
    if (auto decoded = decode_exact(*global_line, signature.global_signature); !decoded)
        return std::unexpected(decoded.error());
    // Copied because the view points into the caller's text, which the Signature may outlive.
    signature.trusted_comment = std::string(*trusted);
    return signature;
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::byte> message) {
    if (!crypto_ready()) return std::unexpected(Error::CryptoUnavailable);
    // The id only tells which key was meant and gives a clearer error; the proof lies in the two
    // signature checks below.
    if (signature.key_id != key.key_id) return std::unexpected(Error::KeyIdMismatch);

    // The global signature first: it is cheap, and a changed trusted comment is refused before
    // the artifact is read.
    std::vector<unsigned char> global_message(k_signature_size + signature.trusted_comment.size());
    // The signed bytes are the 64 signature bytes followed directly by the comment without its
    // prefix: a 20-byte comment makes 84 bytes.
    std::memcpy(global_message.data(), signature.signature.data(), k_signature_size);
    std::memcpy(global_message.data() + k_signature_size, signature.trusted_comment.data(),
                signature.trusted_comment.size());
    // Because the signature is part of what is signed, a comment taken from another signature by
    // the same key fails here.
    if (crypto_sign_verify_detached(as_uchars(signature.global_signature.data()),
                                    global_message.data(), global_message.size(),
                                    as_uchars(key.key.data())) != 0)
        return std::unexpected(Error::GlobalSignatureInvalid);

    // Starts as a failure, so an algorithm value that matches no case ends as SignatureInvalid.
    int verified = -1;
    switch (signature.algorithm) {
        case SignatureAlgorithm::Ed25519:
            verified = crypto_sign_verify_detached(as_uchars(signature.signature.data()),
                                                   as_uchars(message.data()), message.size(),
                                                   as_uchars(key.key.data()));
            break;
        case SignatureAlgorithm::Ed25519Blake2b: {
            std::array<unsigned char, k_digest_size> digest{};
            // The null key and zero length select plain, unkeyed BLAKE2b.
            if (crypto_generichash(digest.data(), digest.size(), as_uchars(message.data()),
                                   message.size(), nullptr, 0) != 0)
                return std::unexpected(Error::SignatureInvalid);
            verified = crypto_sign_verify_detached(as_uchars(signature.signature.data()),
                                                   digest.data(), digest.size(),
                                                   as_uchars(key.key.data()));
            break;
        }
    }
    if (verified != 0) return std::unexpected(Error::SignatureInvalid);
    return {};
}

}  // namespace quorvane::desktop_updates::minisign

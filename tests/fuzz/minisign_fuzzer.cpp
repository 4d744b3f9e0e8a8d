// libFuzzer target for the minisign public-key and signature readers and the update
// verification around them. Beyond "no crash, no sanitizer report" it checks that whatever is
// read was canonical: the key and signature lines are the base64 of the fields read from them,
// and the trusted comment is its line without the prefix.
//
// Input layout: the first byte picks the reader (public key, signature, the whole update
// verification with the input as the base64 signature text, or the signed-version rule with
// the comment and version split at the first newline); the rest is its text.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_updates/minisign.hpp"
#include "desktop_updates/verify.hpp"

namespace {

namespace minisign = quorvane::desktop_updates::minisign;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

// The lines as the readers split them: LF or CRLF ends, the last line's end optional.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::string base64(std::span<const std::byte> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

template <std::size_t N>
std::string base64_of(std::string_view algorithm, const minisign::KeyId& id,
                      const std::array<std::byte, N>& payload) {
    std::vector<std::byte> bytes(2 + id.size() + N);
    std::memcpy(bytes.data(), algorithm.data(), 2);
    std::memcpy(bytes.data() + 2, id.data(), id.size());
    std::memcpy(bytes.data() + 2 + id.size(), payload.data(), N);
    return base64(bytes);
}

void public_key(std::string_view text) {
    auto key = minisign::read_public_key(text);
    if (!key) return;
    auto lines = lines_of(text);
    if (lines.size() != 2) fail("a key read from other than two lines", text);
    if (lines[1] != base64_of("Ed", key->key_id, key->key)) fail("key line not canonical", text);
}

void signature(std::string_view text) {
    auto sig = minisign::read_signature(text);
    if (!sig) return;
    auto lines = lines_of(text);
    if (lines.size() != 4) fail("a signature read from other than four lines", text);
    auto algorithm = sig->algorithm == minisign::SignatureAlgorithm::Ed25519 ? "Ed" : "ED";
    if (lines[1] != base64_of(algorithm, sig->key_id, sig->signature)) fail("signature line not canonical", text);
    if (lines[2] != "trusted comment: " + sig->trusted_comment) fail("trusted comment changed", text);
    if (lines[3] != base64(sig->global_signature)) fail("global signature line not canonical", text);

    // Verification of what was read, under a key of our own: it must come back as a value.
    minisign::PublicKey key{sig->key_id, {}};
    (void)minisign::verify(key, *sig, std::as_bytes(std::span(text.data(), text.size())));
}

void update(std::string_view signature_base64) {
    // An arbitrary but well-formed key; the signature text is the input.
    static const std::string pubkey = [] {
        std::string file = "untrusted comment: fuzz key\nRWQ" + std::string(53, 'A') + "\n";
        return base64(std::as_bytes(std::span(file.data(), file.size())));
    }();
    constexpr std::string_view artifact = "artifact";
    (void)quorvane::desktop_updates::verify_artifact(
        {.pubkey = pubkey, .signature = signature_base64, .version = "1.3.4"},
        std::as_bytes(std::span(artifact.data(), artifact.size())));
}

void signed_version(std::string_view text) {
    auto newline = text.find('\n');
    auto comment = text.substr(0, newline);
    auto version = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    (void)quorvane::desktop_updates::check_signed_version(comment, version);
    // A comment whose first field is "version:" and the version itself always matches.
    if (version.find('\t') == std::string_view::npos &&
        !quorvane::desktop_updates::check_signed_version("version:" + std::string(version), version))
        fail("a version does not match itself", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: public_key(text); break;
        case 1: signature(text); break;
        case 2: update(text); break;
        case 3: signed_version(text); break;
    }
    return 0;
}

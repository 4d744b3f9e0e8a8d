#include "desktop_updates/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

#include "minisign_cli.hpp"

namespace quorvane::desktop_updates::minisign {

void PrintTo(Error error, std::ostream* out) {
    switch (error) {
        case Error::UntrustedCommentMissing: *out << "UntrustedCommentMissing"; return;
        case Error::LineMissing: *out << "LineMissing"; return;
        case Error::Base64Invalid: *out << "Base64Invalid"; return;
        case Error::LengthInvalid: *out << "LengthInvalid"; return;
        case Error::AlgorithmUnsupported: *out << "AlgorithmUnsupported"; return;
        case Error::TrustedCommentMissing: *out << "TrustedCommentMissing"; return;
        case Error::TrailingText: *out << "TrailingText"; return;
        case Error::KeyIdMismatch: *out << "KeyIdMismatch"; return;
        case Error::SignatureInvalid: *out << "SignatureInvalid"; return;
        case Error::GlobalSignatureInvalid: *out << "GlobalSignatureInvalid"; return;
        case Error::CryptoUnavailable: *out << "CryptoUnavailable"; return;
    }
}

namespace {

using namespace test_support;

constexpr std::string_view k_comment = "timestamp:1766000000\tfile:a.deb\tversion:1.3.4";
constexpr std::string_view k_message = "the artifact\n";

// A key and two signatures of k_message made by the minisign tool, as file texts.
class MinisignFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        TempDir dir;
        auto keys = KeyPair::generate(dir.path(), "key");
        write_file(dir.path() / "message", k_message);
        keys.sign(dir.path() / "message", dir.path() / "prehashed", k_comment, SignatureForm::Prehashed);
        keys.sign(dir.path() / "message", dir.path() / "legacy", k_comment, SignatureForm::Legacy);
        s_key = new std::string(read_file(keys.public_key));
        s_prehashed = new std::string(read_file(dir.path() / "prehashed"));
        s_legacy = new std::string(read_file(dir.path() / "legacy"));
    }
    static void TearDownTestSuite() {
        delete s_legacy;
        delete s_prehashed;
        delete s_key;
    }

    static inline std::string* s_key = nullptr;
    static inline std::string* s_prehashed = nullptr;
    static inline std::string* s_legacy = nullptr;
};

// The line with one base64 character changed only in bits that the padding drops.
std::string with_noncanonical_end(const std::string& line) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto last = line.find('=') - 1;
    auto copy = line;
    copy[last] = alphabet[alphabet.find(line[last]) ^ 1];
    return copy;
}

std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    auto lines = lines_of(text);
    lines.at(index) = line;
    return join_lines(lines);
}

std::string reencoded(const std::string& text, std::size_t index, std::size_t offset, char value) {
    auto lines = lines_of(text);
    auto bytes = unbase64(lines.at(index));
    bytes.at(offset) = value;
    lines.at(index) = base64(bytes);
    return join_lines(lines);
}

std::string crlf(const std::string& text) {
    std::string out;
    for (const auto& line : lines_of(text)) (out += line) += "\r\n";
    return out;
}

TEST_F(MinisignFiles, ReadsTheToolsFilesFieldByField) {
    auto key = read_public_key(*s_key);
    ASSERT_TRUE(key) << testing::PrintToString(key.error());
    // The tool names the key id in its comment as a little-endian 64-bit number in hex,
    // without leading zeros.
    std::string id;
    for (auto i = key->key_id.size(); i-- > 0;) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(key->key_id[i]));
        id += hex;
    }
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_EQ(lines_of(*s_key).at(0), "untrusted comment: minisign public key " + id);

    for (auto [text, algorithm] : {std::pair{s_prehashed, SignatureAlgorithm::Ed25519Blake2b},
                                   std::pair{s_legacy, SignatureAlgorithm::Ed25519}}) {
        auto signature = read_signature(*text);
        ASSERT_TRUE(signature) << testing::PrintToString(signature.error());
        EXPECT_EQ(signature->algorithm, algorithm);
        EXPECT_EQ(signature->key_id, key->key_id);
        EXPECT_EQ(signature->trusted_comment, k_comment);
        EXPECT_TRUE(verify(*key, *signature, bytes_of(k_message)));
    }
}

TEST_F(MinisignFiles, RefusesPublicKeysThatAreNotExactlyTheFormat) {
    const auto& key = *s_key;
    auto key_line = lines_of(key).at(1);
    const struct {
        const char* name;
        std::string text;
        std::optional<Error> expected;  // nullopt: read
    } cases[] = {
        {"as written", key, std::nullopt},
        {"CRLF line ends", crlf(key), std::nullopt},
        {"no final line end", key.substr(0, key.size() - 1), std::nullopt},
        {"empty", "", Error::LineMissing},
        {"comment only", lines_of(key).at(0) + "\n", Error::LineMissing},
        {"key line only", key_line + "\n", Error::UntrustedCommentMissing},
        {"other comment", with_line(key, 0, "comment: minisign public key"), Error::UntrustedCommentMissing},
        {"comment prefix in capitals", with_line(key, 0, "Untrusted comment: x"),
         Error::UntrustedCommentMissing},
        {"space after the key", with_line(key, 1, key_line + " "), Error::Base64Invalid},
        {"URL-safe alphabet", with_line(key, 1, "-" + key_line.substr(1)), Error::Base64Invalid},
        {"padded", with_line(key, 1, key_line + "===="), Error::Base64Invalid},
        {"four characters short", with_line(key, 1, key_line.substr(0, 52)), Error::LengthInvalid},
        {"four characters long", with_line(key, 1, key_line + "AAAA"), Error::LengthInvalid},
        {"algorithm ED", reencoded(key, 1, 1, 'D'), Error::AlgorithmUnsupported},
        {"algorithm Ex", reencoded(key, 1, 1, 'x'), Error::AlgorithmUnsupported},
        {"a further line", key + "untrusted comment: again\n", Error::TrailingText},
        {"an empty further line", key + "\n", Error::TrailingText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read_public_key(c.text);
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            EXPECT_TRUE(result) << testing::PrintToString(result.error());
        }
    }
}

TEST_F(MinisignFiles, RefusesSignaturesThatAreNotExactlyTheFormat) {
    const auto& sig = *s_prehashed;
    auto lines = lines_of(sig);
    const struct {
        const char* name;
        std::string text;
        std::optional<Error> expected;
    } cases[] = {
        {"as written", sig, std::nullopt},
        {"legacy", *s_legacy, std::nullopt},
        {"CRLF line ends", crlf(sig), std::nullopt},
        {"no final line end", sig.substr(0, sig.size() - 1), std::nullopt},
        {"empty trusted comment", with_line(sig, 2, "trusted comment: "), std::nullopt},
        {"empty", "", Error::LineMissing},
        {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", Error::LineMissing},
        {"no untrusted comment", with_line(sig, 0, "signature from minisign secret key"),
         Error::UntrustedCommentMissing},
        {"no trusted comment prefix", with_line(sig, 2, lines[2].substr(17)), Error::TrustedCommentMissing},
        {"trusted comment prefix without its space", with_line(sig, 2, "trusted comment:" + lines[2].substr(17)),
         Error::TrustedCommentMissing},
        {"lines swapped", join_lines({lines[0], lines[2], lines[1], lines[3]}), Error::TrustedCommentMissing},
        {"signature line not base64", with_line(sig, 1, "-" + lines[1].substr(1)), Error::Base64Invalid},
        {"global signature with a byte above ASCII", with_line(sig, 3, "\xab" + lines[3].substr(1)),
         Error::Base64Invalid},
        {"global signature not canonical", with_line(sig, 3, with_noncanonical_end(lines[3])),
         Error::Base64Invalid},
        {"signature not canonical", with_line(sig, 1, with_noncanonical_end(lines[1])), Error::Base64Invalid},
        {"global signature without padding", with_line(sig, 3, lines[3].substr(0, lines[3].size() - 2)),
         Error::Base64Invalid},
        {"signature four characters short", with_line(sig, 1, lines[1].substr(4)), Error::LengthInvalid},
        {"global signature a key long", with_line(sig, 3, lines_of(*s_key)[1]), Error::LengthInvalid},
        {"global signature in the signature line", with_line(sig, 1, lines[3]), Error::LengthInvalid},
        {"algorithm EE", reencoded(sig, 1, 1, 'E'), Error::AlgorithmUnsupported},
        {"algorithm eD", reencoded(sig, 1, 0, 'e'), Error::AlgorithmUnsupported},
        {"a further line", sig + "extra\n", Error::TrailingText},
        {"an empty further line", sig + "\n", Error::TrailingText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read_signature(c.text);
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            EXPECT_TRUE(result) << testing::PrintToString(result.error());
        }
    }
}

TEST_F(MinisignFiles, VerifiesKeyIdThenGlobalSignatureThenMessage) {
    auto key = *read_public_key(*s_key);
    auto good = *read_signature(*s_prehashed);
    const struct {
        const char* name;
        void (*change)(PublicKey&, Signature&);
        std::string_view message;
        Error expected;
    } cases[] = {
        {"other key id", [](PublicKey& k, Signature&) { k.key_id[0] ^= std::byte{1}; }, k_message,
         Error::KeyIdMismatch},
        {"trusted comment changed", [](PublicKey&, Signature& s) { s.trusted_comment += "x"; }, k_message,
         Error::GlobalSignatureInvalid},
        {"signature changed", [](PublicKey&, Signature& s) { s.signature[63] ^= std::byte{0x40}; },
         k_message, Error::GlobalSignatureInvalid},
        {"other message", [](PublicKey&, Signature&) {}, "the artifact", Error::SignatureInvalid},
        {"legacy claim for a prehashed signature",
         [](PublicKey&, Signature& s) { s.algorithm = SignatureAlgorithm::Ed25519; }, k_message,
         Error::SignatureInvalid},
        {"empty message", [](PublicKey&, Signature&) {}, "", Error::SignatureInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = key;
        auto s = good;
        c.change(k, s);
        auto result = verify(k, s, bytes_of(c.message));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
}

TEST(Base64, DecodesOnlyCanonicalPaddedText) {
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("Zm9vYg=="), "foob");
    EXPECT_EQ(decode_base64("Zm9vYmE="), "fooba");
    EXPECT_EQ(decode_base64("Zm9vYmFy"), "foobar");
    for (std::string_view text : {"Zm9vYg", "Zm9vYg=", "Zm9vYh==", "Zm9v\nYmFy", "Zm9vYmFy\n", " Zm9v",
                                  "Zm9vYg===", "Zm9v-_==", "=", "Zm9vYg==Zm9v", "Zm9v\xffmFy", "Zm9vY\x80=="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_base64(text));
    }
}

}  // namespace
}  // namespace quorvane::desktop_updates::minisign

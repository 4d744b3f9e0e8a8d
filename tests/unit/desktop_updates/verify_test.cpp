#include "desktop_updates/verify.hpp"

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "minisign_cli.hpp"

namespace quorvane::desktop_updates {

void PrintTo(VerificationError error, std::ostream* out) {
    switch (error) {
        case VerificationError::PublicKeyUnreadable: *out << "PublicKeyUnreadable"; return;
        case VerificationError::SignatureUnreadable: *out << "SignatureUnreadable"; return;
        case VerificationError::SignatureInvalid: *out << "SignatureInvalid"; return;
        case VerificationError::SignedVersionMissing: *out << "SignedVersionMissing"; return;
        case VerificationError::SignedVersionMismatch: *out << "SignedVersionMismatch"; return;
    }
}

namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr std::string_view k_comment =
    "timestamp:1766000000\tfile:quorvane-shell_1.3.4_amd64.deb\tversion:1.3.4";

// A release signed by `minisign -S`, its public key and the artifact, all as files in `dir`.
struct SignedFiles {
    fs::path public_key;
    fs::path artifact;
    fs::path signature;

    [[nodiscard]] std::expected<void, VerificationError> verify(std::string_view version) const {
        auto bytes = read_file(artifact);
        return verify_artifact({.pubkey = base64(read_file(public_key)),
                                .signature = base64(read_file(signature)),
                                .version = version},
                               bytes_of(bytes));
    }
};

class UpdateVerification : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        s_dir = new TempDir;
        s_ours = new KeyPair(KeyPair::generate(s_dir->path(), "ours"));
        s_other = new KeyPair(KeyPair::generate(s_dir->path(), "other"));
        // A little over 1 MiB, not a multiple of any block size.
        s_artifact = new std::string(1'048'576 + 77, '\0');
        const unsigned char seed[randombytes_SEEDBYTES] = {1, 3, 4};
        randombytes_buf_deterministic(s_artifact->data(), s_artifact->size(), seed);
    }
    static void TearDownTestSuite() {
        delete s_artifact;
        delete s_other;
        delete s_ours;
        delete s_dir;
    }

    // A fresh folder with the artifact, signed by `signer` with `comment` in `form`.
    static SignedFiles sign(std::string_view name, const KeyPair& signer, std::string_view comment,
                            SignatureForm form) {
        fs::path dir = s_dir->path() / name;
        fs::create_directory(dir);
        SignedFiles files{s_ours->public_key, dir / "artifact", dir / "artifact.minisig"};
        write_file(files.artifact, *s_artifact);
        signer.sign(files.artifact, files.signature, comment, form);
        return files;
    }

    static inline TempDir* s_dir = nullptr;
    static inline KeyPair* s_ours = nullptr;
    static inline KeyPair* s_other = nullptr;
    static inline std::string* s_artifact = nullptr;
};

// What is done to the signed files before both verifiers see them.
enum class Change {
    None,
    FlipArtifactBit,
    TruncateArtifact,
    AppendToArtifact,
    FlipSignatureBit,
    FlipAlgorithmCase,  // "ED" <-> "Ed": the same signature claimed for the other form
    FlipTrustedCommentBit,
    FlipGlobalSignatureBit,
    OtherKeyWithOurId,  // the public key's Ed25519 key replaced, its key id kept
    CrlfLineEnds,       // the signature file as a text-mode write on Windows leaves it
};

std::string flip_in_base64_line(const std::string& line, std::size_t offset, unsigned char mask) {
    auto bytes = unbase64(line);
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ static_cast<char>(mask));
    return base64(bytes);
}

void apply(Change change, const SignedFiles& files, const KeyPair& other) {
    auto artifact = read_file(files.artifact);
    auto signature = lines_of(read_file(files.signature));
    switch (change) {
        case Change::None: return;
        case Change::FlipArtifactBit:
            artifact[artifact.size() / 2] = static_cast<char>(artifact[artifact.size() / 2] ^ 0x10);
            return write_file(files.artifact, artifact);
        case Change::TruncateArtifact:
            return write_file(files.artifact, std::string_view(artifact).substr(0, artifact.size() - 1));
        case Change::AppendToArtifact: return write_file(files.artifact, artifact + "\n");
        case Change::FlipSignatureBit:
            signature.at(1) = flip_in_base64_line(signature.at(1), 2 + 8 + 20, 0x01);
            return write_file(files.signature, join_lines(signature));
        case Change::FlipAlgorithmCase:
            signature.at(1) = flip_in_base64_line(signature.at(1), 1, 0x20);
            return write_file(files.signature, join_lines(signature));
        case Change::FlipTrustedCommentBit: {
            auto at = signature.at(2).find("timestamp:1") + 10;
            signature.at(2)[at] = static_cast<char>(signature.at(2)[at] ^ 0x01);  // '1' -> '0'
            return write_file(files.signature, join_lines(signature));
        }
        case Change::FlipGlobalSignatureBit:
            signature.at(3) = flip_in_base64_line(signature.at(3), 5, 0x80);
            return write_file(files.signature, join_lines(signature));
        case Change::OtherKeyWithOurId: {
            auto ours = lines_of(read_file(files.public_key));
            auto theirs = lines_of(read_file(other.public_key));
            auto key = unbase64(theirs.at(1));
            key.replace(2, 8, unbase64(ours.at(1)).substr(2, 8));
            ours.at(1) = base64(key);
            write_file(files.artifact.parent_path() / "mixed.pub", join_lines(ours));
            return;
        }
        case Change::CrlfLineEnds: {
            std::string text;
            for (const auto& line : signature) (text += line) += "\r\n";
            return write_file(files.signature, text);
        }
    }
}

TEST_F(UpdateVerification, AgreesWithTheMinisignToolOnEveryCase) {
    enum class Signer { Ours, Other };
    constexpr auto prehashed = SignatureForm::Prehashed;
    constexpr auto legacy = SignatureForm::Legacy;
    constexpr std::optional<VerificationError> accepted;
    constexpr auto invalid = VerificationError::SignatureInvalid;
    constexpr auto missing = VerificationError::SignedVersionMissing;
    constexpr auto mismatch = VerificationError::SignedVersionMismatch;
    struct Case {
        const char* name;
        SignatureForm form;
        Signer signer;
        Change change;
        std::string_view comment;
        std::string_view version;  // the record's
        std::optional<VerificationError> expected;
    };
    const Case cases[] = {
        {"prehashed", prehashed, Signer::Ours, Change::None, k_comment, "1.3.4", accepted},
        {"legacy", legacy, Signer::Ours, Change::None, k_comment, "1.3.4", accepted},
        {"crlf", prehashed, Signer::Ours, Change::CrlfLineEnds, k_comment, "1.3.4", accepted},
        {"other-key", prehashed, Signer::Other, Change::None, k_comment, "1.3.4", invalid},
        {"other-key-legacy", legacy, Signer::Other, Change::None, k_comment, "1.3.4", invalid},
        {"other-key-our-id", prehashed, Signer::Ours, Change::OtherKeyWithOurId, k_comment, "1.3.4", invalid},
        {"file-bit", prehashed, Signer::Ours, Change::FlipArtifactBit, k_comment, "1.3.4", invalid},
        {"file-bit-legacy", legacy, Signer::Ours, Change::FlipArtifactBit, k_comment, "1.3.4", invalid},
        {"truncated", prehashed, Signer::Ours, Change::TruncateArtifact, k_comment, "1.3.4", invalid},
        {"truncated-legacy", legacy, Signer::Ours, Change::TruncateArtifact, k_comment, "1.3.4", invalid},
        {"appended", prehashed, Signer::Ours, Change::AppendToArtifact, k_comment, "1.3.4", invalid},
        {"appended-legacy", legacy, Signer::Ours, Change::AppendToArtifact, k_comment, "1.3.4", invalid},
        {"signature-bit", prehashed, Signer::Ours, Change::FlipSignatureBit, k_comment, "1.3.4", invalid},
        {"signature-bit-legacy", legacy, Signer::Ours, Change::FlipSignatureBit, k_comment, "1.3.4", invalid},
        {"algorithm", prehashed, Signer::Ours, Change::FlipAlgorithmCase, k_comment, "1.3.4", invalid},
        {"algorithm-legacy", legacy, Signer::Ours, Change::FlipAlgorithmCase, k_comment, "1.3.4", invalid},
        {"comment-bit", prehashed, Signer::Ours, Change::FlipTrustedCommentBit, k_comment, "1.3.4", invalid},
        {"comment-bit-legacy", legacy, Signer::Ours, Change::FlipTrustedCommentBit, k_comment, "1.3.4", invalid},
        {"global-bit", prehashed, Signer::Ours, Change::FlipGlobalSignatureBit, k_comment, "1.3.4", invalid},
        {"global-bit-legacy", legacy, Signer::Ours, Change::FlipGlobalSignatureBit, k_comment, "1.3.4", invalid},
        // The signed-version rule: the tool checks no versions, so it accepts all of these.
        {"no-version", prehashed, Signer::Ours, Change::None,
         "timestamp:1766000000\tfile:quorvane-shell_1.3.4_amd64.deb", "1.3.4", missing},
        {"other-version", prehashed, Signer::Ours, Change::None,
         "timestamp:1766000000\tversion:1.3.5", "1.3.4", mismatch},
        {"other-version-legacy", legacy, Signer::Ours, Change::None, "version:1.3.3", "1.3.4", mismatch},
        {"leading-v", prehashed, Signer::Ours, Change::None, "timestamp:1766000000\tversion:v1.3.4",
         "1.3.4", accepted},
        {"build-metadata-unsigned", prehashed, Signer::Ours, Change::None, k_comment,
         "1.3.4+build.7", mismatch},
        {"build-metadata-signed", prehashed, Signer::Ours, Change::None,
         "timestamp:1766000000\tversion:1.3.4+build.7", "1.3.4+build.7", accepted},
        {"build-metadata-other", legacy, Signer::Ours, Change::None, "version:1.3.4+build.8",
         "1.3.4+build.7", mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = sign(c.name, c.signer == Signer::Ours ? *s_ours : *s_other, c.comment, c.form);
        apply(c.change, files, *s_other);
        if (c.change == Change::OtherKeyWithOurId) files.public_key = files.artifact.parent_path() / "mixed.pub";

        auto ours = files.verify(c.version);
        bool tool = minisign_accepts(files.public_key, files.artifact, files.signature);
        if (c.expected) {
            ASSERT_FALSE(ours);
            EXPECT_EQ(ours.error(), *c.expected);
        } else {
            EXPECT_TRUE(ours) << testing::PrintToString(ours.error());
        }
        // The tool's verdict is the signature's: only the version rule is ours alone.
        bool signature_holds = ours || ours.error() == missing || ours.error() == mismatch;
        EXPECT_EQ(tool, signature_holds);
    }
}

TEST_F(UpdateVerification, ReadsOnlyStrictBase64OfTheTwoFiles) {
    auto files = sign("base64", *s_ours, k_comment, SignatureForm::Prehashed);
    auto key = base64(read_file(files.public_key));
    auto signature = base64(read_file(files.signature));
    auto artifact = read_file(files.artifact);
    auto verify = [&](std::string_view k, std::string_view s) {
        return verify_artifact({.pubkey = k, .signature = s, .version = "1.3.4"}, bytes_of(artifact));
    };
    ASSERT_TRUE(verify(key, signature));

    // Without its padding. Whether the key's base64 has any depends on the key file's length,
    // and minisign writes the key id in its comment without leading zeros: when there is none,
    // the last group is cut short instead, which strict base64 refuses all the same.
    auto unpadded = key.substr(0, key.find('='));
    if (unpadded.size() == key.size()) unpadded.pop_back();
    // As `base64` without -w0 writes it: 76-character lines.
    auto wrapped = signature;
    for (std::size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\n");
    const struct {
        const char* name;
        std::string key, signature;
        VerificationError expected;
    } cases[] = {
        {"key with a line end", key + "\n", signature, VerificationError::PublicKeyUnreadable},
        {"key without padding", unpadded, signature,
         VerificationError::PublicKeyUnreadable},
        {"key is the file text", read_file(files.public_key), signature,
         VerificationError::PublicKeyUnreadable},
        {"key is a signature", signature, signature, VerificationError::PublicKeyUnreadable},
        {"empty key", "", signature, VerificationError::PublicKeyUnreadable},
        {"signature wrapped", key, wrapped, VerificationError::SignatureUnreadable},
        {"signature with spaces", key, " " + signature, VerificationError::SignatureUnreadable},
        {"signature is a key", key, key, VerificationError::SignatureUnreadable},
        {"empty signature", key, "", VerificationError::SignatureUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify(c.key, c.signature);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
}

TEST(SignedVersion, FollowsTheFieldAndComparisonRules) {
    constexpr std::optional<VerificationError> match;
    constexpr auto missing = VerificationError::SignedVersionMissing;
    constexpr auto mismatch = VerificationError::SignedVersionMismatch;
    const struct {
        std::string_view comment;
        std::string_view version;
        std::optional<VerificationError> expected;
    } cases[] = {
        {"timestamp:1\tfile:a.deb\tversion:1.3.4", "1.3.4", match},
        {"version:1.3.4", "1.3.4", match},
        {"version:1.3.4\t", "1.3.4", match},
        {"version:v1.3.4", "1.3.4", match},
        {"version:vvv1.3.4", "1.3.4", match},
        {"version:1.3.4", "v1.3.4", match},
        {"version:1.3.4-rc.1", "1.3.4-rc.1", match},
        {"version:1.3.4+build.7", "1.3.4+build.7", match},
        {"version:1.3.4", "1.3.5", mismatch},
        {"version:1.3.4-rc.1", "1.3.4", mismatch},
        {"version:1.3.4", "1.3.4+build.7", mismatch},
        {"version:1.3.4+build.7", "1.3.4", mismatch},
        {"version:1.3.4+a", "1.3.4+b", mismatch},
        {"version:", "1.3.4", mismatch},
        {"version:1.3.4 ", "1.3.4", mismatch},
        // The first version field counts, wherever it stands.
        {"version:1.3.5\tversion:1.3.4", "1.3.4", mismatch},
        {"versions:1.3.5\tversion:1.3.4", "1.3.4", match},
        // Texts that are not semantic versions compare byte for byte, before any "v" is removed.
        {"version:nightly-7", "nightly-7", match},
        {"version:vnightly", "nightly", mismatch},
        {"version:01.3.4", "1.3.4", mismatch},
        {"version:1.3", "1.3", match},
        // No version field.
        {"", "1.3.4", missing},
        {"timestamp:1\tfile:a.deb", "1.3.4", missing},
        {"version 1.3.4", "1.3.4", missing},
        {"Version:1.3.4", "1.3.4", missing},
        {"file:version:1.3.4", "1.3.4", missing},
        {"timestamp:1 version:1.3.4", "1.3.4", missing},
        {"versio", "1.3.4", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.comment << "\" against " << c.version);
        auto result = check_signed_version(c.comment, c.version);
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            EXPECT_TRUE(result) << testing::PrintToString(result.error());
        }
    }
}

}  // namespace
}  // namespace quorvane::desktop_updates

#include "desktop_updates/download.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "rules/main_window.hpp"
#include "unit/desktop_updates/fake_transport.hpp"
#include "unit/desktop_updates/minisign_cli.hpp"

namespace quorvane::desktop_updates {
namespace {

using test_support::FakeTransport;
using test_support::ScriptedResponse;

url::Url artifact_url() {
    return *url::Url::parse(dashboard_url_or_die().origin().serialize() + "/downloads/native-updates/1.3.4/q.deb");
}

TEST(Download, AsksWithTheClientsDefaultsAndItsTimeOut) {
    FakeTransport transport;
    transport.script.push_back({.status = 200, .body = "payload"});
    auto bytes = fetch_artifact(transport, artifact_url(), {});
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(*bytes, "payload");
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(transport.requests[0].url, artifact_url().href());
    EXPECT_TRUE(transport.requests[0].headers.empty());  // no User-Agent, the default Accept
    EXPECT_EQ(transport.requests[0].timeout, std::chrono::seconds(240));
}

TEST(Download, StatusesAndTheSizeLimit) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        bool fetched;
        bool size_error = false;
    };
    const Case cases[] = {
        {"200", {.status = 200, .body = "x"}, true},
        {"302 goes on to its body", {.status = 302, .body = "moved"}, true},
        {"304", {.status = 304}, true},
        {"400", {.status = 400, .body = "x"}, false},
        {"404", {.status = 404}, false},
        {"599", {.status = 599}, false},
        {"send failure", {.send_error = http::Error{http::Error::Kind::Transfer, "TLS"}}, false},
        {"read failure", {.status = 200, .body = "abc", .error = http::Error{http::Error::Kind::Transfer, "reset"}},
         false},
        {"time-out", {.status = 200, .body = "abc", .error = http::Error{http::Error::Kind::Timeout, "240 s"}}, false},
        {"exactly the limit, declared", {.status = 200, .piece = 1 << 20, .generated = k_size_limit}, true},
        {"exactly the limit, undeclared",
         {.status = 200, .declare_length = false, .piece = 1 << 20, .generated = k_size_limit}, true},
        {"one byte over, undeclared",
         {.status = 200, .declare_length = false, .piece = 1 << 20, .generated = k_size_limit + 1}, false, true},
        {"a declared length one byte over",
         {.status = 200, .body = "small", .content_length = k_size_limit + 1}, false, true},
        {"a length that lies low", {.status = 200, .content_length = 4, .piece = 1 << 20, .generated = k_size_limit + 1},
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        transport.script.push_back(c.response);
        auto bytes = fetch_artifact(transport, artifact_url(), {});
        EXPECT_EQ(bytes.has_value(), c.fetched);
        if (bytes && c.response.generated) {
            EXPECT_EQ(bytes->size(), c.response.generated);
        }
        if (!bytes && c.size_error) {
            EXPECT_EQ(bytes.error().text, k_size_limit_error);
        }
    }
}

TEST(Download, ADeclaredOversizeIsRefusedBeforeTheBody) {
    FakeTransport transport;
    transport.script.push_back({.status = 200, .content_length = k_size_limit + 1, .generated = 100});
    auto bytes = fetch_artifact(transport, artifact_url(), {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text, k_size_limit_error);
    EXPECT_EQ(transport.body_bytes_delivered, 0u);
}

// The smallest payloads recognised as a Debian package and as a type-2 AppImage.
std::string debian_package() {
    return std::string("!<arch>\n") + "debian-binary   1700000000  0     0     100644  4         `\n" + "2.0\n";
}
std::string appimage() { return std::string("\x7f" "ELF\x02\x01\x01\0AI\x02", 11) + std::string(53, '\0'); }

// A key made now, a signed artifact, and the update record that announces it.
struct Signed {
    test_support::TempDir dir;
    test_support::KeyPair keys = test_support::KeyPair::generate(dir.path(), "update");
    std::string artifact = debian_package();

    Update record(std::string_view version, std::string_view trusted_comment) {
        test_support::write_file(dir.path() / "artifact", artifact);
        keys.sign(dir.path() / "artifact", dir.path() / "artifact.minisig", trusted_comment,
                  test_support::SignatureForm::Prehashed);
        return Update{
            .version = std::string(version),
            .download_url = artifact_url(),
            .signature = test_support::base64(test_support::read_file(dir.path() / "artifact.minisig")),
            .settings = {{"pubkey", test_support::base64(test_support::read_file(keys.public_key))},
                         {"requireSignedVersion", true}},
        };
    }
};

TEST(Download, StagesOnlyWhatVerifies) {
    Signed s;
    struct Case {
        const char* name;
        const char* version;
        const char* comment;
        bool tamper;
        bool staged;
    };
    const Case cases[] = {
        {"signed for this version", "1.3.4", "timestamp:1\tfile:q.deb\tversion:1.3.4", false, true},
        {"signed with a leading v", "1.3.4", "timestamp:1\tversion:v1.3.4", false, true},
        {"tampered bytes", "1.3.4", "version:1.3.4", true, false},
        {"signed for another version", "1.3.4", "version:1.3.5", false, false},
        {"no version in the comment", "1.3.4", "timestamp:1\tfile:q.deb", false, false},
        {"build metadata differs", "1.3.4+7", "version:1.3.4", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto update = s.record(c.version, c.comment);
        std::string bytes = s.artifact;
        if (c.tamper) bytes[3] ^= 1;
        auto file = verify_and_stage(update, bytes, "deb", s.dir.path().string());
        EXPECT_EQ(file.has_value(), c.staged);
        if (file) {
            auto back = file->read(k_size_limit);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, bytes);
        }
    }
    // Nothing of any case is left with a name in the directory but the test's own files.
    for (const auto& entry : std::filesystem::directory_iterator(s.dir.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name.starts_with("artifact") || name.starts_with("update")) << name;
    }
}

TEST(Download, AReleaseOfTheOtherKindIsRefusedWhenStaged) {
    // The generic platform key serves deb and AppImage builds alike: a verified release that
    // this build could not install is that attempt's failure, and nothing is staged.
    struct Case {
        const char* name;
        std::string artifact;
        const char* package_kind;
        bool staged;
    };
    const Case cases[] = {
        {"a package for a deb build", debian_package(), "deb", true},
        {"an AppImage for an AppImage build", appimage(), "appimage", true},
        {"an AppImage for a deb build", appimage(), "deb", false},
        {"a package for an AppImage build", debian_package(), "appimage", false},
        {"a Windows installer for a deb build", std::string("MZ\x90\0", 4), "deb", false},
        {"bytes of no known kind", "plain text", "appimage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Signed s;
        s.artifact = c.artifact;
        auto update = s.record("1.3.4", "version:1.3.4");
        auto file = verify_and_stage(update, c.artifact, c.package_kind, s.dir.path().string());
        EXPECT_EQ(file.has_value(), c.staged);
    }
}

TEST(StagedFile, HasNoNameIsPrivateRewoundAndGoesWithItsDescriptor) {
    test_support::TempDir dir;
    auto file = StagedFile::create(dir.path().string(), "verified bytes");
    ASSERT_TRUE(file) << file.error();
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    struct stat info {};
    ASSERT_EQ(fstat(file->descriptor(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);  // in no directory at all
#endif  // the Windows form has a name, no other opener, and its own tests (staged_file_test)
    auto back = file->read(1024);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "verified bytes");
    // Reading stops at the bound.
    auto again = StagedFile::create(dir.path().string(), "0123456789");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->read(4).value(), "0123");
    file->close();
    EXPECT_FALSE(file->is_open());
    EXPECT_FALSE(file->read(10));
}

TEST(StagedFile, ADirectoryThatCannotHoldOneIsAnError) {
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "plain", "x");
    for (const auto& where : {dir.path() / "missing", dir.path() / "plain"}) {
        SCOPED_TRACE(where.string());
        EXPECT_FALSE(StagedFile::create(where.string(), "bytes"));
    }
}

}  // namespace
}  // namespace quorvane::desktop_updates

// The build-time resolver of capability files, run as the build runs it, on inputs of our own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace {

namespace fs = std::filesystem;

const char* k_permissions = R"({"permission": [
  {"identifier": "allow-a", "commands": {"allow": ["cmd_a"]}},
  {"identifier": "deny-a", "commands": {"deny": ["cmd_a"]}},
  {"identifier": "allow-b", "commands": {"allow": ["cmd_b"]}}
]})";

struct Outcome {
    int status;
    std::string output;  // the generated source
    std::string errors;
};

class Resolver : public testing::Test {
protected:
    void SetUp() override {
        m_dir = std::make_unique<quorvane::test_support::TempDir>("quorvane-resolver");
    }
    void TearDown() override { m_dir.reset(); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    Outcome resolve(const std::vector<std::string>& files, const std::string& target = "linux") {
        const auto& dir = m_dir->path();
        std::vector<std::string> argv = {QUORVANE_TEST_RESOLVER, "--output", (dir / "out.cpp").string(),
                                         "--target", target, "--service-origin", "https://svc.example"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto path = dir / ("in" + std::to_string(i) + ".json");
            std::ofstream(path) << files[i];
            argv.push_back(path.string());
        }
        fs::remove(dir / "out.cpp");
        const int status = quorvane::test_support::run_program(argv, {}, dir / "err.txt");
        return {status, slurp(dir / "out.cpp"), slurp(dir / "err.txt")};
    }

    std::unique_ptr<quorvane::test_support::TempDir> m_dir;
};

std::string capability(const std::string& body) { return R"({"identifier": "cap", )" + body + "}"; }

TEST_F(Resolver, ResolvesAllowedAndDeniedEntriesForTheTarget) {
    auto run = resolve({k_permissions,
                        capability(R"("remote": {"urls": ["${QUORVANE_SERVICE_ORIGIN}", "https://b.example"]},
                                      "windows": ["main"], "permissions": ["allow-b", "allow-a"])"),
                        R"({"identifier": "no-a-on-b", "remote": {"urls": ["https://b.example"]},
                            "windows": ["main"], "permissions": ["deny-a"]})",
                        R"({"identifier": "phones", "platforms": ["android", "iOS"],
                            "remote": {"urls": ["https://svc.example"]}, "webviews": ["panel"],
                            "permissions": ["allow-b"]})"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // Sorted by command, then pattern; the placeholder became the service origin.
    const std::vector<std::string> in_order = {
        R"({"cmd_a", "https://b.example", k_allowed_windows_0,)",
        R"({"cmd_a", "https://svc.example", k_allowed_windows_1,)",
        R"({"cmd_b", "https://b.example", k_allowed_windows_2,)",
        R"({"cmd_b", "https://svc.example", k_allowed_windows_3,)",
        R"({"cmd_a", "https://b.example", k_denied_windows_0,)",
        "return {k_allowed, k_denied};",
    };
    std::size_t at = 0;
    for (const auto& piece : in_order) {
        SCOPED_TRACE(piece);
        auto found = run.output.find(piece, at);
        ASSERT_NE(found, std::string::npos) << run.output;
        at = found;
    }
    EXPECT_EQ(run.output.find("panel"), std::string::npos);  // a phone-only capability

    auto phone = resolve({k_permissions, R"({"identifier": "phones", "platforms": ["android"],
                            "remote": {"urls": ["https://svc.example"]}, "webviews": ["panel"],
                            "permissions": ["allow-b"]})"},
                         "android");
    ASSERT_EQ(phone.status, 0) << phone.errors;
    EXPECT_NE(phone.output.find(R"({"cmd_b", "https://svc.example", std::span<const std::string_view>{}, k_allowed_webviews_0},)"),
              std::string::npos)
        << phone.output;
    EXPECT_NE(phone.output.find("return {k_allowed, std::span<const ResolvedEntry>{}};"), std::string::npos);
}

TEST_F(Resolver, RefusesPoliciesThatDoNotSayExactlyWhatTheyMean) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* target;
        const char* message;
    };
    const std::string remote = R"("remote": {"urls": ["https://svc.example"]}, "windows": ["main"])";
    const std::vector<Case> cases = {
        {"unknown permission", {k_permissions, capability(remote + R"(, "permissions": ["allow-c"])")}, "linux",
         "unknown permission allow-c"},
        {"unknown permission in a capability for another platform",
         {k_permissions, capability(remote + R"(, "platforms": ["iOS"], "permissions": ["allow-c"])")}, "linux",
         "unknown permission allow-c"},
        {"grant to built-in pages", {k_permissions, capability(remote + R"(, "local": true, "permissions": ["allow-a"])")},
         "linux", "local"},
        {"no remote", {k_permissions, capability(R"("windows": ["main"], "permissions": ["allow-a"])")}, "linux",
         "\"remote\""},
        {"no window or web view",
         {k_permissions, capability(R"("remote": {"urls": ["https://svc.example"]}, "permissions": ["allow-a"])")},
         "linux", "names no window or web view"},
        {"misspelt key", {k_permissions, capability(remote + R"(, "permission": ["allow-a"])")}, "linux",
         "unknown key"},
        {"unknown platform", {k_permissions, capability(remote + R"(, "platforms": ["beos"], "permissions": [])")},
         "linux", "unknown platform beos"},
        {"capability defined twice",
         {k_permissions, capability(remote + R"(, "permissions": ["allow-a"])"),
          capability(remote + R"(, "permissions": ["allow-b"])")},
         "linux", "defined twice"},
        {"permission defined twice", {k_permissions, k_permissions}, "linux", "defined twice"},
        {"permission with no command", {R"({"permission": [{"identifier": "x", "commands": {}}]})"}, "linux",
         "names no command"},
        {"not a command name", {R"({"permission": [{"identifier": "x", "commands": {"allow": ["Open"]}}]})"},
         "linux", "not a command name"},
        {"not JSON", {"{"}, "linux", "parse error"},
        {"unknown target", {k_permissions}, "plan9", "unknown target platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = resolve(c.files, c.target);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_TRUE(run.output.empty());
    }
}

}  // namespace

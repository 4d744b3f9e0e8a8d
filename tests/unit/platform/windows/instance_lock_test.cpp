// The instance lock between two processes of a test program: the later copy's arguments (with
// spaces and text beyond ASCII) and working directory reach the first copy, the later copy ends
// with status 0, and the pipe admits only the current user.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "platform/windows/instance_lock.hpp"
#include "platform/windows/text.hpp"

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const fs::path& path) {
    for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
    return fs::exists(path);
}

struct Process {
    PROCESS_INFORMATION info{};
    bool started = false;
    Process(const std::vector<std::wstring>& args, const fs::path& cwd) {
        std::wstring line;
        for (const auto& arg : args) {
            if (!line.empty()) line += L' ';
            line += test_support::quote_argument(arg);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                                 &info) != FALSE;
    }
    ~Process() {
        if (!started) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD status = 0;
        GetExitCodeProcess(info.hProcess, &status);
        return status;
    }
};

TEST(InstanceLock, ALaterCopyHandsItsArgumentsToTheFirstAndEndsWithZero) {
    test_support::TempDir dir;
    const auto record = dir.path() / "forwarded";
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_RECORD", record.c_str()));
    const fs::path probe = QUORVANE_INSTANCE_PROBE;
    const auto workdir = dir.path() / L"dossier \u00e9t\u00e9";
    fs::create_directory(workdir);

    Process first({probe.wstring()}, dir.path());
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(wait_for(fs::path(record.wstring() + L".ready")));

    const std::vector<std::wstring> args = {probe.wstring(), L"com.quorvane.app://auth?state=a b",
                                            L"K\u00f6ln \u6771\u4eac \U0001F600", L"", L"end\\\"quote"};
    Process second(args, workdir);
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.wait(20s), 0u);
    EXPECT_EQ(first.wait(20s), 0u);

    ASSERT_TRUE(fs::exists(record));
    std::string expected;
    for (std::size_t i = 1; i < args.size(); ++i) expected += narrow(args[i]) + '\n';
    const std::string got = slurp(record);
    // The program path as the later copy saw it, then the rest exactly, then its directory.
    const auto first_line = got.find('\n');
    ASSERT_NE(first_line, std::string::npos);
    EXPECT_TRUE(got.substr(0, first_line).ends_with("quorvane-test-instance-probe.exe")) << got;
    EXPECT_EQ(got.substr(first_line + 1), expected + narrow(workdir.wstring()) + '\n');
}

TEST(InstanceLock, ThePipeAdmitsOnlyTheCurrentUser) {
    auto lock = InstanceLock::acquire("com.quorvane.lock-sd-test");
    ASSERT_TRUE(lock) << lock.error().message;
    ASSERT_FALSE((*lock)->is_remote());
    ASSERT_TRUE((*lock)->serve([](std::vector<std::string>, std::string) {}));
    const std::wstring sid = current_user_sid();
    ASSERT_FALSE(sid.empty());
    EXPECT_NE((*lock)->pipe_name().find(sid), std::wstring::npos);

    // Read the descriptor back from the pipe the running copy made.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 100 && pipe == INVALID_HANDLE_VALUE; ++i) {
        pipe = CreateFileW((*lock)->pipe_name().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(pipe);
    ASSERT_NE(dacl, nullptr);
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
    EXPECT_EQ(size.AceCount, 1u);
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text));
        EXPECT_EQ(std::wstring(text), sid);
        LocalFree(text);
    }
    LocalFree(descriptor);
}

TEST(InstanceLock, ASecondLockInTheSessionIsRemoteAndOverTheLimitsIsRefused) {
    auto first = InstanceLock::acquire("com.quorvane.lock-limit-test");
    ASSERT_TRUE(first);
    ASSERT_FALSE((*first)->is_remote());
    std::atomic<int> received = 0;
    ASSERT_TRUE((*first)->serve([&](std::vector<std::string>, std::string) { ++received; }));
    auto second = InstanceLock::acquire("com.quorvane.lock-limit-test");
    ASSERT_TRUE(second);
    EXPECT_TRUE((*second)->is_remote());
    const std::vector<std::string> too_many(k_max_forwarded_arguments + 1, "x");
    EXPECT_EQ((*second)->forward(too_many, "C:\\"), Forwarded::NoAnswer);
    const std::vector<std::string> too_long = {"program", std::string(k_max_forwarded_bytes, 'a')};
    EXPECT_EQ((*second)->forward(too_long, "C:\\"), Forwarded::NoAnswer);
    EXPECT_EQ((*second)->forward({"program", "fine"}, "C:\\"), Forwarded::Answered);
    EXPECT_EQ(received, 1);
}

TEST(InstanceLock, WithNoRunningCopyALaterOneGivesUpWithinTheBudget) {
    auto lock = InstanceLock::acquire("com.quorvane.lock-unreachable-test", ForwardTiming{});
    ASSERT_TRUE(lock);
    // It holds the mutex itself but serves nothing: as a copy that has not opened its pipe yet.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ((*lock)->forward({"program"}, "C:\\"), Forwarded::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace quorvane::platform::windows

// The instance lock between two processes of a test program: the later copy's arguments (with
// spaces and text beyond ASCII) and working directory reach the first copy, the later copy ends
// with status 0, and the pipe admits only the current user. Within one process: a mutex that
// exists but cannot be opened fully is a running copy, the running copy is let take the
// foreground before the command line goes, idle clients do not hold a launch up, a pipe another
// owner made gets nothing, and the pipe's name stays taken while it is served.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "platform/windows/instance_lock.hpp"
#include "support/text_windows.hpp"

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

struct Closer {
    void operator()(void* h) const noexcept {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, Closer>;

Handle security_object(const std::wstring& sddl, auto make) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE made = make(&attributes);
    LocalFree(descriptor);
    return Handle(made == INVALID_HANDLE_VALUE ? nullptr : made);
}

// A client of the pipe `name` that connects and then sends nothing; waits for a free instance.
Handle idle_client(const std::wstring& name) {
    for (int i = 0; i < 400; ++i) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return Handle(pipe);
        if (GetLastError() == ERROR_PIPE_BUSY) {
            if (!WaitNamedPipeW(name.c_str(), 50) && GetLastError() == ERROR_SEM_TIMEOUT) continue;
        } else {
            std::this_thread::sleep_for(25ms);  // not served yet
        }
    }
    return nullptr;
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

TEST(InstanceLock, AMutexThatExistsButCannotBeOpenedFullyIsARunningCopy) {
    const std::wstring sid = current_user_sid();
    ASSERT_FALSE(sid.empty());
    struct Case {
        const char* what;
        std::wstring sddl;  // the existing mutex's
        bool remote;        // acquiring it gives a remote lock; else (another object) it fails
    };
    const std::vector<Case> cases = {
        // As an elevated copy's mutex is to a launch at medium integrity: it may only be waited on.
        {"synchronize only", L"D:P(A;;0x00100000;;;" + sid + L")", true},
        // Another kind of object has the name: no copy of ours can be reached.
        {"an event", L"", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "com.quorvane.lock-denied-test-" + std::to_string(n++);
        const std::wstring name = L"Local\\" + widen(id);
        auto held = c.remote ? security_object(c.sddl, [&](SECURITY_ATTRIBUTES* attributes) {
            return CreateMutexW(attributes, FALSE, name.c_str());
        })
                             : Handle(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        ASSERT_TRUE(held);
        auto lock = InstanceLock::acquire(id);
        if (!c.remote) {
            EXPECT_FALSE(lock);
            continue;
        }
        ASSERT_TRUE(lock) << lock.error().message;
        EXPECT_TRUE((*lock)->is_remote());
    }
}

TEST(InstanceLock, TheRunningCopyMayTakeTheForegroundBeforeItGetsTheCommandLine) {
    auto first = InstanceLock::acquire("com.quorvane.lock-foreground-test");
    ASSERT_TRUE(first);
    std::mutex mutex;
    std::vector<std::string> seen;
    ASSERT_TRUE((*first)->serve([&](std::vector<std::string> args, std::string) {
        std::scoped_lock lock(mutex);
        seen.push_back("command line " + args.at(1));
    }));
    auto second = InstanceLock::acquire("com.quorvane.lock-foreground-test");
    ASSERT_TRUE(second);
    ASSERT_TRUE((*second)->is_remote());
    (*second)->set_foreground_grant([&](unsigned long process_id) {
        std::scoped_lock lock(mutex);
        seen.push_back("foreground for " + std::to_string(process_id));
    });
    ASSERT_EQ((*second)->forward({"program", "x"}, "C:\\"), Forwarded::Answered);
    std::scoped_lock lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"foreground for " + std::to_string(GetCurrentProcessId()),
                                              "command line x"}));
}

TEST(InstanceLock, IdleClientsDoNotHoldUpALaterLaunch) {
    auto first = InstanceLock::acquire("com.quorvane.lock-idle-test");
    ASSERT_TRUE(first);
    std::atomic<int> received = 0;
    ASSERT_TRUE((*first)->serve([&](std::vector<std::string>, std::string) { ++received; }));
    // Clients that connect and say nothing, as long as the launch takes.
    std::vector<Handle> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(idle_client((*first)->pipe_name()));
        ASSERT_TRUE(idle.back()) << "idle client " << i << " could not connect: " << GetLastError();
    }
    auto second = InstanceLock::acquire("com.quorvane.lock-idle-test");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->forward({"program", "x"}, "C:\\"), Forwarded::Answered);
    EXPECT_EQ(received, 1);
}

TEST(InstanceLock, APipeAnotherOwnerMadeIsNotGivenTheCommandLine) {
    // The first copy holds the mutex but has not opened its pipe; someone else has the name.
    auto first = InstanceLock::acquire("com.quorvane.lock-owner-test");
    ASSERT_TRUE(first);
    auto second = InstanceLock::acquire("com.quorvane.lock-owner-test");
    ASSERT_TRUE(second);
    ASSERT_TRUE((*second)->is_remote());
    const std::wstring sid = current_user_sid();
    // Open to this user, owned by the administrators' group: not a pipe this user made.
    auto impostor = security_object(L"O:BAD:P(A;;GA;;;" + sid + L")", [&](SECURITY_ATTRIBUTES* attributes) {
        return CreateNamedPipeW((*second)->pipe_name().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, attributes);
    });
    ASSERT_TRUE(impostor) << GetLastError();
    std::atomic<DWORD> read = 0;
    std::thread server([&] {
        ConnectNamedPipe(impostor.get(), nullptr);
        char buffer[64];
        DWORD got = 0;
        if (ReadFile(impostor.get(), buffer, sizeof buffer, &got, nullptr)) read = got;
    });
    bool granted = false;
    (*second)->set_foreground_grant([&](unsigned long) { granted = true; });
    EXPECT_EQ((*second)->forward({"program", "secret"}, "C:\\"), Forwarded::Failed);
    server.join();  // the client's end is closed: the read ends
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(granted);
}

TEST(InstanceLock, ThePipesNameStaysTakenWhileItIsServed) {
    auto first = InstanceLock::acquire("com.quorvane.lock-name-test");
    ASSERT_TRUE(first);
    std::atomic<int> received = 0;
    ASSERT_TRUE((*first)->serve([&](std::vector<std::string>, std::string) { ++received; }));
    // Time enough for each launch while the watcher keeps the system busy.
    auto second = InstanceLock::acquire("com.quorvane.lock-name-test", ForwardTiming{.budget = std::chrono::seconds(10)});
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->forward({"program", "0"}, "C:\\"), Forwarded::Answered);
    // Between launches another process looks for the name: some instance of it always exists,
    // so no other process can make the first one (which wine does not refuse, so it cannot be
    // tried here).
    std::atomic<bool> launching = true;
    std::atomic<int> free_name = 0;
    std::thread watcher([&] {
        while (launching) {
            if (!WaitNamedPipeW((*first)->pipe_name().c_str(), 1) && GetLastError() == ERROR_FILE_NOT_FOUND) ++free_name;
        }
    });
    for (int i = 1; i <= 20; ++i) EXPECT_EQ((*second)->forward({"program", std::to_string(i)}, "C:\\"), Forwarded::Answered);
    launching = false;
    watcher.join();
    EXPECT_EQ(free_name, 0);
    EXPECT_EQ(received, 21);
}

}  // namespace
}  // namespace quorvane::platform::windows

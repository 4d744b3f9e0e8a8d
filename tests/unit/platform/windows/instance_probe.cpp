// A program with the instance lock, for the lock's test: the first copy serves, writes each
// forwarded command line (one argument a line, then the working directory) to the file named by
// QUORVANE_RECORD and ends after the first; a later copy forwards its own and ends with status 0.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <condition_variable>

#include "platform/windows/application.hpp"
#include "platform/windows/instance_lock.hpp"
#include "support/text_windows.hpp"

using namespace quorvane::platform;

int main() {
    auto lock = windows::InstanceLock::acquire("com.quorvane.lock-test");
    if (!lock) {
        std::cerr << lock.error().message << '\n';
        return 3;
    }
    if ((*lock)->is_remote()) {
        const auto forwarded = (*lock)->forward(windows::own_arguments(), windows::working_directory());
        return forwarded == Forwarded::Answered ? 0 : 4;
    }
    wchar_t record[MAX_PATH] = {};
    GetEnvironmentVariableW(L"QUORVANE_RECORD", record, MAX_PATH);
    std::mutex mutex;
    std::condition_variable done;
    bool received = false;
    auto served = (*lock)->serve([&](std::vector<std::string> args, std::string cwd) {
        {
            std::ofstream out(std::filesystem::path(std::wstring(record) + L".partial"), std::ios::binary);
            for (const auto& arg : args) out << arg << '\n';
            out << cwd << '\n';
        }
        MoveFileExW((std::wstring(record) + L".partial").c_str(), record, MOVEFILE_REPLACE_EXISTING);
        std::scoped_lock held(mutex);
        received = true;
        done.notify_all();
    });
    if (!served) return 5;
    // Ready: the test starts the later copy once this file exists.
    std::ofstream(std::filesystem::path(std::wstring(record) + L".ready")) << windows::narrow((*lock)->pipe_name()) << '\n'
                                                     << windows::narrow((*lock)->security_descriptor()) << '\n';
    std::unique_lock held(mutex);
    done.wait_for(held, std::chrono::seconds(30), [&] { return received; });
    return received ? 0 : 6;
}

// support::run_on_thread on Windows: a Win32 thread with the stack asked for (a reservation of
// that size) and the name set as its description, which debuggers, crash dumps and the
// performance tools show (SetThreadDescription, Windows 10 1607 and later; looked up at run
// time, as MinGW's headers do not declare it).

#include "support/thread.hpp"

#include <windows.h>

#include <process.h>

#include "support/text_windows.hpp"

namespace quorvane::support {

namespace {

struct Job {
    const std::function<void()>* fn;
    std::wstring name;
    bool panicked = false;
};

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void set_thread_name(const std::wstring& name) {
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(GetCurrentThread(), name.c_str());
}

unsigned __stdcall thread_main(void* raw) noexcept {
    auto* job = static_cast<Job*>(raw);
    set_thread_name(job->name);
    try {
        (*job->fn)();
    } catch (...) {
        job->panicked = true;
    }
    return 0;
}

}  // namespace

std::expected<void, ThreadError> run_on_thread(const std::string& name, std::size_t stack_size,
                                               const std::function<void()>& job_fn) {
    // The same 15-byte bound as on Linux, so a name reads the same on both.
    Job job{&job_fn, platform::windows::widen(name.substr(0, 15))};
    if (stack_size > UINT_MAX)
        return std::unexpected(ThreadError{ThreadError::Kind::CouldNotCreate, "the stack asked for is too large"});
    // _beginthreadex rather than CreateThread: the job runs C runtime code.
    const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &job,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0)
        return std::unexpected(ThreadError{ThreadError::Kind::CouldNotCreate, platform::windows::error_text(GetLastError())});
    auto* thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (job.panicked) return std::unexpected(ThreadError{ThreadError::Kind::Panicked, {}});
    return {};
}

}  // namespace quorvane::support

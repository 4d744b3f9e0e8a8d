#pragma once
// What the system says about the calling thread: its name and the size of its stack.

#include <cstddef>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace quorvane::test_support {

// A stack no thread can be given: below PTHREAD_STACK_MIN on Linux; Windows rounds a small
// stack up to its minimum, so there a terabyte, more than it reserves.
#ifdef _WIN32
inline constexpr std::size_t k_impossible_stack_size = std::size_t{1} << 40;
#else
inline constexpr std::size_t k_impossible_stack_size = 1;
#endif

// The thread's name as debuggers and tools see it; nothing where the system keeps none it
// would tell (wine stores a thread's description but does not give it back).
inline std::optional<std::string> current_thread_name() {
#ifdef _WIN32
    // Windows 10 1607 and later; MinGW's headers do not declare it.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    wchar_t* description = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &description)) || !description) return std::nullopt;
    std::string name;
    for (const wchar_t* c = description; *c; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
    LocalFree(description);
    if (name.empty()) return std::nullopt;
    return name;
#else
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return std::nullopt;
    return std::string(buffer);
#endif
}

// The stack the thread was given, in bytes.
inline std::size_t current_thread_stack_size() {
#ifdef _WIN32
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
#else
    std::size_t stack = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return stack;
#endif
}

}  // namespace quorvane::test_support

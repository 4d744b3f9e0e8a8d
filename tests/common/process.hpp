#pragma once
// Starting programs from tests, on both systems: no shell, standard input empty, standard
// output and error to files (or discarded), and the exit status back.
//
// Under wine a Windows test can start a Linux program too (the minisign tool, for one); such a
// program reads Unix paths, which host_path() gives for a path of the test's.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace quorvane::test_support {

#ifdef _WIN32

inline std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument as the C runtime's command-line reader takes it back.
inline std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

// Whether this process runs under wine (its ntdll exports wine_get_version).
inline bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of `path` under wine (kernel32's wine_get_unix_file_name); `path` elsewhere.
inline std::string host_path(const std::filesystem::path& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto convert = kernel32 ? reinterpret_cast<Convert>(reinterpret_cast<void*>(
                                  GetProcAddress(kernel32, "wine_get_unix_file_name")))
                            : nullptr;
    if (!convert) return path.string();
    const auto absolute = std::filesystem::absolute(path).wstring();
    char* unix_path = convert(absolute.c_str());
    if (!unix_path) return path.string();
    std::string out(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
}

// A program named by its Unix path under wine (a Linux tool, or a file of the build tree) as
// the path wine finds it by (wine_get_dos_file_name); any other name as it is.
inline std::wstring program_path(const std::string& name) {
    using Convert = wchar_t*(__cdecl*)(const char*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto convert = kernel32 ? reinterpret_cast<Convert>(reinterpret_cast<void*>(
                                  GetProcAddress(kernel32, "wine_get_dos_file_name")))
                            : nullptr;
    if (!convert || !name.starts_with('/')) return to_wide(name);
    wchar_t* dos = convert(name.c_str());
    if (!dos) return to_wide(name);
    std::wstring out(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

inline HANDLE open_for_child(const std::filesystem::path& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring name = path.empty() ? std::wstring(L"NUL") : path.wstring();
    return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs `argv` (program first) to its end; its exit status, or -1 when it could not start.
inline int run_program(const std::vector<std::string>& argv, const std::filesystem::path& out = {},
                       const std::filesystem::path& err = {}) {
    // The program named as it is: without it, a name with no extension would get ".exe". The
    // command line names it the same way (wine starts a Linux program by it).
    const std::wstring program = program_path(argv.empty() ? std::string() : argv.front());
    std::wstring line = quote_argument(program);
    for (std::size_t i = 1; i < argv.size(); ++i) line += L' ' + quote_argument(to_wide(argv[i]));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open_for_child({}, false);
    startup.hStdOutput = open_for_child(out, true);
    startup.hStdError = open_for_child(err, true);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(status) : -1;
}

#else

inline bool running_under_wine() { return false; }
inline std::string host_path(const std::filesystem::path& path) { return path.string(); }

inline int run_program(const std::vector<std::string>& argv, const std::filesystem::path& out = {},
                       const std::filesystem::path& err = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out_path = out.empty() ? "/dev/null" : out.string();
    const std::string err_path = err.empty() ? "/dev/null" : err.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// A temporary directory of the test's own, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& stem = "quorvane-test") {
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / (stem + "-" + std::to_string(std::rand()) + std::to_string(attempt));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                m_path = candidate;
                return;
            }
        }
        throw std::filesystem::filesystem_error("cannot make a temporary directory", base,
                                                std::make_error_code(std::errc::file_exists));
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace quorvane::test_support

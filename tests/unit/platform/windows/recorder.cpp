// A stand-in for a program the shell starts (an installer): it writes the command line it was
// given, as UTF-8, to the file named by QUORVANE_RECORD, and ends with status 0.
#include <windows.h>

#include <string>

int main() {
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QUORVANE_RECORD", path, MAX_PATH) == 0) return 2;
    const wchar_t* line = GetCommandLineW();
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    // Written beside, then renamed: a reader never sees half of it.
    const std::wstring partial = std::wstring(path) + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

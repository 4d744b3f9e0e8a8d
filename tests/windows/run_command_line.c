/* Runs a command line exactly as written, as Windows runs an uninstall command or a shortcut:
   run_command_line.exe <file> starts the UTF-8 command line held in <file> with CreateProcessW,
   waits for it and ends with its exit status (255 when it cannot be started). */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 255;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 255;
    char utf8[8192];
    DWORD read = 0;
    BOOL ok = ReadFile(file, utf8, sizeof utf8 - 1, &read, NULL);
    CloseHandle(file);
    if (!ok) return 255;
    static wchar_t line[8192];
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, (int)read, line, 8191);
    if (length <= 0) return 255;
    line[length] = 0;
    STARTUPINFOW startup = {.cb = sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 255;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)status;
}

// Stages a file in the folder it is given and waits to be killed.
#include <windows.h>

#include <shellapi.h>

#include "desktop_updates/staged_file.hpp"
#include "support/text_windows.hpp"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return 2;
    auto file = quorvane::desktop_updates::StagedFile::create(quorvane::platform::windows::narrow(argv[1]), "bytes");
    if (!file) return 3;
    Sleep(INFINITE);
    return 0;
}

/* A stand-in for the program in installer tests: it carries its version as a marker the test
   finds in the installed file, and with "--run-until <file>" it keeps running (as a running copy
   that an update has to wait for) until that file exists. */
#include <windows.h>

#ifndef PLACEHOLDER_VERSION
#error "PLACEHOLDER_VERSION is not defined"
#endif

const char k_marker[] = "quorvane-placeholder-version=" PLACEHOLDER_VERSION ";";

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && lstrcmpW(argv[1], L"--run-until") == 0) {
        while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    }
    return k_marker[0] == 'q' ? 0 : 1;
}

# Cross-compiling for Windows x86-64 with Debian's mingw-w64, posix thread model (the win32
# model has no std::thread, std::mutex or std::jthread). Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVANE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_TRIPLET}-windres)

# The Windows libraries the set-up built (scripts/setup-windows.sh prints the folder).
set(QUORVANE_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries built by scripts/setup-windows.sh")
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_TRIPLET} ${QUORVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 is not on PATH. CTest runs every test program through it.
find_program(QUORVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(QUORVANE_WINE64 NAMES wine64 wine)
if(QUORVANE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_WINE64})
endif()

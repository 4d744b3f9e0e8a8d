#pragma once
// UTF-8 (the program's text) and UTF-16 (Windows' text) and back, and Windows' error texts.

#include <string>
#include <string_view>

namespace quorvane::platform::windows {

// Invalid input is replaced (U+FFFD) rather than refused: these texts are names and messages.
[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code (GetLastError), with the code.
[[nodiscard]] std::string error_text(unsigned long code);

}  // namespace quorvane::platform::windows

/*
 * Converts an SDK string before CoTaskMemFree, since the pointer is dead afterwards.
 */
#include "platform/windows/webview2_com.hpp"

namespace quorvane::platform::windows {

std::string take_string(LPWSTR allocated) {
    if (!allocated) return {};
    std::string text = narrow(allocated);
    CoTaskMemFree(allocated);
    return text;
}

}  // namespace quorvane::platform::windows

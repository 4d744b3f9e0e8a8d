#pragma once
// The web view and the toasts of the Windows program. The web-view backend (WebView2) and the
// toast facility plug in here; a build without them runs with no window and no toasts.

#include "platform/windows/application.hpp"

namespace quorvane::platform::windows {

[[nodiscard]] Backends program_backends();

}  // namespace quorvane::platform::windows

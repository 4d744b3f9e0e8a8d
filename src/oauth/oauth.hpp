#pragma once
// Native sign-in through the system browser.

#include "platform/app.hpp"

namespace quorvane::oauth {

// Start-up hook: connects the deep-link intake and collects a link the program was started with.
[[nodiscard]] platform::Result<> register_(platform::AppHandle& app);

}  // namespace quorvane::oauth

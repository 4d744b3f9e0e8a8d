#include "desktop_updates/download.hpp"

namespace quorvane::desktop_updates {

CheckResult stage_update(platform::AppHandle&, http::Transport&, const Update&, std::stop_token) {
    // Verified downloads come with the staged file; until then a found release is not taken.
    return std::unexpected(CheckError{"downloading updates is not available yet"});
}

}  // namespace quorvane::desktop_updates

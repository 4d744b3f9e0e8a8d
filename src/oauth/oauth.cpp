#include "oauth/oauth.hpp"

namespace quorvane::oauth {

// Placeholder until sign-in lands.
platform::Result<> register_(platform::AppHandle&) { return {}; }

}  // namespace quorvane::oauth

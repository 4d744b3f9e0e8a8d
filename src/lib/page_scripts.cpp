#include "lib/page_scripts.hpp"

namespace quorvane {

// Placeholder until the start page lands: no globals yet.
std::string startup_script(const url::Url&) { return {}; }
std::string installed_metadata_script(bool) { return {}; }

}  // namespace quorvane

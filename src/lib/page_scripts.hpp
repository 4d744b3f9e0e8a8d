#pragma once
// The scripts the main window runs at document start in every page.

#include <string>

#include "url/url.hpp"

namespace quorvane {

// Defines window.__QUORVANE_STARTUP__ (dashboard URL, locale catalog, web view gate).
[[nodiscard]] std::string startup_script(const url::Url& dashboard);
// Defines the frozen window.__QUORVANE_MERIVO_NATIVE__; `flag` is the production flag.
[[nodiscard]] std::string installed_metadata_script(bool flag);

}  // namespace quorvane

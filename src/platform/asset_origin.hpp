#pragma once
// Where the platform serves built-in pages: the custom-scheme form of the asset origin, and the
// Windows form (plain http on a host name the web view reserves for built-in pages, in the
// ".localhost" space that never leaves the machine).

#include <string_view>

namespace quorvane::platform {

inline constexpr std::string_view k_asset_scheme = "quorvane";
inline constexpr std::string_view k_asset_host = "localhost";

inline constexpr std::string_view k_windows_asset_scheme = "http";
inline constexpr std::string_view k_windows_asset_host = "quorvane.localhost";

}  // namespace quorvane::platform

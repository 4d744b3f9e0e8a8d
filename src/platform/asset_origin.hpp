#pragma once
// Where the platform serves built-in pages: the custom-scheme form of the asset origin.

#include <string_view>

namespace quorvane::platform {

inline constexpr std::string_view k_asset_scheme = "quorvane";
inline constexpr std::string_view k_asset_host = "localhost";

}  // namespace quorvane::platform

#pragma once
// Small pieces every page bridge uses on the text that crosses it.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::platform {

// `value` as compact JSON text. Pages may hand over strings that are not valid UTF-8; those
// bytes are replaced rather than thrown on.
[[nodiscard]] inline std::string bridge_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Compares a key a page sent with the run's own in time that does not depend on where they differ.
[[nodiscard]] inline bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

}  // namespace quorvane::platform

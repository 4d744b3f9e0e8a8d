#pragma once
// File names that come from outside (a server's suggested download name), reduced to something
// that names one file in the folder the user chose and nothing else.

#include <string>
#include <string_view>

namespace quorvane::platform {

// The last path component of `suggested` (either slash), without control characters and
// without leading dots (no hidden file, no "." or ".."); "download" when nothing is left.
[[nodiscard]] inline std::string plain_file_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        if (name.empty() && (c == '.' || c == ' ')) continue;
        name += c;
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    return name.empty() ? std::string("download") : name;
}

}  // namespace quorvane::platform

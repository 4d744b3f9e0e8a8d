#pragma once
// Small helpers shared by the build-time generators: reading inputs, writing C++ literals and
// replacing the output only when its text changes (so an unchanged input rebuilds nothing).

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace quorvane::codegen {

[[nodiscard]] inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

[[nodiscard]] inline bool write_if_changed(const std::string& path, const std::string& text) {
    if (auto old = read_file(path); old && *old == text) return true;
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    // std::filesystem::rename replaces an existing file on Windows too, where std::rename
    // fails when the destination exists.
    std::error_code error;
    std::filesystem::rename(tmp, path, error);
    return !error;
}

// A C++ string literal holding exactly `text`. Every byte outside printable ASCII, and the
// characters that would end or bend the literal, are written as octal escapes, which (unlike
// hex escapes) never swallow a following digit beyond three.
[[nodiscard]] inline std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(byte));
            out += buf;
        }
    }
    out += '"';
    return out;
}

// The body of an `unsigned char` array initialiser, sixteen bytes a line.
[[nodiscard]] inline std::string byte_list(std::string_view bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n    ";
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x,", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        out << buf;
    }
    out << '\n';
    return out.str();
}

}  // namespace quorvane::codegen

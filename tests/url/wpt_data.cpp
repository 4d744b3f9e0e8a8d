/*
 * Loads a web-platform-tests JSON file and keeps lone surrogates recognisable. Before parsing, the
 * raw text is rewritten so that each unpaired surrogate escape becomes a marker string, because
 * the JSON parser rejects such escapes; valid pairs pass unchanged. Callers then use
 * has_lone_surrogate on the parsed values to find the cases to skip. Load errors come back as
 * nullopt with a message in error.
 */
#include "url/wpt_data.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvane::url::testing {

namespace {

// Four hex digits give at most 0xFFFF, so -1 cannot be mistaken for a value.
int hex4(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v |= c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v |= c - 'A' + 10;
        } else {
            return -1;
        }
    }
    return v;
}

// The \uXXXX escape at text[i] (text[i] == '\\'), or -1.
int escape_at(std::string_view text, std::size_t i) {
    // The length test comes first, so looking ahead past the end of the text gives -1.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return hex4(text.substr(i + 2, 4));
}

// Replaces lone surrogate escapes inside JSON strings with the marker.
std::string mark_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        const int unit = escape_at(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = escape_at(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
            out.append(k_lone_surrogate_marker);
            i += 5;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append(k_lone_surrogate_marker);
            i += 5;
            continue;
        }
        // Any other escape: copy the backslash and the escaped character together, so that
        // "\\u" (an escaped backslash before a "u") is not read as an escape.
        out.push_back(text[i]);
        if (i + 1 < text.size()) out.push_back(text[++i]);
    }
    return out;
}

}  // namespace

std::optional<nlohmann::json> load_wpt_json(std::string_view file_name, std::string& error) {
    const char* dir = std::getenv("QUORVANE_WPT_DIR");
    // A variable that is set but empty counts as unset.
    std::string path = dir != nullptr && *dir != '\0' ? dir : QUORVANE_WPT_DIR_DEFAULT;
    path.append("/").append(file_name);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream raw;
    raw << file.rdbuf();
    const std::string text = raw.str();
    // Text that already held the marker would later look like a lone surrogate.
    if (text.find(k_lone_surrogate_marker) != std::string::npos) {
        error = path + " already holds the lone-surrogate marker";
        return std::nullopt;
    }
    // With exceptions turned off, a syntax error gives a discarded value.
    auto parsed = nlohmann::json::parse(mark_lone_surrogates(text), nullptr, false);
    if (parsed.is_discarded()) {
        error = "malformed JSON in " + path;
        return std::nullopt;
    }
    return parsed;
}

bool has_lone_surrogate(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>().find(k_lone_surrogate_marker) !=
               std::string::npos;
    }
    if (value.is_array() || value.is_object()) {
        // For an object this visits the values, not the keys.
        for (const auto& item : value) {
            if (has_lone_surrogate(item)) return true;
        }
    }
    return false;
}

}  // namespace quorvane::url::testing

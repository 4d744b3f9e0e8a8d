#include "rules/page_scripts.hpp"

#include "rules/locale_catalog.hpp"

namespace quorvane {

namespace {

// The operating system's name in lower case, as the dashboard expects it.
#if defined(_WIN32)
constexpr std::string_view k_platform = "windows";
#elif defined(__linux__)
constexpr std::string_view k_platform = "linux";
#elif defined(__APPLE__)
constexpr std::string_view k_platform = "macos";
#else
#error "name this operating system for the native-metadata script"
#endif

// Both scripts share one layout; the test of window.top keeps them out of frames.
constexpr std::string_view k_open = "if (window.top === window) {\n          ";
constexpr std::string_view k_close = "\n          });\n        }";

}  // namespace

std::string json_string_literal(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    out += "\\u00";
                    out += k_hex[byte >> 4];
                    out += k_hex[byte & 0x0f];
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

std::string startup_script(const url::Url& dashboard) {
    std::string script{k_open};
    script += "Object.defineProperty(window, '__QUORVANE_STARTUP__', {\n";
    script += "            value: { dashboard: ";
    script += json_string_literal(dashboard.href());
    script += ", catalog: ";
    script += locale_catalog();
    script += ", minimumAndroidWebView: 0 },";
    script += k_close;
    return script;
}

std::string installed_metadata_script(bool flag) {
    const std::string_view f = flag ? "true" : "false";
    std::string script{k_open};
    script += "Object.defineProperty(window, '__QUORVANE_MERIVO_NATIVE__', {\n";
    script += "            value: Object.freeze({ platform: '";
    script += k_platform;
    script += "', version: '1.3.3', oauth: ";
    script += f;
    script += ", push: false, desktopNotifications: ";
    script += f;
    script += " }),";
    script += k_close;
    return script;
}

}  // namespace quorvane

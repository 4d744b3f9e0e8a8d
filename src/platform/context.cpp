#include "platform/context.hpp"

namespace quorvane::platform {

std::string ContentSecurityPolicy::header_value(
    std::span<const std::string> extra_script_sources) const {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& source : sources) (out += ' ') += source;
        if (name == "script-src")
            for (const auto& source : extra_script_sources) (out += ' ') += source;
    }
    return out;
}

}  // namespace quorvane::platform

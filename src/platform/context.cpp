#include "platform/context.hpp"

#include <vector>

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

std::string built_in_page_policy(const Context& context, const Asset* asset) {
    std::vector<std::string> sources;
    if (context.assets)
        for (const auto& hash : context.assets->global_csp_hashes()) sources.push_back(hash);
    if (asset)
        for (const auto& hash : asset->csp_hashes) sources.push_back(hash);
    return context.csp.header_value(sources);
}

std::string command_not_allowed_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string command_not_found_message(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string command_unanswered_message(std::string_view command) {
    return "Command " + std::string(command) + " did not answer";
}

}  // namespace quorvane::platform

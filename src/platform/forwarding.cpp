#include "platform/forwarding.hpp"

namespace quorvane::platform {

bool within_forwarding_limits(const std::vector<std::string>& args, std::string_view cwd) {
    if (args.size() > k_max_forwarded_arguments) return false;
    std::size_t bytes = cwd.size();
    for (const auto& arg : args) {
        bytes += arg.size();
        if (bytes > k_max_forwarded_bytes) return false;
    }
    return bytes <= k_max_forwarded_bytes;
}

}  // namespace quorvane::platform

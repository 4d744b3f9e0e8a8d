#include "platform/forwarding.hpp"

#include <iostream>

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

void report_forwarded(Forwarded outcome) {
    switch (outcome) {
        case Forwarded::Answered:
            break;
        case Forwarded::NoAnswer:
        case Forwarded::Unreachable:
        case Forwarded::Failed:
            std::cerr << "[instance] the running copy did not take this launch\n";
            break;
    }
}

}  // namespace quorvane::platform

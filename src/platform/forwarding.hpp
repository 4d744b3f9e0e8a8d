#pragma once
// What every backend's instance lock shares: the limits on a later launch's command line that
// the running copy takes, how long the later launch waits for it, and how the hand-over ended.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// Any process of the user can send a command line, so the running copy takes at most this many
// arguments, and at most this many bytes (UTF-8) in arguments and working directory together;
// a larger one is dropped whole.
inline constexpr std::size_t k_max_forwarded_arguments = 64;
inline constexpr std::size_t k_max_forwarded_bytes = 64 * 1024;

[[nodiscard]] bool within_forwarding_limits(const std::vector<std::string>& args, std::string_view cwd);

enum class Forwarded {
    Answered,     // the running copy took the command line
    NoAnswer,     // delivered, but no answer within the time allowed
    Unreachable,  // no copy could be reached on any try
    Failed,       // the system refused the hand-over
};

// Tells on standard error when the running copy did not take this launch.
void report_forwarded(Forwarded outcome);

// How long a later launch waits for the running copy: `attempts` tries `pause` apart while it
// cannot be reached, and no more than `budget` in all.
struct ForwardTiming {
    int attempts = 40;
    std::chrono::milliseconds pause{25};
    std::chrono::milliseconds budget{1000};
};

}  // namespace quorvane::platform

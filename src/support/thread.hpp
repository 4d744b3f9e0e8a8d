#pragma once
// Runs one job on a fresh named thread with a chosen stack size and waits for it.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <string>

namespace quorvane::support {

struct ThreadError {
    enum class Kind { CouldNotCreate, Panicked };
    Kind kind;
    std::string system_error;  // strerror text when the thread could not be created
};

// Calls `job` on a new thread named `name` (at most 15 bytes are kept) whose stack holds
// `stack_size` bytes, and blocks until it returns. An exception escaping `job` is caught on
// that thread and reported as Kind::Panicked.
[[nodiscard]] std::expected<void, ThreadError> run_on_thread(const std::string& name,
                                                             std::size_t stack_size,
                                                             const std::function<void()>& job);

}  // namespace quorvane::support

#pragma once
#include <expected>
#include <string>

namespace quorvane::platform {

// A platform failure with the platform's own description.
struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace quorvane::platform

#pragma once
// Facts about this process that the backend needs and the program entry does not pass on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform::gtk {

// The process's own command line, program path first, as the kernel recorded it. Empty when it
// cannot be read.
[[nodiscard]] std::vector<std::string> own_arguments();

// The directory of the running executable; nothing when it cannot be found.
[[nodiscard]] std::optional<std::filesystem::path> executable_directory();

// The working directory; empty when it cannot be read (for example when it was removed).
[[nodiscard]] std::string working_directory();

}  // namespace quorvane::platform::gtk

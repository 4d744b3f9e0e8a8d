#include "platform/gtk/process.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace quorvane::platform::gtk {

std::vector<std::string> own_arguments() {
    // NUL-separated arguments; main() does not take argc/argv in this program.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return {};
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

std::optional<std::filesystem::path> executable_directory() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::string working_directory() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

}  // namespace quorvane::platform::gtk

#pragma once
// Keys and signatures made at test time with the minisign command-line tool, in a private
// temporary directory that goes away with the test suite, and the tool's own verdict.

#include <sodium.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.hpp"

namespace quorvane::desktop_updates::test_support {

// Runs a program (no shell) with its output discarded; returns its exit status, or -1.
inline int run(const std::vector<std::string>& argv) { return quorvane::test_support::run_program(argv); }

// A path as the minisign tool reads it (under wine it is a Linux program).
inline std::string tool_path(const std::filesystem::path& path) { return quorvane::test_support::host_path(path); }

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("test data is not base64");
    out.resize(size);
    return out;
}

// The lines of a minisign file without their line ends, and back.
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}
inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) (text += line) += '\n';
    return text;
}

// A temporary directory of the suite's own.
using TempDir = quorvane::test_support::TempDir;

enum class SignatureForm { Prehashed, Legacy };

// A key pair made by `minisign -G` without a password.
struct KeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;

    static KeyPair generate(const std::filesystem::path& dir, std::string_view name) {
        KeyPair keys{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key")};
        if (run({QUORVANE_MINISIGN, "-G", "-W", "-p", tool_path(keys.public_key), "-s",
                 tool_path(keys.secret_key)}) != 0)
            throw std::runtime_error("minisign -G failed");
        return keys;
    }

    // Signs `file` into `signature` (`minisign -S`, with `-l` for the legacy form).
    void sign(const std::filesystem::path& file, const std::filesystem::path& signature,
              std::string_view trusted_comment, SignatureForm form) const {
        std::vector<std::string> argv{QUORVANE_MINISIGN, "-S", "-s", tool_path(secret_key), "-m",
                                      tool_path(file), "-x", tool_path(signature), "-t",
                                      std::string(trusted_comment)};
        if (form == SignatureForm::Legacy) argv.emplace_back("-l");
        if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
    }
};

// The command-line tool's verdict on the same files (`minisign -V`).
inline bool minisign_accepts(const std::filesystem::path& public_key, const std::filesystem::path& file,
                             const std::filesystem::path& signature) {
    return run({QUORVANE_MINISIGN, "-V", "-q", "-p", tool_path(public_key), "-m", tool_path(file), "-x",
                tool_path(signature)}) == 0;
}

}  // namespace quorvane::desktop_updates::test_support

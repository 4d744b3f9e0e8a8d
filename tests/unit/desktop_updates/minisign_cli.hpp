#pragma once
// Keys and signatures made at test time with the minisign command-line tool, in a private
// temporary directory that goes away with the test suite, and the tool's own verdict.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace quorvane::desktop_updates::test_support {

// Runs a program (no shell) with its output discarded; returns its exit status, or -1.
inline int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "quorvane-update-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

enum class SignatureForm { Prehashed, Legacy };

// A key pair made by `minisign -G` without a password.
struct KeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;

    static KeyPair generate(const std::filesystem::path& dir, std::string_view name) {
        KeyPair keys{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key")};
        if (run({QUORVANE_MINISIGN, "-G", "-W", "-p", keys.public_key.string(), "-s",
                 keys.secret_key.string()}) != 0)
            throw std::runtime_error("minisign -G failed");
        return keys;
    }

    // Signs `file` into `signature` (`minisign -S`, with `-l` for the legacy form).
    void sign(const std::filesystem::path& file, const std::filesystem::path& signature,
              std::string_view trusted_comment, SignatureForm form) const {
        std::vector<std::string> argv{QUORVANE_MINISIGN, "-S", "-s", secret_key.string(), "-m",
                                      file.string(), "-x", signature.string(), "-t",
                                      std::string(trusted_comment)};
        if (form == SignatureForm::Legacy) argv.emplace_back("-l");
        if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
    }
};

// The command-line tool's verdict on the same files (`minisign -V`).
inline bool minisign_accepts(const std::filesystem::path& public_key, const std::filesystem::path& file,
                             const std::filesystem::path& signature) {
    return run({QUORVANE_MINISIGN, "-V", "-q", "-p", public_key.string(), "-m", file.string(), "-x",
                signature.string()}) == 0;
}

}  // namespace quorvane::desktop_updates::test_support

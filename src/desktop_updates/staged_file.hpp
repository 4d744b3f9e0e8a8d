#pragma once
// The staged file: an unnamed temporary file (O_TMPFILE) that holds a verified update until the
// program ends. It has no name in any directory, so it vanishes when its descriptor closes,
// whichever way the process ends.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::desktop_updates {

class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the file (mode 0600) in `directory`, writes `bytes` and rewinds it. A directory
    // without O_TMPFILE support is an error like any other; nothing is left behind.
    [[nodiscard]] static std::expected<StagedFile, std::string> create(std::string_view directory,
                                                                       std::string_view bytes);
    // The system temporary directory: TMPDIR when set to an absolute path, else /tmp.
    [[nodiscard]] static std::string temporary_directory();

    // Reads from the current position to the end, at most `limit` bytes.
    [[nodiscard]] std::expected<std::string, std::string> read(std::size_t limit);
    // Closes the descriptor, which deletes the file.
    void close() noexcept;
    [[nodiscard]] bool is_open() const { return m_fd >= 0; }
    [[nodiscard]] int descriptor() const { return m_fd; }

private:
    explicit StagedFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace quorvane::desktop_updates

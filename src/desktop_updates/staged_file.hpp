#pragma once
// The staged file: a temporary file that holds a verified update until the program ends and
// vanishes when its handle closes, whichever way the process ends. On Linux it is an unnamed
// file (O_TMPFILE), in no directory at all; on Windows (src/desktop_updates/staged_file_windows.cpp) a
// file opened for deletion on close that no other handle may open.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::desktop_updates {

class StagedFile {
public:
#ifdef _WIN32
    using NativeHandle = void*;  // a Win32 HANDLE
    static constexpr NativeHandle k_closed = nullptr;
#else
    using NativeHandle = int;  // a file descriptor
    static constexpr NativeHandle k_closed = -1;
#endif

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept : m_fd(std::exchange(other.m_fd, k_closed)) {}
    StagedFile& operator=(StagedFile&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, k_closed);
        }
        return *this;
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { close(); }

    // Creates the file (mode 0600; on Windows shared with no other opener) in `directory`,
    // writes `bytes` and rewinds it. A directory without O_TMPFILE support is an error like any
    // other; nothing is left behind.
    [[nodiscard]] static std::expected<StagedFile, std::string> create(std::string_view directory,
                                                                       std::string_view bytes);
    // The system temporary directory: TMPDIR when set to an absolute path, else /tmp; on
    // Windows the user's temporary folder (GetTempPathW: TMP, TEMP, the profile's).
    [[nodiscard]] static std::string temporary_directory();

    // Reads from the current position to the end, at most `limit` bytes.
    [[nodiscard]] std::expected<std::string, std::string> read(std::size_t limit);
    // Closes the handle, which deletes the file.
    void close() noexcept;
    [[nodiscard]] bool is_open() const { return m_fd != k_closed; }
    [[nodiscard]] NativeHandle descriptor() const { return m_fd; }

private:
    explicit StagedFile(NativeHandle fd) : m_fd(fd) {}
    NativeHandle m_fd = k_closed;
};

}  // namespace quorvane::desktop_updates

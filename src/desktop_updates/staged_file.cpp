/*
 * Keeps bytes in a nameless Linux file that lives as long as its descriptor. create opens, fills
 * and rewinds the file; read continues from the current file position, so a second read starts
 * where the first stopped. StagedFile owns the descriptor, and its destructor closes it when
 * create fails halfway.
 */
#include "desktop_updates/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvane::desktop_updates {

namespace {

// Reads errno, so call it before anything else can change it; in create the message is built
// before the destructor closes the descriptor.
std::unexpected<std::string> os_error(const char* what) {
    return std::unexpected(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

void StagedFile::close() noexcept {
    // Marked closed first, so a repeated call cannot close a number the system has since given to
    // another file.
    if (m_fd != k_closed) ::close(std::exchange(m_fd, k_closed));
}

std::string StagedFile::temporary_directory() {
    // The process environment is the platform's, not a setting of ours: this is where the
    // system says temporary files go.
    const char* dir = std::getenv("TMPDIR");
    if (dir && dir[0] == '/') return dir;
    return "/tmp";
}

std::expected<StagedFile, std::string> StagedFile::create(std::string_view directory, std::string_view bytes) {
    const std::string path(directory);
    StagedFile file(::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file.is_open()) return os_error("cannot create an unnamed file in the temporary directory");
    // The mode asked for is filtered by the umask; the file is ours alone either way.
    if (::fchmod(file.m_fd, S_IRUSR | S_IWUSR) != 0) return os_error("cannot set the staged file's mode");
    // write may take fewer bytes than offered, so each round drops what was written and offers the
    // rest.
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot write the staged file");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::lseek(file.m_fd, 0, SEEK_SET) != 0) return os_error("cannot rewind the staged file");
    return file;
}

std::expected<std::string, std::string> StagedFile::read(std::size_t limit) {
    if (!is_open()) return std::unexpected(std::string("the staged file is closed"));
    std::string bytes;
    struct stat info {};
    // The size is only a hint for the reservation; if fstat fails, the loop still reads everything
    // up to the limit.
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(std::min(limit, static_cast<std::size_t>(info.st_size)));
    char buffer[1 << 16];
    while (bytes.size() < limit) {
        // With a limit of 100000, a full first read of 65536 leaves at most 34464 for the next.
        // Longer content is cut at the limit without an error.
        const ssize_t got = ::read(m_fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot read the staged file");
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace quorvane::desktop_updates

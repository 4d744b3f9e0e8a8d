// The staged file on Windows: a file in the user's temporary folder, named ".tmp" and six random
// characters, opened with FILE_FLAG_DELETE_ON_CLOSE and the temporary attribute, and shared with
// no other opener. The system deletes it when the handle closes, also when the process is killed.

#include "desktop_updates/staged_file.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <utility>

#include "support/text_windows.hpp"

namespace quorvane::desktop_updates {

namespace {

using platform::windows::error_text;
using platform::windows::narrow;
using platform::windows::widen;

constexpr int k_name_attempts = 16;
constexpr DWORD k_chunk = 1 << 20;

std::unexpected<std::string> os_error(const char* what, DWORD code = GetLastError()) {
    return std::unexpected(std::string(what) + ": " + error_text(code));
}

// ".tmp" and six characters of [A-Za-z0-9] from the system's random source.
std::wstring random_name() {
    static constexpr std::wstring_view alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> random{};
    BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::wstring name = L".tmp";
    for (unsigned char byte : random) name += alphabet[byte % alphabet.size()];
    return name;
}

}  // namespace

void StagedFile::close() noexcept {
    if (m_fd != k_closed) CloseHandle(std::exchange(m_fd, k_closed));
}

std::string StagedFile::temporary_directory() {
    // GetTempPath2W (which gives SYSTEM its own folder) is newer than the oldest system we run
    // on; for a user's process the two agree.
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length > buffer.size()) return {};
    return narrow(std::wstring_view(buffer.data(), length));
}

std::expected<StagedFile, std::string> StagedFile::create(std::string_view directory, std::string_view bytes) {
    if (directory.empty()) return std::unexpected(std::string("no temporary directory"));
    std::wstring folder = widen(directory);
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    StagedFile file;
    for (int attempt = 0; attempt < k_name_attempts && !file.is_open(); ++attempt) {
        const std::wstring path = folder + random_name();
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no other opener */, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file.m_fd = handle;
            break;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return os_error("cannot create a file in the temporary directory", code);
    }
    if (!file.is_open()) return std::unexpected(std::string("cannot find a free name in the temporary directory"));
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), k_chunk));
        if (!WriteFile(file.m_fd, bytes.data(), chunk, &written, nullptr)) return os_error("cannot write the staged file");
        bytes.remove_prefix(written);
    }
    if (SetFilePointer(file.m_fd, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return os_error("cannot rewind the staged file");
    return file;
}

std::expected<std::string, std::string> StagedFile::read(std::size_t limit) {
    if (!is_open()) return std::unexpected(std::string("the staged file is closed"));
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(m_fd, &size) && size.QuadPart > 0)
        bytes.reserve(std::min(limit, static_cast<std::size_t>(size.QuadPart)));
    std::string buffer(1 << 16, '\0');
    while (bytes.size() < limit) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(buffer.size(), limit - bytes.size()));
        if (!ReadFile(m_fd, buffer.data(), want, &got, nullptr)) return os_error("cannot read the staged file");
        if (got == 0) break;
        bytes.append(buffer.data(), got);
    }
    return bytes;
}

}  // namespace quorvane::desktop_updates

#include "platform/windows/zip_payload.hpp"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "desktop_updates/archive_rules.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

namespace {

namespace updates = quorvane::desktop_updates;

std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{"cannot unpack the update archive: " + std::move(text)});
}

// minizip's file functions over the archive in memory.
struct MemoryStream {
    std::string_view bytes;
    ZPOS64_T position = 0;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    static_cast<MemoryStream*>(opaque)->position = 0;
    return opaque;
}

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& memory = *static_cast<MemoryStream*>(stream);
    const auto available = memory.bytes.size() - std::min<ZPOS64_T>(memory.position, memory.bytes.size());
    const auto count = static_cast<uLong>(std::min<ZPOS64_T>(size, available));
    std::copy_n(memory.bytes.data() + memory.position, count, static_cast<char*>(buffer));
    memory.position += count;
    return count;
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& memory = *static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = memory.position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = memory.bytes.size(); break;
        default: return -1;
    }
    if (offset > memory.bytes.size() || base > memory.bytes.size() - offset) return -1;
    memory.position = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }
int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

class Archive {
public:
    explicit Archive(std::string_view bytes) : m_memory{bytes} {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = memory_open;
        functions.zread_file = memory_read;
        functions.zwrite_file = memory_write;
        functions.ztell64_file = memory_tell;
        functions.zseek64_file = memory_seek;
        functions.zclose_file = memory_close;
        functions.zerror_file = memory_error;
        functions.opaque = &m_memory;
        m_file = unzOpen2_64("", &functions);
    }
    ~Archive() {
        if (m_file) unzClose(m_file);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    [[nodiscard]] unzFile get() const { return m_file; }

private:
    MemoryStream m_memory;
    unzFile m_file = nullptr;
};

// An entry's name in UTF-8: as it is when the entry says UTF-8 (and it is), otherwise read in
// code page 437, the format's own. Nothing when it cannot be read.
std::optional<std::string> entry_name(std::string_view bytes, bool utf8) {
    if (bytes.empty()) return std::string();
    const UINT code_page = utf8 ? CP_UTF8 : 437;
    const DWORD strict = utf8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = MultiByteToWideChar(code_page, strict, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, strict, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    return narrow(wide);
}

// Every entry of the central directory, in the archive's order.
Result<std::vector<updates::ArchiveEntry>> read_entries(unzFile archive) {
    constexpr std::uint16_t k_utf8_names = 0x0800;
    std::vector<updates::ArchiveEntry> entries;
    std::string name(65535, '\0');
    for (int status = unzGoToFirstFile(archive); status != UNZ_END_OF_LIST_OF_FILE; status = unzGoToNextFile(archive)) {
        if (status != UNZ_OK) return fail("its central directory cannot be read");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return fail("its central directory cannot be read");
        const auto flags = static_cast<std::uint16_t>(info.flag);
        auto utf8 = entry_name(std::string_view(name.data(), info.size_filename), (flags & k_utf8_names) != 0);
        if (!utf8) return fail("an entry's name is not UTF-8 though it says so");
        entries.push_back({.name = std::move(*utf8),
                           .version_made_by = static_cast<std::uint16_t>(info.version),
                           .external_attributes = static_cast<std::uint32_t>(info.external_fa),
                           .flags = flags,
                           .size = info.uncompressed_size});
    }
    return entries;
}

// Writes the current entry into a new file at `path`, exactly its declared size, its CRC checked.
Result<> write_entry(unzFile archive, const std::wstring& path, std::uint64_t size, std::vector<std::wstring>& created) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("cannot write " + narrow(path) + ": " + error_text(GetLastError()));
    created.push_back(path);
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        CloseHandle(file);
        return fail("an entry cannot be read (its method is not supported, or it is damaged)");
    }
    std::array<char, 1 << 16> buffer{};
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            failure = "an entry's data is damaged";
            break;
        }
        if (count == 0) break;
        total += static_cast<std::uint64_t>(count);
        if (total > size) {
            failure = "an entry holds more than its declared size";
            break;
        }
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), static_cast<DWORD>(count), &written, nullptr) ||
            written != static_cast<DWORD>(count)) {
            failure = "cannot write " + narrow(path) + ": " + error_text(GetLastError());
            break;
        }
    }
    if (!failure && total != size) failure = "an entry holds less than its declared size";
    const int closed = unzCloseCurrentFile(archive);
    if (!failure && closed != UNZ_OK) failure = closed == UNZ_CRCERROR ? "an entry's checksum does not match"
                                                                         : "an entry's data is damaged";
    if (!CloseHandle(file) && !failure) failure = "cannot write " + narrow(path);
    if (failure) return fail(*failure);
    return {};
}

// Makes the directory unless it is there already (made by this unpacking: the tree is new).
Result<> make_directory(const std::wstring& path, std::vector<std::wstring>& created) {
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        created.push_back(path);
        return {};
    }
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {};
    return fail("cannot make " + narrow(path) + ": " + error_text(code));
}

Result<UnpackedArchive> unpack_into(unzFile archive, const std::wstring& directory, UnpackedArchive& unpacked) {
    auto entries = read_entries(archive);
    if (!entries) return std::unexpected(entries.error());
    auto plan = updates::plan_archive(*entries);
    if (!plan) return fail(std::string(updates::describe(plan.error())));

    if (!CreateDirectoryW(directory.c_str(), nullptr))
        return fail("cannot make " + narrow(directory) + ": " + error_text(GetLastError()));
    unpacked.created.push_back(directory);
    int status = unzGoToFirstFile(archive);
    for (std::size_t i = 0; i < plan->entries.size(); ++i, status = unzGoToNextFile(archive)) {
        if (status != UNZ_OK) return fail("its central directory cannot be read");
        const auto& entry = plan->entries[i];
        std::wstring path = directory;
        const auto folders = entry.directory ? entry.parts.size() : entry.parts.size() - 1;
        for (std::size_t part = 0; part < entry.parts.size(); ++part) {
            path += L'\\';
            path += widen(entry.parts[part]);
            if (part < folders) {
                if (auto made = make_directory(path, unpacked.created); !made) return std::unexpected(made.error());
            }
        }
        if (entry.directory) continue;
        if (auto written = write_entry(archive, path, entry.size, unpacked.created); !written)
            return std::unexpected(written.error());
        if (i == plan->installer) unpacked.installer = path;
    }
    unpacked.kind = plan->kind == updates::PayloadKind::WindowsInstaller ? PackageKind::WindowsInstaller
                                                                         : PackageKind::NsisInstaller;
    return std::move(unpacked);
}

// A file an archive's installer could be, by the rule that chose it.
bool is_installer_name(const std::wstring& path) {
    const std::string name[] = {narrow(path)};
    return updates::installer_in_archive(name).has_value();
}

// The tree below `directory`, parents before children; false when a link or junction is in it.
bool list_tree(const std::wstring& directory, std::vector<std::pair<std::wstring, bool>>& tree) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool plain = true;
    std::vector<std::wstring> folders;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            plain = false;
            break;
        }
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        tree.emplace_back(directory + L"\\" + found.cFileName, folder);
        if (folder) folders.push_back(tree.back().first);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const auto& folder : folders) plain = plain && list_tree(folder, tree);
    return plain;
}

}  // namespace

Result<UnpackedArchive> unpack_archive(std::string_view archive_bytes, const std::wstring& directory) {
    Archive archive(archive_bytes);
    if (!archive.get()) return fail("it is not a ZIP archive that can be read");
    UnpackedArchive unpacked;
    auto result = unpack_into(archive.get(), directory, unpacked);
    if (!result) remove_unpacked(unpacked);
    return result;
}

void remove_unpacked(const UnpackedArchive& unpacked) {
    for (auto it = unpacked.created.rbegin(); it != unpacked.created.rend(); ++it) {
        if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
}

bool remove_unpacked_tree(const std::wstring& directory) {
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    std::vector<std::pair<std::wstring, bool>> tree;
    if (!list_tree(directory, tree)) return false;
    // The installers first: one that cannot go is still running, and the rest stays for it.
    for (const auto& [path, folder] : tree) {
        if (folder || !is_installer_name(path)) continue;
        if (!DeleteFileW(path.c_str())) return false;
    }
    bool removed = true;
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        if (it->second) removed = RemoveDirectoryW(it->first.c_str()) != FALSE && removed;
        else if (!is_installer_name(it->first)) removed = DeleteFileW(it->first.c_str()) != FALSE && removed;
    }
    return RemoveDirectoryW(directory.c_str()) != FALSE && removed;
}

}  // namespace quorvane::platform::windows

#include "platform/windows/updater.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_updates/installer.hpp"
#include "desktop_updates/staged_file.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/zip_payload.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

namespace {

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::wstring random_suffix() {
    static constexpr std::wstring_view alphabet = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 8> random{};
    BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::wstring out;
    for (unsigned char byte : random) out += alphabet[byte % alphabet.size()];
    return out;
}

Result<> write_new_file(const std::wstring& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("cannot write the installer: " + error_text(GetLastError()));
    bool ok = true;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) != FALSE;
        bytes.remove_prefix(written);
    }
    const DWORD code = GetLastError();
    if (!CloseHandle(file) || !ok) {
        DeleteFileW(path.c_str());
        return fail("cannot write the installer: " + error_text(code));
    }
    return {};
}

}  // namespace

WindowsUpdater::WindowsUpdater(std::string product, std::string temporary_directory,
                               std::optional<std::string> system_root)
    : m_product(std::move(product)),
      m_temporary_directory(std::move(temporary_directory)),
      m_system_root(std::move(system_root)) {
    if (m_temporary_directory.empty()) m_temporary_directory = desktop_updates::StagedFile::temporary_directory();
    if (!m_system_root) {
        if (const char* root = std::getenv("SYSTEMROOT")) m_system_root = root;
    }
}

std::wstring WindowsUpdater::temporary_folder() const {
    std::wstring folder = widen(m_temporary_directory);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

std::wstring WindowsUpdater::installer_stem() const {
    return widen(m_product.empty() ? "setup" : m_product) + L"-";
}

void WindowsUpdater::remove_earlier_installers() const {
    const std::wstring folder = temporary_folder();
    if (folder.empty()) return;
    const std::wstring product = installer_stem();
    const auto plain = [](const WIN32_FIND_DATAW& found, bool directory) {
        const DWORD attributes = found.dwFileAttributes;
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
               ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
    };
    const auto installer_name = [&](std::wstring_view name) {
        return name.starts_with(product) && (name.ends_with(L".exe") || name.ends_with(L".msi"));
    };
    WIN32_FIND_DATAW found{};
    HANDLE directories = FindFirstFileW((folder + L"quorvane-update-*").c_str(), &found);
    if (directories == INVALID_HANDLE_VALUE) return;
    do {
        if (!plain(found, true)) continue;
        const std::wstring directory = folder + found.cFileName;
        WIN32_FIND_DATAW entry{};
        HANDLE entries = FindFirstFileW((directory + L"\\*").c_str(), &entry);
        if (entries == INVALID_HANDLE_VALUE) continue;
        std::vector<std::wstring> installers;
        std::vector<std::wstring> archives;  // unpacked update archives, "<product>-<version>"
        bool only_installers = true;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (plain(entry, false) && installer_name(name)) installers.push_back(directory + L"\\" + entry.cFileName);
            else if (plain(entry, true) && name.starts_with(product)) archives.push_back(directory + L"\\" + entry.cFileName);
            else only_installers = false;
        } while (only_installers && FindNextFileW(entries, &entry));
        FindClose(entries);
        if (!only_installers) continue;
        bool removed = true;
        for (const auto& archive : archives) removed = remove_unpacked_tree(archive) && removed;
        for (const auto& file : installers) removed = DeleteFileW(file.c_str()) != FALSE && removed;
        if (removed) RemoveDirectoryW(directory.c_str());
    } while (FindNextFileW(directories, &found));
    FindClose(directories);
}

Result<> WindowsUpdater::install(const InstallRequest& request) {
    const char* extension = nullptr;
    switch (request.kind) {
        case PackageKind::NsisInstaller: extension = ".exe"; break;
        case PackageKind::WindowsInstaller: extension = ".msi"; break;
        case PackageKind::ZipArchive: break;  // the installer is the one inside
        case PackageKind::Deb:
        case PackageKind::AppImage:
            return fail("a Linux package is not installed on Windows");
    }
    const auto options = request.settings ? desktop_updates::read_windows_install_options(*request.settings)
                                          : desktop_updates::read_windows_install_options(nlohmann::json::object());
    if (!options) return fail("the \"windows\" member of the updater setting is not usable");

    // A new directory of its own, so that nothing there was put by anyone else.
    const std::wstring folder = temporary_folder();
    if (folder.empty()) return fail("no temporary directory");
    std::wstring directory;
    for (int attempt = 0; attempt < 16 && directory.empty(); ++attempt) {
        auto candidate = folder + L"quorvane-update-" + random_suffix();
        if (CreateDirectoryW(candidate.c_str(), nullptr)) directory = std::move(candidate);
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            return fail("cannot make a directory for the installer: " + error_text(GetLastError()));
    }
    if (directory.empty()) return fail("cannot make a directory for the installer");
    // The installer as "<product>-<version>.exe" (or .msi); an archive unpacked into a folder
    // "<product>-<version>", its installer the one inside.
    const std::wstring named = directory + L"\\" + installer_stem() + widen(std::string(request.version));
    std::wstring file;
    PackageKind kind = request.kind;
    std::optional<UnpackedArchive> unpacked;
    if (request.kind == PackageKind::ZipArchive) {
        auto archive = unpack_archive(request.payload, named);
        if (!archive) {
            RemoveDirectoryW(directory.c_str());
            return std::unexpected(archive.error());
        }
        unpacked = std::move(*archive);
        file = unpacked->installer;
        kind = unpacked->kind;
    } else {
        file = named + widen(extension);
        if (auto written = write_new_file(file, request.payload); !written) {
            RemoveDirectoryW(directory.c_str());
            return written;
        }
    }

    const auto command = kind == PackageKind::NsisInstaller
                             ? desktop_updates::nsis_command(narrow(file), *options)
                             : desktop_updates::msi_command(narrow(file), *options, m_system_root);
    if (auto started = shell_open(widen(command.program), widen(command.parameters)); !started) {
        if (unpacked) remove_unpacked(*unpacked);
        else DeleteFileW(file.c_str());
        RemoveDirectoryW(directory.c_str());
        return started;
    }
    return {};  // the installer runs on; it is not waited for
}

}  // namespace quorvane::platform::windows

#include "platform/windows/updater.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop_updates/installer.hpp"
#include "desktop_updates/staged_file.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/text.hpp"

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

Result<> WindowsUpdater::install(const InstallRequest& request) {
    const char* extension = nullptr;
    switch (request.kind) {
        case PackageKind::NsisInstaller: extension = ".exe"; break;
        case PackageKind::WindowsInstaller: extension = ".msi"; break;
        case PackageKind::Deb:
        case PackageKind::AppImage:
            return fail("a Linux package is not installed on Windows");
    }
    const auto options = request.settings ? desktop_updates::read_windows_install_options(*request.settings)
                                          : desktop_updates::read_windows_install_options(nlohmann::json::object());
    if (!options) return fail("the \"windows\" member of the updater setting is not usable");

    // A new directory of its own, so that nothing there was put by anyone else.
    std::wstring folder = widen(m_temporary_directory);
    if (folder.empty()) return fail("no temporary directory");
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    std::wstring directory;
    for (int attempt = 0; attempt < 16 && directory.empty(); ++attempt) {
        auto candidate = folder + L"quorvane-update-" + random_suffix();
        if (CreateDirectoryW(candidate.c_str(), nullptr)) directory = std::move(candidate);
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            return fail("cannot make a directory for the installer: " + error_text(GetLastError()));
    }
    if (directory.empty()) return fail("cannot make a directory for the installer");
    const std::wstring file = directory + L"\\" + widen(m_product.empty() ? "setup" : m_product) + L"-" +
                              widen(std::string(request.version)) + widen(extension);
    if (auto written = write_new_file(file, request.payload); !written) {
        RemoveDirectoryW(directory.c_str());
        return written;
    }

    const auto command = request.kind == PackageKind::NsisInstaller
                             ? desktop_updates::nsis_command(narrow(file), *options)
                             : desktop_updates::msi_command(narrow(file), *options, m_system_root);
    if (auto started = shell_open(widen(command.program), widen(command.parameters)); !started) {
        DeleteFileW(file.c_str());
        RemoveDirectoryW(directory.c_str());
        return started;
    }
    return {};  // the installer runs on; it is not waited for
}

}  // namespace quorvane::platform::windows

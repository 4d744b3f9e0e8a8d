#include "platform/windows/opener.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "support/text_windows.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

Result<> shell_open(const std::wstring& file, const std::wstring& parameters) {
    // The shell may hand the request to COM components; it asks for an apartment on the
    // calling thread (one already there, of either kind, is fine).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL done = ShellExecuteExW(&info);
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    const auto result = reinterpret_cast<std::intptr_t>(info.hInstApp);
    if (!done || result <= 32)
        return std::unexpected(Error{"the shell could not open it: " + std::to_string(result) + ", " + error_text(code)});
    return {};
}

Result<> ShellOpener::open_url(std::string_view text) {
    const auto parsed = url::Url::parse(text);
    if (!parsed) return std::unexpected(Error{"not a URL"});
    return shell_open(widen(parsed->href()), {});
}

}  // namespace quorvane::platform::windows

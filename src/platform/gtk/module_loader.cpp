/*
 * Turns the candidate paths into a running web-view module. Candidates are tried in order, and the
 * first one that exists as a regular file settles the outcome: a missing extension, a failed load
 * or a refused start ends the search with an error. Only absent files let the loop move on.
 */
#include "platform/gtk/module_loader.hpp"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/module_paths.hpp"
#include "platform/gtk/process.hpp"

namespace quorvane::platform::gtk {

std::vector<std::filesystem::path> webview_module_candidates(
    const std::filesystem::path& executable_directory) {
    return module_candidates(executable_directory, k_webview_module_file);
}

Result<std::unique_ptr<WebViewModule>> open_webview_module(WebViewHost& host,
                                                           const WebViewSettings& settings) {
    const auto directory = executable_directory();
    if (!directory) return std::unexpected(Error{"cannot find the program's own directory"});
    std::string tried;
    for (const auto& candidate : webview_module_candidates(*directory)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) {
            // Remembered only for the final message, which lists each path that was tried,
            // separated by commas.
            tried += (tried.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // The bridge's web-process extension lives beside the module, in its own directory.
        const auto extensions = candidate.parent_path() / k_web_extension_directory;
        if (!std::filesystem::is_regular_file(extensions / k_web_extension_file, error))
            return std::unexpected(Error{"the web-process extension is missing (looked for " +
                                         (extensions / k_web_extension_file).string() + ")"});
        // The caller's settings are const, so the extension directory goes into a copy.
        WebViewSettings with_extension = settings;
        with_extension.web_extension_directory = extensions.string();
        // RTLD_NOW resolves the module's undefined functions here, so a missing one is an error
        // now and not a crash at its first call. RTLD_LOCAL keeps its symbols out of later
        // libraries' lookups.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            return std::unexpected(Error{"cannot load the web view module: " + std::string(why ? why : candidate.string())});
        }
        void* symbol = dlsym(handle, k_webview_module_entry);
        if (!symbol)
            return std::unexpected(Error{"the web view module " + candidate.string() + " has no entry point"});
        // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
        auto entry = reinterpret_cast<WebViewModuleEntry>(symbol);
        std::string failure;
        // `with_extension` and `failure` are locals: the pointers handed over are good only until
        // this function returns.
        WebViewModule* module = entry(k_webview_module_version, &host, &with_extension, &failure);
        if (!module) return std::unexpected(Error{failure.empty() ? "the web view module failed to start" : failure});
        return std::unique_ptr<WebViewModule>(module);
    }
    return std::unexpected(Error{"the web view module is missing (looked for " + tried + ")"});
}

}  // namespace quorvane::platform::gtk

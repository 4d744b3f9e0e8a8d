// The HTTPS client of the self-update exchanges on Windows, on WinHTTP: the client whose proxy
// settings (the user's, or those the system finds) and trust store are the ones Windows users
// and their administrators set.
//
// As on Linux: HTTPS only, checked before any connection; redirects never followed (a 3xx comes
// back as it is); one time-out for the whole request, body included (each WinHTTP step gets
// what is left of it); the body streamed to the handler; a stop ends the transfer soon after it
// is asked for (closing the request handle, WinHTTP's way to cancel a call in progress).

#include "http/client.hpp"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/text_windows.hpp"

namespace quorvane::http {

namespace {

using namespace std::chrono;
using platform::windows::error_text;
using platform::windows::narrow;
using platform::windows::widen;

// Not in MinGW's headers: the system's own proxy choice, WPAD and scripts included (8.1 and later).
constexpr DWORD k_automatic_proxy = 4;

std::unexpected<Error> failure(Error::Kind kind, std::string text) {
    return std::unexpected(Error{kind, std::move(text)});
}

struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) WinHttpCloseHandle(value);
    }
};

// The request handle, closed by a stop from another thread or by its owner, once.
class RequestHandle {
public:
    explicit RequestHandle(HINTERNET handle) : m_handle(handle) {}
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;
    ~RequestHandle() { close(); }
    void close() {
        std::scoped_lock lock(m_mutex);
        if (m_handle) WinHttpCloseHandle(std::exchange(m_handle, nullptr));
    }
    void stop() {
        m_stopped = true;
        close();
    }
    [[nodiscard]] HINTERNET get() const { return m_handle; }
    [[nodiscard]] bool stopped() const { return m_stopped; }

private:
    std::mutex m_mutex;
    HINTERNET m_handle;
    std::atomic<bool> m_stopped = false;
};

std::optional<std::uint64_t> declared_length(HINTERNET request) {
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    const std::string value = narrow(std::wstring_view(buffer, size / sizeof(wchar_t)));
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range && end == value.data() + value.size())
        return std::numeric_limits<std::uint64_t>::max();  // more than any limit
    if (ec == std::errc{} && end == value.data() + value.size() && !value.empty()) return length;
    return std::nullopt;
}

// Where a failed step went wrong, for reports that say what to fix.
Error::Cause cause_of(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return Error::Cause::NameResolution;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return Error::Cause::Connection;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_FAILURE:  // "errors were found in the server's certificate"
            return Error::Cause::TlsVerification;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return Error::Cause::Tls;
        default:
            return Error::Cause::Other;
    }
}

}  // namespace

std::expected<Head, Error> get(const Request& request, const Handlers& handlers, std::stop_token stop) {
    const auto deadline = steady_clock::now() + request.timeout;
    // Milliseconds left of the whole request, at least 1 (0 would mean "no time-out" to WinHTTP).
    auto left = [&]() -> int {
        const auto ms = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        return static_cast<int>(std::clamp<long long>(ms, 1, std::numeric_limits<int>::max()));
    };
    auto expired = [&] { return steady_clock::now() >= deadline; };

    // Only https, decided on the URL as given, before anything is opened.
    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return failure(Error::Kind::NotHttps, "not a URL WinHTTP can use: " + error_text(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return failure(Error::Kind::NotHttps, "only https is allowed");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);  // never sent
    target += extra;
    if (target.empty()) target = L"/";

    // No User-Agent unless the request names one.
    Handle session(WinHttpOpen(nullptr, k_automatic_proxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.value)  // before 8.1: the user's proxy settings
        session.value = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.value) return failure(Error::Kind::Transfer, "WinHTTP: " + error_text(GetLastError()));
    Handle connection(WinHttpConnect(session.value, host.c_str(), parts.nPort, 0));
    if (!connection.value) return failure(Error::Kind::Transfer, "WinHTTP: " + error_text(GetLastError()));

    bool has_accept = false;
    std::wstring header_lines;
    for (const auto& header : request.headers) {
        std::string lower = header.name;
        std::ranges::transform(lower, lower.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        has_accept = has_accept || lower == "accept";
        header_lines += widen(header.name + ": " + header.value + "\r\n");
    }
    // Like libcurl, "Accept: */*" when the request gives none.
    const wchar_t* any_type[] = {L"*/*", nullptr};
    const wchar_t* verb = L"GET";
    switch (request.method) {
        case Method::Get: break;
        case Method::Head: verb = L"HEAD"; break;
    }
    RequestHandle handle(WinHttpOpenRequest(connection.value, verb, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      has_accept ? WINHTTP_DEFAULT_ACCEPT_TYPES : any_type, WINHTTP_FLAG_SECURE));
    if (!handle.get()) return failure(Error::Kind::Transfer, "WinHTTP: " + error_text(GetLastError()));
    const std::stop_callback on_stop(stop, [&handle] { handle.stop(); });

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
            return failure(Error::Kind::Transfer, "WinHTTP would follow redirects: " + error_text(GetLastError()));
    }

    // Why a step failed: the stop, the time-out, or the transfer itself.
    auto step_failed = [&](const char* what) -> std::unexpected<Error> {
        const DWORD code = GetLastError();
        if (handle.stopped()) return failure(Error::Kind::Stopped, "stop requested");
        if (code == ERROR_WINHTTP_TIMEOUT || expired())
            return failure(Error::Kind::Timeout, std::string(what) + ": the request took longer than its time-out");
        return std::unexpected(Error{Error::Kind::Transfer, std::string(what) + ": " + error_text(code), cause_of(code)});
    };
    auto set_timeouts = [&] {
        const int ms = left();
        // The wait for the response's head has a time-out of its own besides the four.
        DWORD head_ms = static_cast<DWORD>(ms);
        return WinHttpSetTimeouts(handle.get(), ms, ms, ms, ms) != FALSE &&
               WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms) != FALSE;
    };

    if (!set_timeouts()) return step_failed("setting the time-out");
    if (!WinHttpSendRequest(handle.get(), header_lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_lines.c_str(),
                            header_lines.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return step_failed("sending the request");
    if (expired()) return failure(Error::Kind::Timeout, "the request took longer than its time-out");
    if (!set_timeouts() || !WinHttpReceiveResponse(handle.get(), nullptr)) return step_failed("receiving the response");

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        return step_failed("reading the status");
    const Head head{.status = static_cast<long>(status), .content_length = declared_length(handle.get())};
    if (handlers.on_head && handlers.on_head(head) == Flow::Stop)
        return failure(Error::Kind::Stopped, "stopped by the response handler");

    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (expired()) return failure(Error::Kind::Timeout, "the request took longer than its time-out");
        if (handle.stopped()) return failure(Error::Kind::Stopped, "stop requested");
        DWORD got = 0;
        if (!set_timeouts() || !WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return step_failed("reading the body");
        if (got == 0) break;
        if (handlers.on_body && handlers.on_body(std::string_view(buffer.data(), got)) == Flow::Stop)
            return failure(Error::Kind::Stopped, "stopped by the response handler");
    }
    return head;
}

}  // namespace quorvane::http

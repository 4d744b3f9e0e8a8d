#include "http/client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane::http {

namespace {

// libcurl, opened when the first request is made rather than when the program starts: most runs
// send none (self-update stays idle without an update key), and loading libcurl with what it
// links costs every start about 6 ms (bench/README.md). The soname is that of the ABI the
// headers describe; the Debian package depends on it by name (packaging/debian/package.cmake).
struct Libcurl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <class Function>
bool take(void* library, const char* name, Function& function) {
    void* symbol = dlsym(library, name);
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

// The library, opened and set up once (libcurl's process-wide set-up), whichever thread comes
// first; null when it cannot be.
const Libcurl* libcurl() {
    static const Libcurl* const loaded = []() -> const Libcurl* {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);  // stays open
        if (!library) return nullptr;
        static Libcurl found;
        const bool complete = take(library, "curl_global_init", found.global_init) &&
                              take(library, "curl_easy_init", found.easy_init) &&
                              take(library, "curl_easy_setopt", found.easy_setopt) &&
                              take(library, "curl_easy_perform", found.easy_perform) &&
                              take(library, "curl_easy_getinfo", found.easy_getinfo) &&
                              take(library, "curl_easy_strerror", found.easy_strerror) &&
                              take(library, "curl_easy_cleanup", found.easy_cleanup) &&
                              take(library, "curl_slist_append", found.slist_append) &&
                              take(library, "curl_slist_free_all", found.slist_free_all);
        if (!complete || found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &found;
    }();
    return loaded;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { libcurl()->easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { libcurl()->slist_free_all(list); }
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A response's header lines kept for the caller; a server sending more is cut off there.
constexpr std::size_t k_max_kept_headers = 128;

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const Handlers* handlers = nullptr;
    std::stop_token stop;
    std::optional<Head> head;          // once delivered
    std::optional<std::uint64_t> declared_length;
    std::vector<Header> headers;  // of the header section being read
    bool stopped_by_handler = false;
    bool handler_failed = false;

    // At the end of a header section: a final response's head goes to the handler; an
    // interim (1xx) one is forgotten.
    Flow end_of_headers() {
        long status = 0;
        libcurl()->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            declared_length.reset();
            headers.clear();
            return Flow::Continue;
        }
        head = Head{.status = status, .content_length = declared_length, .headers = std::move(headers)};
        return handlers->on_head ? handlers->on_head(*head) : Flow::Continue;
    }

    void header_line(std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        if (headers.size() < k_max_kept_headers)
            headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
        if (!equals_ignoring_case(line.substr(0, colon), "content-length")) return;
        auto value = trim(line.substr(colon + 1));
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc::result_out_of_range && end == value.data() + value.size())
            declared_length = std::numeric_limits<std::uint64_t>::max();  // more than any limit
        else if (ec == std::errc{} && end == value.data() + value.size() && !value.empty())
            declared_length = length;
    }
};

extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        std::string_view line(data, bytes);
        if (line == "\r\n" || line == "\n") {
            if (transfer->end_of_headers() == Flow::Stop) {
                transfer->stopped_by_handler = true;
                return 0;  // ends the transfer before any of the body is read
            }
        } else {
            transfer->header_line(line);
        }
        return bytes;
    } catch (...) {
        transfer->handler_failed = true;
        return 0;
    }
}

extern "C" std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        if (!transfer->head && transfer->end_of_headers() == Flow::Stop) {
            transfer->stopped_by_handler = true;
            return 0;
        }
        if (transfer->handlers->on_body &&
            transfer->handlers->on_body(std::string_view(data, bytes)) == Flow::Stop) {
            transfer->stopped_by_handler = true;
            return 0;
        }
        return bytes;
    } catch (...) {
        transfer->handler_failed = true;
        return 0;
    }
}

// Called often during the transfer, connecting and resolving included.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// CURLcode is libcurl's enum of a hundred codes; only these few name a cause.
Error::Cause cause_of(CURLcode code) {
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) return Error::Cause::NameResolution;
    if (code == CURLE_COULDNT_CONNECT) return Error::Cause::Connection;
    if (code == CURLE_PEER_FAILED_VERIFICATION) return Error::Cause::TlsVerification;
    if (code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CIPHER ||
        code == CURLE_SSL_CACERT_BADFILE)
        return Error::Cause::Tls;
    return Error::Cause::Other;
}

std::unexpected<Error> failure(Error::Kind kind, std::string text) {
    return std::unexpected(Error{kind, std::move(text)});
}

}  // namespace

std::expected<Head, Error> get(const Request& request, const Handlers& handlers, std::stop_token stop) {
    const Libcurl* curl = libcurl();
    if (!curl) return failure(Error::Kind::Transfer, "libcurl could not be loaded or initialised");
    std::unique_ptr<CURL, EasyDeleter> easy(curl->easy_init());
    if (!easy) return failure(Error::Kind::Transfer, "libcurl could not create a handle");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& header : request.headers) {
        const auto line = header.name + ": " + header.value;
        auto* appended = curl->slist_append(headers.get(), line.c_str());
        if (!appended) return failure(Error::Kind::Transfer, "out of memory");
        (void)headers.release();
        headers.reset(appended);
    }

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.handlers = &handlers;
    transfer.stop = std::move(stop);
    char message[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    bool set = curl->easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    // HTTPS only, for the request and for any redirect, and redirects are not followed.
    set = set && curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;  // threads: no SIGALRM
    set = set && curl->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_ERRORBUFFER, message) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    set = set && curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    switch (request.method) {
        case Method::Get:
            break;
        case Method::Head:
            set = set && curl->easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
            break;
    }
    if (!set) return failure(Error::Kind::Transfer, "libcurl refused an option");

    const CURLcode code = curl->easy_perform(h);
    if (transfer.handler_failed) return failure(Error::Kind::Transfer, "a response handler failed");
    if (transfer.stopped_by_handler) return failure(Error::Kind::Stopped, "stopped by the response handler");
    if (code != CURLE_OK) {
        std::string text = message[0] ? message : curl->easy_strerror(code);
        if (code == CURLE_UNSUPPORTED_PROTOCOL) return failure(Error::Kind::NotHttps, std::move(text));
        if (code == CURLE_OPERATION_TIMEDOUT) return failure(Error::Kind::Timeout, std::move(text));
        if (code == CURLE_ABORTED_BY_CALLBACK) return failure(Error::Kind::Stopped, "stop requested");
        return std::unexpected(Error{Error::Kind::Transfer, std::move(text), cause_of(code)});
    }
    if (!transfer.head) {
        // Not an HTTP response with a header section: nothing a caller could use.
        return failure(Error::Kind::Transfer, "no response head");
    }
    return *transfer.head;
}

}  // namespace quorvane::http

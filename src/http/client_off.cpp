// The HTTPS client of a build without self-update. Only self-update sends requests, and it
// stays idle without an update key, so such a build does without libcurl and everything it
// loads (src/http/CMakeLists.txt); a request, should one be made, fails as a transfer would.
#include "http/client.hpp"

namespace quorvane::http {

std::expected<Head, Error> get(const Request&, const Handlers&, std::stop_token) {
    return std::unexpected(Error{Error::Kind::Transfer, "this build has no HTTP client (self-update is off)"});
}

}  // namespace quorvane::http

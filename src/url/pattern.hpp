#pragma once
// WHATWG URL Pattern Standard: construction, matching and exec-style results.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "url/url.hpp"

namespace quorvane::url {

// Why a pattern could not be built: it is not valid, or it is valid but uses a part of the
// regular-expression syntax that ICU cannot express (see README, "URL Pattern support").
enum class PatternErrorKind { invalid, unsupported };

// A pattern that could not be built, or input that could not be matched (e.g. a base URL
// given together with an init object). The text says why, for developers.
struct PatternError {
    std::string message;
    PatternErrorKind kind = PatternErrorKind::invalid;
};

// Default member initialisers let callers name only the components they set
// (`UrlPatternInit{.pathname = "/a"}`) without missing-initializer warnings.
struct UrlPatternInit {
    std::optional<std::string> protocol{};
    std::optional<std::string> username{};
    std::optional<std::string> password{};
    std::optional<std::string> hostname{};
    std::optional<std::string> port{};
    std::optional<std::string> pathname{};
    std::optional<std::string> search{};
    std::optional<std::string> hash{};
    std::optional<std::string> base_url{};
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
    std::string input;
    // Group name -> matched text; nothing where an optional group did not take part.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs;
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
public:
    [[nodiscard]] static std::expected<UrlPattern, PatternError> create(
        std::string_view pattern, std::optional<std::string_view> base_url = std::nullopt,
        UrlPatternOptions options = {});
    [[nodiscard]] static std::expected<UrlPattern, PatternError> create(
        const UrlPatternInit& init, UrlPatternOptions options = {});

    // "No match" is false / nullopt; an error means the input itself was unusable.
    [[nodiscard]] std::expected<bool, PatternError> test(
        const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
    [[nodiscard]] std::expected<std::optional<UrlPatternResult>, PatternError> exec(
        const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
    // Matching an already parsed URL cannot fail.
    [[nodiscard]] bool test(const Url& url) const;

    // The normalised pattern strings of the components.
    [[nodiscard]] const std::string& protocol() const;
    [[nodiscard]] const std::string& username() const;
    [[nodiscard]] const std::string& password() const;
    [[nodiscard]] const std::string& hostname() const;
    [[nodiscard]] const std::string& port() const;
    [[nodiscard]] const std::string& pathname() const;
    [[nodiscard]] const std::string& search() const;
    [[nodiscard]] const std::string& hash() const;
    [[nodiscard]] bool has_regexp_groups() const;

private:
    UrlPattern() = default;  // only `create` makes one, so a pattern is always compiled
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;  // immutable once built; copies share it
};

}  // namespace quorvane::url

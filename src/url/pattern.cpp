/*
 * Turns URL patterns into eight compiled components and matches URLs against them. Both create
 * overloads meet in process_init, which merges the given parts with those of a base URL; create
 * then fills the gaps with wildcards and compiles part by part. Matching an init object also goes
 * through process_init, which then canonicalises the values at once, while string input is parsed
 * as a whole URL. Either route yields eight plain texts, and a match needs every component to
 * accept its text. The protocol is settled first in both phases, because later parts are handled
 * according to it.
 */
#include "url/pattern.hpp"

#include <array>
#include <cassert>

#include "url/pattern_canonicalize.hpp"
#include "url/pattern_component.hpp"
#include "url/pattern_constructor.hpp"
#include "url/pattern_text.hpp"

namespace quorvane::url {

using namespace pattern_internal;

// UrlPattern::create fills this aggregate by position, so the member order must stay in step with
// the initialiser there.
struct UrlPattern::Compiled {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// Tells process_init how to read its values: as pattern text, left raw for the compile step to
// encode, or as literal URL parts, canonicalised on the spot.
enum class InitType { pattern, url };

std::unexpected<PatternError> type_error(std::string message) {
    return std::unexpected(PatternError{std::move(message)});
}

// URL Pattern Standard: escape a pattern string, as "process a base URL string" uses it.
std::string process_base_url_string(std::string_view input, InitType type) {
    // Text from a base URL is literal, so inside a pattern its syntax characters must be escaped;
    // as a URL part it is used unchanged.
    if (type != InitType::pattern) return std::string(input);
    return to_utf8(escape_pattern_string(to_code_points(input)));
}

// In pattern text the slash may also be escaped or open a group, so "\/a" and "{/a}" count as
// absolute there, while for a URL only a leading "/" does.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Cleans the encoding of every given field. Absent fields stay absent, since process_init decides
// what to inherit by asking which ones are set.
UrlPatternInit sanitized(const UrlPatternInit& init) {
    UrlPatternInit out;
    const auto copy = [](const std::optional<std::string>& from, std::optional<std::string>& to) {
        if (from) to = sanitize_utf8(*from);
    };
    copy(init.protocol, out.protocol);
    copy(init.username, out.username);
    copy(init.password, out.password);
    copy(init.hostname, out.hostname);
    copy(init.port, out.port);
    copy(init.pathname, out.pathname);
    copy(init.search, out.search);
    copy(init.hash, out.hash);
    copy(init.base_url, out.base_url);
    return out;
}

// URL Pattern Standard: process a URLPatternInit. `result` holds the defaults on entry.
std::expected<UrlPatternInit, PatternError> process_init(const UrlPatternInit& init, InitType type,
                                                         UrlPatternInit result) {
    // Kept beyond the block below because a relative pathname is later joined to the base path.
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) return type_error("the base URL \"" + *init.base_url + "\" does not parse");
        base = std::move(*parsed);
        const bool has_protocol = init.protocol.has_value();
        const bool has_hostname = init.hostname.has_value();
        const bool has_port = init.port.has_value();
        const bool has_username = init.username.has_value();
        const bool has_password = init.password.has_value();
        const bool has_pathname = init.pathname.has_value();
        const bool has_search = init.search.has_value();
        const bool has_hash = init.hash.has_value();
        if (!has_protocol) result.protocol = process_base_url_string(base->scheme(), type);
        // Credentials are never inherited into a pattern, so there they stay unset and become "*"
        // in create, instead of tying the pattern to the user in the base URL.
        if (type != InitType::pattern && !has_protocol && !has_hostname && !has_port &&
            !has_username) {
            result.username = process_base_url_string(base->username(), type);
        }
        if (type != InitType::pattern && !has_protocol && !has_hostname && !has_port &&
            !has_username && !has_password) {
            result.password = process_base_url_string(base->password(), type);
        }
        if (!has_protocol && !has_hostname) {
            result.hostname = process_base_url_string(base->hostname(), type);
        }
        // A port is empty or plain digits, so it has nothing to escape.
        if (!has_protocol && !has_hostname && !has_port) result.port = base->port();
        if (!has_protocol && !has_hostname && !has_port && !has_pathname) {
            result.pathname = process_base_url_string(base->pathname(), type);
        }
        if (!has_protocol && !has_hostname && !has_port && !has_pathname && !has_search) {
            // A base without a query gives an empty search, not an unset one, so create will not
            // widen it to "*". The fragment below works the same way.
            result.search = process_base_url_string(base->query().value_or(""), type);
        }
        if (!has_protocol && !has_hostname && !has_port && !has_pathname && !has_search &&
            !has_hash) {
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
        }
    }
    // Stores a value or hands its error back; the callers below stop at the first error.
    const auto apply = [](std::expected<std::string, PatternError> value,
                          std::optional<std::string>& into) -> std::expected<void, PatternError> {
        if (!value) return std::unexpected(value.error());
        into = std::move(*value);
        return {};
    };
    const bool as_url = type == InitType::url;
    if (init.protocol) {
        std::string stripped = *init.protocol;
        // Drops one trailing ":", so "https:" and "https" mean the same.
        if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
        // Pattern text passes through raw here, because canonicalising it whole would treat
        // pattern syntax as URL characters; the callbacks given to Component::compile do that work
        // instead.
        if (auto r = apply(as_url ? canonicalize_protocol(stripped) : stripped, result.protocol); !r)
            return std::unexpected(r.error());
    }
    if (init.username) {
        if (auto r = apply(as_url ? canonicalize_username(*init.username) : *init.username,
                           result.username);
            !r)
            return std::unexpected(r.error());
    }
    if (init.password) {
        if (auto r = apply(as_url ? canonicalize_password(*init.password) : *init.password,
                           result.password);
            !r)
            return std::unexpected(r.error());
    }
    // Read only after the given or inherited protocol is in place, since the hostname, port and
    // pathname rules below depend on it.
    const std::string protocol = result.protocol.value_or("");
    if (init.hostname) {
        if (auto r = apply(as_url ? canonicalize_hostname(*init.hostname, protocol) : *init.hostname,
                           result.hostname);
            !r)
            return std::unexpected(r.error());
    }
    if (init.port) {
        // With the protocol known, a default port becomes empty: "443" under "https" gives "",
        // which is also how a parsed URL reports it.
        if (auto r = apply(as_url ? canonicalize_port(*init.port, protocol) : *init.port,
                           result.port);
            !r)
            return std::unexpected(r.error());
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname replaces what follows the last "/" of the base path: base "/a/b" and
        // "c" give "/a/c". A base with an opaque path has no such directory, so the value is left
        // as it is.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->pathname(), type);
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (as_url) {
            // An unknown (empty) protocol is treated like a special one, so the path follows the
            // ordinary slash-separated rules.
            auto canonical = is_special_scheme(protocol) || protocol.empty()
                                 ? canonicalize_pathname(pathname)
                                 : canonicalize_opaque_pathname(pathname);
            if (auto r = apply(std::move(canonical), result.pathname); !r)
                return std::unexpected(r.error());
        } else {
            result.pathname = std::move(pathname);
        }
    }
    if (init.search) {
        std::string stripped = *init.search;
        // Drops one leading "?", so "?a=1" and "a=1" mean the same; the hash below loses one "#"
        // likewise.
        if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
        if (auto r = apply(as_url ? canonicalize_search(stripped) : stripped, result.search); !r)
            return std::unexpected(r.error());
    }
    if (init.hash) {
        std::string stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
        if (auto r = apply(as_url ? canonicalize_hash(stripped) : stripped, result.hash); !r)
            return std::unexpected(r.error());
    }
    // Parts neither given nor inherited still hold the caller's defaults: unset from create, empty
    // from exec.
    return result;
}

// Accepts a bracket that is bare, grouped or escaped, as in "[::1]", "{[::1]}" or "\[::1]". A
// single character is too short to count.
bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2) return false;
    if (input[0] == '[') return true;
    return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// The plain texts to match, one per component. They are filled by position, so the order matters
// here too.
struct ComponentTexts {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPatternComponentResult component_result(
    std::string input, std::vector<std::pair<std::string, std::optional<std::string>>> groups) {
    return UrlPatternComponentResult{std::move(input), std::move(groups)};
}

}  // namespace

// Parses the pattern string into parts and passes them to the overload below. Without a base URL,
// a pattern that has no protocol is refused, as nothing could complete it.
std::expected<UrlPattern, PatternError> UrlPattern::create(std::string_view pattern,
                                                           std::optional<std::string_view> base_url,
                                                           UrlPatternOptions options) {
    auto init = parse_constructor_string(sanitize_utf8(pattern));
    if (!init) return std::unexpected(init.error());
    if (!base_url && !init->protocol)
        return type_error("a relative pattern \"" + std::string(pattern) + "\" needs a base URL");
    if (base_url) init->base_url = sanitize_utf8(*base_url);
    return create(*init, options);
}

// Merges, fills gaps, then compiles the components one by one, returning the first error met. No
// UrlPattern exists until all eight have compiled.
std::expected<UrlPattern, PatternError> UrlPattern::create(const UrlPatternInit& raw_init,
                                                           UrlPatternOptions options) {
    auto processed = process_init(sanitized(raw_init), InitType::pattern, UrlPatternInit{});
    if (!processed) return std::unexpected(processed.error());
    UrlPatternInit& p = *processed;
    // Only unset parts become wildcards; an empty string is a real value and matches just an empty
    // component. This also makes the dereferences below valid.
    for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                        &p.search, &p.hash}) {
        if (!*field) *field = "*";
    }
    // Parsed URLs report a default port as empty, so a pattern "https" with port "443" must use ""
    // to match them. The protocol is compared as raw text, so "http{s}?" keeps its port.
    if (const auto def = default_port(*p.protocol); def && *p.port == std::to_string(*def))
        p.port = "";

    // Pieces of an IPv6 pattern need not form a whole address, and the ordinary encoder refuses a
    // ":" outside brackets. The IPv6 one checks and lowercases single characters instead.
    const auto hostname_encoder = is_ipv6_hostname_pattern(*p.hostname)
                                      ? EncodingCallback(canonicalize_ipv6_hostname)
                                      : EncodingCallback([](std::string_view v) {
                                            // Passing no protocol makes the encoder apply the
                                            // "https" host rules, whatever the protocol pattern
                                            // is.
                                            return canonicalize_hostname(v);
                                        });
    auto protocol = Component::compile(*p.protocol, canonicalize_protocol, default_options());
    if (!protocol) return std::unexpected(protocol.error());
    auto username = Component::compile(*p.username, canonicalize_username, default_options());
    if (!username) return std::unexpected(username.error());
    auto password = Component::compile(*p.password, canonicalize_password, default_options());
    if (!password) return std::unexpected(password.error());
    auto hostname = Component::compile(*p.hostname, hostname_encoder, hostname_options());
    if (!hostname) return std::unexpected(hostname.error());
    // No protocol is passed, so this encoder cannot drop a default port; that was done above.
    auto port = Component::compile(
        *p.port, [](std::string_view v) { return canonicalize_port(v); }, default_options());
    if (!port) return std::unexpected(port.error());

    // The caller's ignore_case reaches only pathname, search and hash; the five components above
    // are compiled without it.
    PatternOptions compile_options = default_options();
    compile_options.ignore_case = options.ignore_case;
    // Starts as a placeholder error, which either branch below replaces.
    std::expected<Component, PatternError> pathname = std::unexpected(PatternError{});
    // Needs the compiled protocol, so it must come after that step. The answer picks both the
    // encoder and the options for the pathname.
    if (protocol->matches_special_scheme()) {
        PatternOptions path_options = pathname_options();
        path_options.ignore_case = options.ignore_case;
        pathname = Component::compile(*p.pathname, canonicalize_pathname, path_options);
    } else {
        pathname = Component::compile(*p.pathname, canonicalize_opaque_pathname, compile_options);
    }
    if (!pathname) return std::unexpected(pathname.error());
    auto search = Component::compile(*p.search, canonicalize_search, compile_options);
    if (!search) return std::unexpected(search.error());
    auto hash = Component::compile(*p.hash, canonicalize_hash, compile_options);
    if (!hash) return std::unexpected(hash.error());

    UrlPattern result;
    result.m_compiled = std::make_shared<const Compiled>(Compiled{
        std::move(*protocol), std::move(*username), std::move(*password), std::move(*hostname),
        std::move(*port), std::move(*pathname), std::move(*search), std::move(*hash)});
    return result;
}

namespace {

// A missing query or fragment becomes empty text, so "/a" and "/a?" look the same to the search
// component.
ComponentTexts texts_of(const Url& url) {
    return ComponentTexts{std::string(url.scheme()),   std::string(url.username()),
                          std::string(url.password()), std::string(url.hostname()),
                          url.port(),                  url.pathname(),
                          std::string(url.query().value_or("")),
                          std::string(url.fragment().value_or(""))};
}

}  // namespace

// Reduces either kind of input to eight texts and runs the components over them. Input that does
// not parse or canonicalise is a plain non-match; the one error comes from giving a base URL
// beside an init object.
std::expected<std::optional<UrlPatternResult>, PatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
    UrlPatternResult result;
    // Records the input as the caller gave it, before any sanitising; a base URL is added later in
    // the same form.
    result.inputs.push_back(input);
    ComponentTexts texts;
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url) return type_error("a base URL cannot be given with an init object");
        // Empty defaults, unlike the unset ones in create, mean a part missing from the init is
        // matched as empty text and can be dereferenced below.
        auto applied = process_init(sanitized(*init), InitType::url,
                                    UrlPatternInit{"", "", "", "", "", "", "", "", std::nullopt});
        if (!applied) return std::optional<UrlPatternResult>();
        texts = ComponentTexts{*applied->protocol, *applied->username, *applied->password,
                               *applied->hostname, *applied->port,     *applied->pathname,
                               *applied->search,   *applied->hash};
    } else {
        const std::string text = sanitize_utf8(std::get<std::string>(input));
        std::optional<Url> base;
        if (base_url) {
            auto parsed = Url::parse(sanitize_utf8(*base_url));
            if (!parsed) return std::optional<UrlPatternResult>();
            base = std::move(*parsed);
            result.inputs.emplace_back(std::string(*base_url));
        }
        auto url = Url::parse(text, base ? &*base : nullptr);
        if (!url) return std::optional<UrlPatternResult>();
        texts = texts_of(*url);
    }
    const Compiled& c = *m_compiled;
    // Pairs each component with its text and its slot in the result. The rows point into the
    // locals above, and the loop moves the texts out, so they are spent afterwards.
    const std::array<std::pair<const Component*, std::pair<std::string*, UrlPatternComponentResult*>>, 8>
        rows = {{{&c.protocol, {&texts.protocol, &result.protocol}},
                 {&c.username, {&texts.username, &result.username}},
                 {&c.password, {&texts.password, &result.password}},
                 {&c.hostname, {&texts.hostname, &result.hostname}},
                 {&c.port, {&texts.port, &result.port}},
                 {&c.pathname, {&texts.pathname, &result.pathname}},
                 {&c.search, {&texts.search, &result.search}},
                 {&c.hash, {&texts.hash, &result.hash}}}};
    for (const auto& [component, target] : rows) {
        auto groups = component->exec(*target.first);
        // One failing component ends the match, and the slots filled so far are dropped with
        // `result`.
        if (!groups) return std::optional<UrlPatternResult>();
        *target.second = component_result(std::move(*target.first), std::move(*groups));
    }
    return std::optional<UrlPatternResult>(std::move(result));
}

// Runs a full exec and keeps only whether it matched, so both agree on what is an error.
std::expected<bool, PatternError> UrlPattern::test(const UrlPatternInput& input,
                                                   std::optional<std::string_view> base_url) const {
    auto result = exec(input, base_url);
    if (!result) return std::unexpected(result.error());
    return result->has_value();
}

// Skips sanitising and parsing and collects no groups, which makes it lighter than the overload
// above. It stops at the first component that does not match.
bool UrlPattern::test(const Url& url) const {
    const ComponentTexts t = texts_of(url);
    const Compiled& c = *m_compiled;
    return c.protocol.matches(t.protocol) && c.username.matches(t.username) &&
           c.password.matches(t.password) && c.hostname.matches(t.hostname) &&
           c.port.matches(t.port) && c.pathname.matches(t.pathname) &&
           c.search.matches(t.search) && c.hash.matches(t.hash);
}

// These references point into the shared compiled state, so they last as long as this pattern or a
// copy of it.
const std::string& UrlPattern::protocol() const { return m_compiled->protocol.pattern_string(); }
const std::string& UrlPattern::username() const { return m_compiled->username.pattern_string(); }
const std::string& UrlPattern::password() const { return m_compiled->password.pattern_string(); }
const std::string& UrlPattern::hostname() const { return m_compiled->hostname.pattern_string(); }
const std::string& UrlPattern::port() const { return m_compiled->port.pattern_string(); }
const std::string& UrlPattern::pathname() const { return m_compiled->pathname.pattern_string(); }
const std::string& UrlPattern::search() const { return m_compiled->search.pattern_string(); }
const std::string& UrlPattern::hash() const { return m_compiled->hash.pattern_string(); }

bool UrlPattern::has_regexp_groups() const {
    const Compiled& c = *m_compiled;
    return c.protocol.has_regexp_groups() || c.username.has_regexp_groups() ||
           c.password.has_regexp_groups() || c.hostname.has_regexp_groups() ||
           c.port.has_regexp_groups() || c.pathname.has_regexp_groups() ||
           c.search.has_regexp_groups() || c.hash.has_regexp_groups();
}

}  // namespace quorvane::url

#pragma once
// WHATWG URL Standard: a parsed URL as a value.
//
// `Url::parse` runs the basic URL parser (with an optional base) and yields either a URL or a
// failure value; it never throws on bad input. Accessors return exactly what the Standard's
// URL API (the JavaScript `URL` class) returns for the same URL.
//
// Input is UTF-8; bytes that are not UTF-8 read as U+FFFD, as a browser decodes them. Queries
// are always encoded as UTF-8 (no document encodings), and there are no setters: build a new
// URL by parsing. Hosts go through ICU's UTS #46 with the Standard's flags, plus the few
// mapping changes UTS #46 made after the Unicode version of the system's ICU (see host.cpp);
// characters that ICU does not know yet are rejected in hosts.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::url {

struct ParseError {
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// URL Standard: origin. Either a (scheme, host, port) tuple or opaque. Two opaque origins are
// never equal here: each URL with an opaque origin gets a fresh one, and we never copy one
// from another URL, so equality of opaque origins cannot arise.
class Origin {
public:
    static Origin opaque() { return Origin{}; }
    static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

    [[nodiscard]] bool is_opaque() const { return !m_tuple; }
    [[nodiscard]] std::string_view scheme() const { return m_scheme; }
    [[nodiscard]] std::string_view host() const { return m_host; }  // serialised host
    [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }
    // "null" for an opaque origin, else scheme "://" host [":" port].
    [[nodiscard]] std::string serialize() const;

    friend bool operator==(const Origin& a, const Origin& b);

private:
    Origin() = default;
    bool m_tuple = false;
    std::string m_scheme;
    std::string m_host;
    std::optional<std::uint16_t> m_port;
};

class Url {
public:
    // The basic URL parser, without a state override.
    [[nodiscard]] static std::expected<Url, ParseError> parse(std::string_view input,
                                                              const Url* base = nullptr);
    // Parses `base` first; failure of either is a failure.
    [[nodiscard]] static std::expected<Url, ParseError> parse(std::string_view input,
                                                              std::string_view base);

    // The URL API's getters.
    [[nodiscard]] const std::string& href() const { return m_href; }  // the serialisation
    [[nodiscard]] std::string protocol() const;   // scheme followed by ":"
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    [[nodiscard]] std::string host() const;       // hostname [":" port]
    [[nodiscard]] std::string_view hostname() const;
    [[nodiscard]] std::string port() const;       // "" when null
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;     // "" or "?" query; "" also for an empty query
    [[nodiscard]] std::string hash() const;       // "" or "#" fragment; "" also for an empty one

    // The record's own fields, for rules that must tell null from empty.
    [[nodiscard]] std::string_view scheme() const;
    [[nodiscard]] bool has_host() const;          // host is not null (it may be the empty host)
    [[nodiscard]] bool has_credentials() const { return !username().empty() || !password().empty(); }
    [[nodiscard]] std::optional<std::uint16_t> port_number() const;
    [[nodiscard]] bool has_opaque_path() const;
    [[nodiscard]] std::optional<std::string_view> query() const;     // without "?"
    [[nodiscard]] std::optional<std::string_view> fragment() const;  // without "#"
    [[nodiscard]] bool is_special() const;

    [[nodiscard]] Origin origin() const;

    // The serialisation without "#" and the fragment (URL equality with exclude fragments).
    [[nodiscard]] std::string_view href_without_fragment() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }
    friend auto operator<=>(const Url& a, const Url& b) { return a.m_href <=> b.m_href; }

private:
    friend class UrlBuilder;
    [[nodiscard]] std::string_view path_view() const;

    // The serialisation plus the offsets of its components, in the manner of browsers' URL
    // records, so that a copy is one string and a few integers:
    //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
    //   ["?" query] ["#" fragment]
    std::string m_href;
    std::uint32_t m_scheme_end = 0;      // index of the ":" after the scheme
    std::uint32_t m_username_end = 0;    // end of the username (host start when no credentials)
    std::uint32_t m_host_start = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_pathname_start = 0;  // after the "/." that guards an empty first segment
    std::uint32_t m_search_start = 0;    // index of "?", or of the end of the path when none
    std::uint32_t m_hash_start = 0;      // index of "#", or the end when none
    std::optional<std::uint16_t> m_port;
    bool m_has_host = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
    bool m_opaque_path = false;
    bool m_special = false;
};

// application/x-www-form-urlencoded parsing: name/value pairs in order, percent escapes
// decoded, "+" read as a space, empty sequences skipped.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(
    std::string_view input);
// application/x-www-form-urlencoded serializing (UTF-8; a space becomes "+"), as
// URLSearchParams' toString() does.
[[nodiscard]] std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorvane::url

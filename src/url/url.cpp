/*
 * Turns URL text into a Url that holds one serialised string plus 32-bit offsets to its parts.
 * Url::parse hands the text to a UrlBuilder, whose run() trims, repairs and filters the bytes,
 * drives the state machine in parse(), and lets finish() write the string and record the offsets.
 * The Url accessors then slice that string without parsing again, so their arithmetic depends on
 * the exact layout finish() writes. Origin takes its parts from those accessors, with a nested
 * parse for blob: URLs. The form-urlencoded functions at the end work on plain strings and share
 * just the encoding helpers.
 */
#include "url/url.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <cstddef>
#include <limits>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"

namespace quorvane::url {

using detail::append_encoded;
using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
namespace encode_sets = detail::encode_sets;

namespace {

// Bytes are read as 0 to 255, so -1 cannot be mistaken for input, not even for a NUL byte.
constexpr int k_eof = -1;

// A missing default_port means no port is dropped as the default for that scheme.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};
// The order matters: UrlBuilder::is_file() recognises "file" by the address of the entry at index
// 1, so new entries go after it.
constexpr SpecialScheme k_special_schemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Returns a pointer into the static table, or null when the scheme is not special. The comparison
// is case-sensitive and relies on the parser having lower-cased the scheme.
const SpecialScheme* find_special(std::string_view scheme) {
    // The bounds are the lengths of the shortest and longest names, "ws" and "https"; a longer
    // name in the table would need a higher bound to be found.
    if (scheme.size() < 2 || scheme.size() > 5) return nullptr;
    for (const auto& s : k_special_schemes) {
        if (s.name == scheme) return &s;
    }
    return nullptr;
}

// URL Standard: Windows drive letter, and its normalized form ("C:").
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter counts when a delimiter or the end follows it: "C:/x" and "C|" match, while "C:x"
// does not and is treated as an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_percent_2e(std::string_view s) {
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
// URL Standard: single-dot and double-dot URL path segments (with "%2e" spelled either case).
bool is_single_dot(std::string_view s) { return s == "." || is_percent_2e(s); }
// The length tells the spellings apart: 2 for "..", 4 for ".%2e" or "%2e.", and 6 for "%2e%2e".
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4) {
        return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
               (is_percent_2e(s.substr(0, 3)) && s[3] == '.');
    }
    return s.size() == 6 && is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
}

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
// Byte classes in the path state: copied (0), percent-encoded with the path set, or ending
// the segment ("/", "?", "#", and "\\" in special URLs).
constexpr unsigned char k_encode = 1;
constexpr unsigned char k_stop = 2;
// Built at compile time, so the path state does one table lookup per byte. The stops are written
// last and override whatever class the encode set gave those bytes; in the non-special table a
// backslash keeps its class from the set.
constexpr std::array<unsigned char, 256> make_path_classes(bool special) {
    std::array<unsigned char, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = encode_sets::path[c] ? k_encode : 0;
    t['/'] = t['?'] = t['#'] = k_stop;
    if (special) t['\\'] = k_stop;
    return t;
}
constexpr auto k_path_classes = make_path_classes(false);
constexpr auto k_special_path_classes = make_path_classes(true);

// Where an authority, host or port ends: "/", "?", "#", and "\\" in special URLs.
constexpr std::array<bool, 256> make_authority_stops(bool special) {
    std::array<bool, 256> t{};
    t['/'] = t['?'] = t['#'] = true;
    t['\\'] = special;
    return t;
}
constexpr auto k_authority_stops = make_authority_stops(false);
constexpr auto k_special_authority_stops = make_authority_stops(true);

// The cast matters where char is signed: without it, bytes from 0x80 up would be negative, pass
// the comparison, and be trimmed off the ends of non-ASCII input.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// States of the machine in parse(). Several of them consume a whole run of bytes in one step, so a
// state is not necessarily visited once per byte.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

}  // namespace

// The URL record while parsing. One per thread is kept and reused, so its buffers keep their
// capacity and a parse normally allocates only the finished serialisation.
class UrlBuilder {
public:
    std::expected<Url, ParseError> run(std::string_view input, const Url* base);

private:
    void reset();
    void release_large_buffers();
    bool parse(std::string_view in, const Url* base);
    Url finish() const;

    // Compares addresses, which works because m_special is set from find_special() and so points
    // into the table or is null.
    [[nodiscard]] bool is_file() const { return m_special == &k_special_schemes[1]; }
    void copy_credentials_host_port(const Url& base);
    void copy_path(const Url& base);
    void copy_query(const Url& base);
    void append_segment(std::string_view segment);
    void open_segment();
    void close_segment(bool followed_by_slash);
    void shorten_path();
    [[nodiscard]] std::string_view first_segment() const;

    std::string m_scheme;
    // Null for a non-special scheme. It is set together with m_scheme and chooses the delimiters,
    // the encode sets and the default port.
    const SpecialScheme* m_special = nullptr;
    std::string m_username;
    std::string m_password;
    bool m_has_host = false;
    std::string m_host;
    // Empty both when the input gave no port and when it gave the scheme's default one.
    std::optional<std::uint16_t> m_port;
    bool m_opaque_path = false;
    std::string m_path;  // serialised: "/a/b" for a list, as-is when opaque
    // Closed segments in a list path. It equals the number of "/" in m_path, except while a
    // segment is open, whose "/" is not counted yet. It stays 0 for an opaque path.
    std::size_t m_segments = 0;
    bool m_segment_open = false;
    std::size_t m_segment_start = 0;  // index of the open segment's "/"
    // Tells "?" with nothing after it from no query at all; the two serialise differently.
    bool m_has_query = false;
    std::string m_query;
    bool m_has_fragment = false;
    std::string m_fragment;
    std::string m_input;  // the input after removing tabs and newlines, when it had any
};

// Clears what an earlier parse left, including one that failed halfway. m_input is left out
// because run() clears it before filling it.
void UrlBuilder::reset() {
    m_scheme.clear();
    m_special = nullptr;
    m_username.clear();
    m_password.clear();
    m_has_host = false;
    m_host.clear();
    m_port.reset();
    m_opaque_path = false;
    m_path.clear();
    m_segments = 0;
    m_segment_open = false;
    m_segment_start = 0;
    m_has_query = false;
    m_query.clear();
    m_has_fragment = false;
    m_fragment.clear();
}

// The scratch record lives as long as its thread; one huge URL should not pin its memory.
void UrlBuilder::release_large_buffers() {
    constexpr std::size_t k_keep = 64 * 1024;
    for (std::string* s : {&m_scheme, &m_username, &m_password, &m_host, &m_path, &m_query,
                           &m_fragment, &m_input}) {
        // clear() would keep the capacity, so the large buffer is swapped into a temporary that
        // frees it. This also discards the contents, so it has to come after finish().
        if (s->capacity() > k_keep) std::string().swap(*s);
    }
}

// The base's parts are already encoded and its port already normalised, so they are copied as they
// stand; encoding them again would change them.
void UrlBuilder::copy_credentials_host_port(const Url& base) {
    m_username.assign(base.username());
    m_password.assign(base.password());
    m_has_host = base.has_host();
    m_host.assign(base.hostname());
    m_port = base.port_number();
}

void UrlBuilder::copy_path(const Url& base) {
    m_opaque_path = base.has_opaque_path();
    const std::string_view path = base.path_view();
    m_path.assign(path);
    m_segments = 0;
    if (!m_opaque_path) {
        // The base stores its path as text without a segment count, so the count is rebuilt here.
        // A "/" inside a list path can only be a separator, so "/a/b" gives 2.
        for (char c : path) m_segments += c == '/' ? 1 : 0;
    }
}

void UrlBuilder::copy_query(const Url& base) {
    const auto query = base.query();
    m_has_query = query.has_value();
    m_query.assign(query.value_or(std::string_view{}));
}

void UrlBuilder::append_segment(std::string_view segment) {
    m_path.push_back('/');
    m_path.append(segment);
    ++m_segments;
}

// For "/C:/x" the second "/" is at index 3, so the result is the 2 characters "C:". The view
// points into m_path and must not be used after m_path changes. The zero check keeps substr(1)
// from throwing on an empty path.
std::string_view UrlBuilder::first_segment() const {
    if (m_segments == 0) return {};
    const std::string_view path = m_path;
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// URL Standard: shorten a URL's path. A file URL keeps a lone drive letter.
void UrlBuilder::shorten_path() {
    assert(!m_opaque_path);
    if (m_segments == 0) return;
    if (is_file() && m_segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
    // With at least one segment there is a "/" to find, so rfind() cannot return npos here. "/a/b"
    // becomes "/a", and "/a" becomes an empty path.
    m_path.resize(m_path.rfind('/'));
    --m_segments;
}

// The path state's buffer lives in place at the end of m_path, after a "/".
void UrlBuilder::open_segment() {
    // The index of the "/" is kept so that close_segment() can inspect the segment, or cut it off
    // together with its slash.
    m_segment_start = m_path.size();
    m_path.push_back('/');
    m_segment_open = true;
}

// URL Standard: path state, step 1 (the buffer ends at "/", "?", "#" or the end).
void UrlBuilder::close_segment(bool followed_by_slash) {
    assert(m_segment_open);
    m_segment_open = false;
    const std::string_view segment = std::string_view(m_path).substr(m_segment_start + 1);
    if (is_double_dot(segment)) {
        // The ".." itself goes first, so that shorten_path() sees the segment before it: "/a/b/.."
        // is cut to "/a/b" and then to "/a".
        m_path.resize(m_segment_start);
        shorten_path();
        // A trailing dot segment leaves an empty last segment, so "/a/b/.." ends as "/a/". When a
        // slash follows, the path state opens the next segment itself, and adding one here would
        // double the slash.
        if (!followed_by_slash) append_segment("");
    } else if (is_single_dot(segment)) {
        m_path.resize(m_segment_start);
        if (!followed_by_slash) append_segment("");
    } else {
        // Applies to the first segment of a file URL alone. The "/" is at m_segment_start, the
        // letter one further and the "|" two further, so "/C|" becomes "/C:".
        if (is_file() && m_segments == 0 && is_windows_drive_letter(segment)) {
            m_path[m_segment_start + 2] = ':';
        }
        ++m_segments;
    }
}

// URL Standard: basic URL parser (no URL or state override), over UTF-8 bytes. Every
// decision looks at ASCII code points only, so stepping by bytes instead of code points
// makes no difference; non-ASCII bytes are percent-encoded as they come.
bool UrlBuilder::parse(std::string_view in, const Url* base) {
    // Signed, because p drops to -1 when a state at the first byte steps back.
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    auto at = [&](std::ptrdiff_t i) -> int {
        // The cast to unsigned char keeps a 0xFF byte from turning into -1 and looking like the
        // end of the input.
        return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : k_eof;
    };
    auto from = [&](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };
    auto slice = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
        return in.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    };
    auto is_special = [&] { return m_special != nullptr; };
    // "/", "?", "#", the end, and "\" in special URLs: where an authority, host or port ends.
    auto ends_authority = [&](int c) {
        return c == k_eof || c == '/' || c == '?' || c == '#' || (c == '\\' && is_special());
    };

    State state = State::scheme_start;
    std::ptrdiff_t p = 0;
    std::ptrdiff_t authority_end = 0;  // set by the authority state for the host state after it
    // Each pass runs one state at p and then advances by one. A state that does --p cancels that
    // step and hands the same position to the next state. The end is a position too: at p == n
    // states see k_eof, which lets them finish an empty host or path. The loop stops when a state
    // leaves p at n, so one that steps back there still gets its successor run.
    while (true) {
        const int c = at(p);
        switch (state) {
        case State::scheme_start:
            if (c != k_eof && is_ascii_alpha(static_cast<char>(c))) {
                // The scheme state's first step, for the whole run of scheme code points.
                std::ptrdiff_t end = p;
                while (end < n && is_scheme_char(in[static_cast<std::size_t>(end)])) {
                    m_scheme.push_back(ascii_lower(in[static_cast<std::size_t>(end)]));
                    ++end;
                }
                p = end - 1;
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;

        case State::scheme:
            if (c != k_eof && is_scheme_char(static_cast<char>(c))) {
                m_scheme.push_back(ascii_lower(static_cast<char>(c)));
            } else if (c == ':') {
                m_special = find_special(m_scheme);
                // Tested before the same-scheme case, because "file:" has states of its own
                // whether or not the base is a file URL too.
                if (is_file()) {
                    state = State::file;
                } else if (is_special() && base != nullptr && base->scheme() == m_scheme) {
                    state = State::special_relative_or_authority;
                } else if (is_special()) {
                    state = State::special_authority_slashes;
                } else if (at(p + 1) == '/') {
                    state = State::path_or_authority;
                    // Skips the "/" after the colon. It is not lost: if no second slash follows,
                    // open_segment() in the path state writes it again.
                    ++p;
                } else {
                    m_opaque_path = true;
                    state = State::opaque_path;
                }
            } else {
                // No scheme after all: start over from the first code point.
                m_scheme.clear();
                state = State::no_scheme;
                // The step at the end of the loop brings p back to 0. This handles input such as
                // "a/b", where a run of scheme characters is not followed by ":".
                p = -1;
            }
            break;

        case State::no_scheme:
            // Relative input needs a base, and a base with an opaque path has no segments to
            // resolve against, so it accepts nothing but a fragment: "#x" works with "mailto:a",
            // while "x" and empty input fail.
            if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
            if (base->has_opaque_path() && c == '#') {
                m_scheme.assign(base->scheme());
                m_special = find_special(m_scheme);
                copy_path(*base);
                copy_query(*base);
                m_has_fragment = true;
                state = State::fragment;
            } else if (base->scheme() != "file") {
                state = State::relative;
                --p;
            } else {
                state = State::file;
                --p;
            }
            break;

        case State::special_relative_or_authority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::relative:
            assert(base != nullptr && base->scheme() != "file");
            m_scheme.assign(base->scheme());
            m_special = find_special(m_scheme);
            if (c == '/' || (is_special() && c == '\\')) {
                state = State::relative_slash;
            } else {
                // Everything is inherited first, and then the next byte decides what to drop. At
                // the end of the input nothing is dropped, which gives the base without its
                // fragment.
                copy_credentials_host_port(*base);
                copy_path(*base);
                copy_query(*base);
                if (c == '?') {
                    m_has_query = true;
                    m_query.clear();
                    state = State::query;
                } else if (c == '#') {
                    m_has_fragment = true;
                    state = State::fragment;
                } else if (c != k_eof) {
                    m_has_query = false;
                    m_query.clear();
                    shorten_path();
                    state = State::path;
                    --p;
                }
            }
            break;

        case State::relative_slash:
            // A second slash starts a new authority, so none of the base's host, port or
            // credentials are copied; "//k/x" keeps just the scheme.
            if (is_special() && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                // base cannot be null here: this state is entered from the relative state alone,
                // and both routes to that one have checked it.
                copy_credentials_host_port(*base);
                state = State::path;
                --p;
            }
            break;

        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            if (c == '/' && at(p + 1) == '/') {
                ++p;
            } else {
                --p;
            }
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;

        case State::authority: {
            // The authority runs to its end; its last "@" ends the credentials. Earlier "@"s
            // and every ":" but the first are percent-encoded with the userinfo set.
            const auto& stops = is_special() ? k_special_authority_stops : k_authority_stops;
            std::ptrdiff_t end = p;
            while (end < n && !stops[static_cast<unsigned char>(in[static_cast<std::size_t>(end)])]) ++end;
            authority_end = end;
            // In "a@b:c:d@h" the last "@" leaves "a@b:c:d" as credentials, and the first ":"
            // splits that into username "a%40b" and password "c%3Ad".
            const std::size_t at_sign = slice(p, end).rfind('@');
            const std::ptrdiff_t last_at =
                at_sign == std::string_view::npos ? -1 : p + static_cast<std::ptrdiff_t>(at_sign);
            std::ptrdiff_t host_start = p;
            if (last_at >= 0) {
                if (last_at + 1 == end) return false;  // credentials but no host
                const std::string_view credentials = slice(p, last_at);
                const std::size_t colon = credentials.find(':');
                // Without a colon the length is npos and the whole text is the username.
                append_encoded(m_username, credentials.substr(0, colon), encode_sets::userinfo);
                if (colon != std::string_view::npos) {
                    append_encoded(m_password, credentials.substr(colon + 1), encode_sets::userinfo);
                }
                host_start = last_at + 1;
            }
            state = State::host;
            // One less than the host's start, to offset the loop's step. It is also below n, so
            // the host state runs even when the authority is empty and at the end of the input,
            // and can reject it there.
            p = host_start - 1;
            break;
        }

        case State::host: {
            // The host runs to the end of the authority or to a ":" outside brackets.
            const std::string_view authority = slice(p, authority_end);
            std::ptrdiff_t end = authority_end;
            if (authority.find('[') == std::string_view::npos) {
                const std::size_t colon = authority.find(':');
                if (colon != std::string_view::npos) end = p + static_cast<std::ptrdiff_t>(colon);
            } else {
                bool inside_brackets = false;
                // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the scan passes
                // over those at 1 and 2 and stops at 5.
                for (std::size_t k = 0; k < authority.size(); ++k) {
                    const char d = authority[k];
                    if (d == ':' && !inside_brackets) {
                        end = p + static_cast<std::ptrdiff_t>(k);
                        break;
                    }
                    if (d == '[') inside_brackets = true;
                    if (d == ']') inside_brackets = false;
                }
            }
            const std::string_view buffer = slice(p, end);
            // True exactly when a port separator was found, since the authority otherwise ends at
            // a stop byte or the end of the input.
            if (at(end) == ':') {
                if (buffer.empty()) return false;
                if (!detail::parse_host(buffer, !is_special(), m_host)) return false;
                m_has_host = true;
                state = State::port;
                p = end;
            } else {
                if (is_special() && buffer.empty()) return false;
                if (!detail::parse_host(buffer, !is_special(), m_host)) return false;
                m_has_host = true;
                state = State::path_start;
                p = end - 1;
            }
            break;
        }

        case State::port: {
            std::ptrdiff_t end = p;
            std::uint32_t value = 0;
            while (at(end) != k_eof && is_ascii_digit(static_cast<char>(at(end)))) {
                value = value * 10 + static_cast<std::uint32_t>(at(end) - '0');
                // Checked after each digit, so value is at most 655359 before the test and cannot
                // overflow however many digits follow. Leading zeros are harmless: "0080" is 80.
                if (value > 65535) return false;
                ++end;
            }
            if (!ends_authority(at(end))) return false;
            if (end != p) {
                const auto port = static_cast<std::uint16_t>(value);
                if (m_special != nullptr && m_special->default_port == port) {
                    m_port.reset();
                } else {
                    m_port = port;
                }
            }
            state = State::path_start;
            p = end - 1;
            break;
        }

        case State::file:
            // Set here because relative input with a file base arrives from the no_scheme state
            // with m_scheme still empty.
            m_scheme.assign("file");
            m_special = find_special(m_scheme);
            m_has_host = true;
            m_host.clear();
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base != nullptr && base->scheme() == "file") {
                // Host, path and query are all there is to inherit, as the file states read
                // neither credentials nor a port.
                m_has_host = base->has_host();
                m_host.assign(base->hostname());
                copy_path(*base);
                copy_query(*base);
                if (c == '?') {
                    m_has_query = true;
                    m_query.clear();
                    state = State::query;
                } else if (c == '#') {
                    m_has_fragment = true;
                    state = State::fragment;
                } else if (c != k_eof) {
                    m_has_query = false;
                    m_query.clear();
                    if (!starts_with_windows_drive_letter(from(p))) {
                        shorten_path();
                    } else {
                        m_path.clear();
                        m_segments = 0;
                    }
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base != nullptr && base->scheme() == "file") {
                    m_has_host = base->has_host();
                    m_host.assign(base->hostname());
                    if (!starts_with_windows_drive_letter(from(p))) {
                        const std::string_view base_path = base->path_view();
                        const std::size_t end = base_path.find('/', 1);
                        // Same slicing as first_segment(), but on the base's path, since m_path is
                        // still empty. The empty check keeps substr(1) from throwing.
                        const std::string_view first =
                            base_path.empty() ? std::string_view{}
                                              : base_path.substr(1, end == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : end - 1);
                        if (is_normalized_windows_drive_letter(first)) append_segment(first);
                    }
                }
                state = State::path;
                --p;
            }
            break;

        case State::file_host: {
            std::ptrdiff_t end = p;
            while (true) {
                const int d = at(end);
                if (d == k_eof || d == '/' || d == '\\' || d == '?' || d == '#') break;
                ++end;
            }
            const std::string_view buffer = slice(p, end);
            p = end - 1;
            if (is_windows_drive_letter(buffer)) {
                // The drive letter quirk: the buffer becomes the first path segment.
                open_segment();
                m_path.append(buffer);
                state = State::path;
            } else if (buffer.empty()) {
                m_host.clear();
                state = State::path_start;
            } else {
                if (!detail::parse_host(buffer, false, m_host)) return false;
                if (m_host == "localhost") m_host.clear();
                state = State::path_start;
            }
            break;
        }

        case State::path_start:
            if (is_special()) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                m_has_query = true;
                state = State::query;
            } else if (c == '#') {
                m_has_fragment = true;
                state = State::fragment;
            } else if (c != k_eof) {
                state = State::path;
                if (c != '/') --p;
            }
            break;

        case State::path: {
            // A segment is already open after a slash or after the drive letter case in file_host.
            if (!m_segment_open) open_segment();
            // Copy up to the next delimiter, percent-encoding on the way, in one scan.
            const auto& classes = is_special() ? k_special_path_classes : k_path_classes;
            std::ptrdiff_t end = p;
            while (end < n) {
                const std::ptrdiff_t run = end;
                unsigned char cls = 0;
                while (end < n &&
                       (cls = classes[static_cast<unsigned char>(in[static_cast<std::size_t>(end)])]) == 0) {
                    ++end;
                }
                // Bytes that need no encoding are appended as one run. After the inner loop cls
                // holds the class of the byte at end, unless the input ran out.
                m_path.append(in.data() + run, static_cast<std::size_t>(end - run));
                if (end == n || cls == k_stop) break;
                detail::append_percent_encoded_byte(
                    m_path, static_cast<unsigned char>(in[static_cast<std::size_t>(end)]));
                ++end;
            }
            p = end;
            const int d = at(p);
            // A backslash can be seen here in a special URL alone, because the other table does
            // not stop at it.
            const bool slash = d == '/' || d == '\\';
            close_segment(slash);
            if (d == '?') {
                m_has_query = true;
                state = State::query;
            } else if (d == '#') {
                m_has_fragment = true;
                state = State::fragment;
            } else if (slash) {
                // Opened even if nothing follows, so "/a/" ends with an empty second segment,
                // closed on the next pass at the end of the input.
                open_segment();
            }
            break;
        }

        case State::opaque_path: {
            std::ptrdiff_t end = p;
            while (at(end) != k_eof && at(end) != '?' && at(end) != '#') ++end;
            append_encoded(m_path, slice(p, end), encode_sets::c0_control);
            // A space just before "?" or "#" is encoded, so that it survives serialisation
            // and reparsing.
            if (end != p && end < n && in[static_cast<std::size_t>(end - 1)] == ' ') {
                // Removing one byte is right as long as the c0_control set copies a space
                // unchanged.
                m_path.pop_back();
                m_path.append("%20");
            }
            p = end;
            if (at(p) == '?') {
                m_has_query = true;
                state = State::query;
            } else if (at(p) == '#') {
                m_has_fragment = true;
                state = State::fragment;
            }
            break;
        }

        case State::query: {
            const std::size_t hash = in.find('#', static_cast<std::size_t>(p));
            const std::ptrdiff_t end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
            append_encoded(m_query, slice(p, end),
                           is_special() ? encode_sets::special_query : encode_sets::query);
            p = end;
            if (at(p) == '#') {
                m_has_fragment = true;
                state = State::fragment;
            }
            break;
        }

        case State::fragment:
            append_encoded(m_fragment, from(p), encode_sets::fragment);
            p = n;
            break;
        }
        if (p >= n) break;
        ++p;
    }
    return true;
}

// URL Standard: URL serializer, recording where each component starts.
Url UrlBuilder::finish() const {
    Url url;
    const bool credentials = !m_username.empty() || !m_password.empty();
    // Large enough for the five digits of 65535; to_chars() writes no terminator.
    char port_digits[8];
    std::size_t port_length = 0;
    if (m_port) {
        port_length = static_cast<std::size_t>(
            std::to_chars(port_digits, port_digits + sizeof port_digits, *m_port).ptr - port_digits);
    }
    const bool dot_guard = !m_has_host && !m_opaque_path && m_segments > 1 && m_path.starts_with("//");
    std::size_t total = m_scheme.size() + 1 + m_path.size();
    if (m_has_host) {
        total += 2 + m_host.size();
        if (credentials) total += m_username.size() + (m_password.empty() ? 0 : 1 + m_password.size()) + 1;
        if (m_port) total += 1 + port_length;
    }
    if (dot_guard) total += 2;
    if (m_has_query) total += 1 + m_query.size();
    if (m_has_fragment) total += 1 + m_fragment.size();

    url.m_href.resize_and_overwrite(total, [&](char* buffer, std::size_t) {
        char* out = buffer;
        auto put = [&out](std::string_view piece) {
            std::memcpy(out, piece.data(), piece.size());
            out += piece.size();
        };
        auto offset = [&] { return static_cast<std::uint32_t>(out - buffer); };
        put(m_scheme);
        url.m_scheme_end = offset();
        *out++ = ':';
        if (m_has_host) {
            put("//");
            put(m_username);
            // Without credentials this equals m_host_start; with a username alone the byte at this
            // offset is "@". password() relies on both to tell that there is no password.
            url.m_username_end = offset();
            if (credentials) {
                if (!m_password.empty()) {
                    *out++ = ':';
                    put(m_password);
                }
                *out++ = '@';
            }
            url.m_host_start = offset();
            put(m_host);
            url.m_host_end = offset();
            if (m_port) {
                *out++ = ':';
                put(std::string_view(port_digits, port_length));
            }
        } else {
            url.m_username_end = url.m_host_start = url.m_host_end = offset();
            // A path starting with an empty segment would read as an authority.
            if (dot_guard) put("/.");
        }
        // Taken after the guard, so path_view() returns "//a" without the "/.", and a URL resolved
        // against this one copies the real path.
        url.m_pathname_start = offset();
        put(m_path);
        // Recorded whether or not a query follows, as is m_hash_start below, so each part ends
        // where the next one starts and the accessors need no search.
        url.m_search_start = offset();
        if (m_has_query) {
            *out++ = '?';
            put(m_query);
        }
        url.m_hash_start = offset();
        if (m_has_fragment) {
            *out++ = '#';
            put(m_fragment);
        }
        return static_cast<std::size_t>(out - buffer);
    });
    url.m_port = m_port;
    url.m_has_host = m_has_host;
    url.m_has_query = m_has_query;
    url.m_has_fragment = m_has_fragment;
    url.m_opaque_path = m_opaque_path;
    url.m_special = m_special != nullptr;
    return url;
}

// Trimming, UTF-8 repair and tab removal come before parse(), which can then treat every byte it
// sees as content. Every way out after that releases oversized buffers, failures included.
std::expected<Url, ParseError> UrlBuilder::run(std::string_view input, const Url* base) {
    reset();
    // Strip leading and trailing C0 controls and spaces.
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // Most inputs are ASCII without tabs or newlines; check that eight bytes at a time and
    // with memchr before looking closer.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes whatever their alignment; the words are combined with OR,
        // so byte order does not matter.
        std::memcpy(&word, input.data() + i, 8);
        high |= word;
    }
    for (; i < input.size(); ++i) high |= static_cast<unsigned char>(input[i]);
    const bool has_tab_or_newline = std::memchr(input.data(), '\t', input.size()) != nullptr ||
                                    std::memchr(input.data(), '\n', input.size()) != nullptr ||
                                    std::memchr(input.data(), '\r', input.size()) != nullptr;
    // Input that is not UTF-8 is read as a browser decodes bytes: bad sequences become U+FFFD.
    std::string repaired;
    // The mask picks the top bit of each byte, which is set when some byte was not ASCII. Pure
    // ASCII thus skips the validation.
    if ((high & 0x8080808080808080ULL) != 0 && !detail::is_valid_utf8(input)) {
        repaired = detail::replace_invalid_utf8(input);
        // From here on input views repaired, which is why that string is declared outside this
        // block and lives until parse() is done.
        input = repaired;
    }
    // Remove tabs and newlines.
    if (has_tab_or_newline) {
        m_input.clear();
        for (char c : input) {
            if (!is_tab_or_newline(c)) m_input.push_back(c);
        }
        // input now views m_input, so m_input must stay untouched while parse() runs.
        input = m_input;
    }
    if (!parse(input, base)) {
        release_large_buffers();
        return std::unexpected(ParseError{});
    }
    // Offsets are 32-bit; a serialisation beyond 4 GiB is refused rather than mangled.
    const std::size_t total = m_scheme.size() + m_username.size() + m_password.size() +
                              m_host.size() + m_path.size() + m_query.size() + m_fragment.size() + 32;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        release_large_buffers();
        return std::unexpected(ParseError{});
    }
    // Has to precede the release, which may empty the very buffers being serialised.
    Url url = finish();
    release_large_buffers();
    return url;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
#if defined(__MINGW32__)
    // MinGW's emulated thread-local storage is freed at a thread's end before the destructors
    // of its thread_local objects run, so a reused builder would be destroyed after its memory
    // is gone: there, each parse has a builder of its own.
    UrlBuilder builder;
#else
    // Being per thread it needs no lock. Reuse is sound because one run ends before the next
    // starts, and the returned Url, like the base, owns its own string.
    thread_local UrlBuilder builder;
#endif
    return builder.run(input, base);
}

// A base that does not parse fails the call even when the input is absolute. The parsed base is a
// local, needed just until the second parse returns.
std::expected<Url, ParseError> Url::parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    if (!base_url) return std::unexpected(base_url.error());
    return parse(input, &*base_url);
}

// Like the other accessors that return a string_view, this points into m_href and must not outlive
// the Url or a change to it.
std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }

std::string Url::protocol() const { return m_href.substr(0, m_scheme_end + 1); }

std::string_view Url::username() const {
    // Without a host no "//" was written, so skipping three characters would pass m_username_end
    // and the unsigned length below would wrap around.
    if (!m_has_host) return {};
    return std::string_view(m_href).substr(m_scheme_end + 3, m_username_end - (m_scheme_end + 3));
}

std::string_view Url::password() const {
    if (!m_has_host || m_username_end >= m_host_start || m_href[m_username_end] != ':') return {};
    // The length stops one short of m_host_start to leave out the "@". With the offsets 8 and 11
    // from "u:p@h" that is 11 - 1 - 9, one character.
    return std::string_view(m_href).substr(m_username_end + 1, m_host_start - 1 - (m_username_end + 1));
}

std::string_view Url::hostname() const {
    if (!m_has_host) return {};
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string Url::host() const {
    if (!m_has_host) return {};
    // hostname [":" port] is exactly what lies between the host and the path.
    return m_href.substr(m_host_start, m_pathname_start - m_host_start);
}

std::string Url::port() const {
    if (!m_port) return {};
    return m_href.substr(m_host_end + 1, m_pathname_start - (m_host_end + 1));
}

std::string_view Url::path_view() const {
    return std::string_view(m_href).substr(m_pathname_start, m_search_start - m_pathname_start);
}

std::string Url::pathname() const { return std::string(path_view()); }

std::string Url::search() const {
    // A length of 0 means no query and 1 means a lone "?". Both give an empty string here; query()
    // is the accessor that tells them apart.
    if (m_hash_start - m_search_start <= 1) return {};
    return m_href.substr(m_search_start, m_hash_start - m_search_start);
}

std::string Url::hash() const {
    if (m_href.size() - m_hash_start <= 1) return {};
    return m_href.substr(m_hash_start);
}

bool Url::has_host() const { return m_has_host; }
std::optional<std::uint16_t> Url::port_number() const { return m_port; }
bool Url::has_opaque_path() const { return m_opaque_path; }
bool Url::is_special() const { return m_special; }

// nullopt means there was no "?", an empty view that nothing followed it. copy_query() depends on
// the difference to inherit a bare "?".
std::optional<std::string_view> Url::query() const {
    if (!m_has_query) return std::nullopt;
    return std::string_view(m_href).substr(m_search_start + 1, m_hash_start - (m_search_start + 1));
}

std::optional<std::string_view> Url::fragment() const {
    if (!m_has_fragment) return std::nullopt;
    return std::string_view(m_href).substr(m_hash_start + 1);
}

std::string_view Url::href_without_fragment() const {
    // Without a fragment m_hash_start is the length of the string, so this is the whole of it.
    return std::string_view(m_href).substr(0, m_hash_start);
}

// URL Standard: origin. blob: URLs take the origin of the http(s) URL in their path.
Origin Url::origin() const {
    const std::string_view s = scheme();
    if (s == "blob") {
        const auto inner = parse(path_view());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return Origin::opaque();
    }
    // "file" is left out although it is a special scheme, so file URLs get an opaque origin like
    // non-special ones.
    if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
        return Origin::tuple(std::string(s), std::string(hostname()), m_port);
    }
    return Origin::opaque();
}

// The port is expected to be empty for the scheme's default; a default passed explicitly would
// show up in serialize() and make equal origins compare unequal.
Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
    Origin o;
    o.m_tuple = true;
    o.m_scheme = std::move(scheme);
    o.m_host = std::move(host);
    o.m_port = port;
    return o;
}

std::string Origin::serialize() const {
    if (!m_tuple) return "null";
    std::string out;
    // Room for "://" and for a colon with five port digits, so the appends need no further
    // allocation.
    out.reserve(m_scheme.size() + 3 + m_host.size() + 6);
    out.append(m_scheme).append("://").append(m_host);
    if (m_port) out.append(":").append(std::to_string(*m_port));
    return out;
}

bool operator==(const Origin& a, const Origin& b) {
    // An opaque origin equals nothing, not even itself, so this is not an equivalence and opaque
    // origins cannot be looked up by equality.
    if (!a.m_tuple || !b.m_tuple) return false;
    return a.m_scheme == b.m_scheme && a.m_host == b.m_host && a.m_port == b.m_port;
}

// application/x-www-form-urlencoded parser.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view s) {
        std::string plus_replaced(s);
        for (char& c : plus_replaced) {
            // Done before percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
            // b+c". The other order would turn both into spaces.
            if (c == '+') c = ' ';
        }
        std::string bytes = detail::percent_decode(plus_replaced);
        if (!detail::is_valid_utf8(bytes)) return detail::replace_invalid_utf8(bytes);
        return bytes;
    };
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. After a trailing "&" start
    // equals size, where substr() is still valid and gives an empty piece that is skipped.
    while (start <= input.size()) {
        std::size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        const std::string_view sequence = input.substr(start, amp - start);
        start = amp + 1;
        if (sequence.empty()) continue;
        const std::size_t eq = sequence.find('=');
        // Split at the first "=": "a=b=c" gives "a" and "b=c", "=b" gives an empty name, and "a"
        // alone has eq at npos and becomes a name with an empty value.
        const std::string_view name = sequence.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
        out.emplace_back(decode(name), decode(value));
    }
    return out;
}

// application/x-www-form-urlencoded serializer (UTF-8).
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    auto encode = [&out](std::string_view s) {
        for (char c : s) {
            // Since a space becomes "+", a literal plus has to be percent-encoded by the form set,
            // or the parser above would read it back as a space.
            if (c == ' ') {
                out.push_back('+');
            } else {
                append_encoded(out, c, encode_sets::form_urlencoded);
            }
        }
    };
    for (const auto& [name, value] : pairs) {
        // out is empty before the first pair alone, because each pair writes at least its "=",
        // even with an empty name and value.
        if (!out.empty()) out.push_back('&');
        encode(name);
        out.push_back('=');
        encode(value);
    }
    return out;
}

}  // namespace quorvane::url

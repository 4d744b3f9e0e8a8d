#include "url/host.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <cstddef>
#include <utility>

#include "url/percent_encoding.hpp"

namespace quorvane::url::detail {

namespace {

// URL Standard: forbidden host code points, and the forbidden domain code points that add C0
// controls, "%" and DEL. Only ASCII code points are forbidden, so a byte table suffices.
constexpr std::array<bool, 256> make_forbidden(bool domain) {
    std::array<bool, 256> t{};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18)) t[static_cast<unsigned char>(c)] = true;
    if (domain) {
        for (std::size_t c = 0; c < 0x20; ++c) t[c] = true;
        t['%'] = true;
        t[0x7F] = true;
    }
    return t;
}
constexpr auto k_forbidden_host = make_forbidden(false);
constexpr auto k_forbidden_domain = make_forbidden(true);

bool contains_any(std::string_view s, const std::array<bool, 256>& table) {
    for (char c : s) {
        if (table[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

// URL Standard: IPv4 number parser. Values beyond 2^32 saturate, as every caller rejects them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    constexpr std::uint64_t k_saturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > k_saturated) value = k_saturated;
    }
    return value;
}

bool parse_opaque_host(std::string_view input, std::string& out) {
    if (contains_any(input, k_forbidden_host)) return false;
    append_encoded(out, input, encode_sets::c0_control);
    return true;
}

// The fast path of domain to ASCII: an ASCII domain is only lowercased. The URL Standard
// leaves ASCII labels, "xn--" ones included, unchecked, as browsers do.
bool needs_uts46(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// UTS #46 has changed the status of a few characters since Unicode 15.0, the version of the
// system's ICU: some that were disallowed are now mapped or ignored, and capital sharp s maps
// to "ß" instead of "ss". Applying these before ICU's own mapping gives the current table's
// result for them. Mapping one code point at a time is what the mapping step does anyway.
struct IdnaUpdate {
    char32_t first;
    char32_t last;
    char32_t mapped_first;  // 0: ignored (mapped to nothing)
};
constexpr IdnaUpdate k_idna_updates[] = {
    {0x04C0, 0x04C0, 0x04CF},    // CYRILLIC LETTER PALOCHKA
    {0x10A0, 0x10C5, 0x2D00},    // Georgian capital letters
    {0x10C7, 0x10C7, 0x2D27},
    {0x10CD, 0x10CD, 0x2D2D},
    {0x115F, 0x1160, 0},         // Hangul fillers
    {0x17B4, 0x17B5, 0},         // Khmer inherent vowels
    {0x180E, 0x180E, 0},         // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF},    // LATIN CAPITAL LETTER SHARP S
    {0x206A, 0x206F, 0},         // deprecated format characters
    {0x2132, 0x2132, 0x214E},    // TURNED CAPITAL F
    {0x2183, 0x2183, 0x2184},    // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x3164, 0x3164, 0},         // HANGUL FILLER
    {0xFFA0, 0xFFA0, 0},         // HALFWIDTH HANGUL FILLER
    {0x1D173, 0x1D17A, 0},       // musical symbol format characters
    {0x2F868, 0x2F868, 0x36FC},  // CJK compatibility ideographs
    {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE},
    {0x2F9BF, 0x2F9BF, 0x45D7},
};

const IdnaUpdate* find_idna_update(char32_t c) {
    for (const auto& u : k_idna_updates) {
        if (c >= u.first && c <= u.last) return &u;
    }
    return nullptr;
}

// Rewrites `domain` (valid UTF-8) into `out` with the updates applied; false when none apply.
bool apply_idna_updates(std::string_view domain, std::string& out) {
    bool changed = false;
    std::size_t i = 0;
    while (i < domain.size()) {
        const auto b0 = static_cast<unsigned char>(domain[i]);
        std::size_t len = 1;
        char32_t c = b0;
        if (b0 >= 0xF0) {
            len = 4;
            c = b0 & 0x07U;
        } else if (b0 >= 0xE0) {
            len = 3;
            c = b0 & 0x0FU;
        } else if (b0 >= 0xC0) {
            len = 2;
            c = b0 & 0x1FU;
        }
        for (std::size_t k = 1; k < len; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3FU);
        }
        const IdnaUpdate* update = b0 >= 0x80 ? find_idna_update(c) : nullptr;
        if (update != nullptr) {
            if (!changed) out.assign(domain.substr(0, i));
            changed = true;
            if (update->mapped_first != 0) append_utf8(out, update->mapped_first + (c - update->first));
        } else if (changed) {
            out.append(domain.substr(i, len));
        }
        i += len;
    }
    return changed;
}

const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // CheckBidi and CheckJoiners on, nontransitional; UseSTD3ASCIIRules off (no flag).
        // ICU always checks hyphens and DNS lengths; those errors are masked below.
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Errors that CheckHyphens=false and VerifyDnsLength=false ask us to ignore.
constexpr std::uint32_t k_ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool uts46_to_ascii(std::string_view domain, std::string& out) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT_MAX / 8) return false;
    const std::size_t start = out.size();
    std::size_t capacity = domain.size() * 2 + 32;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + capacity);
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), out.data() + start,
            static_cast<int32_t>(capacity), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || length < 0 ||
            (info.errors & ~k_ignored_idna_errors) != 0) {
            out.resize(start);
            return false;
        }
        out.resize(start + static_cast<std::size_t>(length));
        return true;
    }
    out.resize(start);
    return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
    const std::size_t start = out.size();
    if (needs_uts46(domain)) {
        std::string updated;
        if (apply_idna_updates(domain, updated)) domain = updated;
        if (!uts46_to_ascii(domain, out)) return false;
    } else {
        for (char c : domain) out.push_back(ascii_lower(c));
    }
    return out.size() != start;  // an empty result is a failure
}

bool ends_in_a_number(std::string_view input) {
    if (input.empty()) return false;
    // Quick answer for most domains: a number ends in a digit, a hex digit, or the "x" of "0x".
    const char last_char = input.back() == '.' && input.size() > 1 ? input[input.size() - 2] : input.back();
    if (hex_value(last_char) < 0 && last_char != 'x' && last_char != 'X') return false;
    if (input.back() == '.') {
        input.remove_suffix(1);
        // A lone "." splits into two empty parts; the last one dropped, "" remains.
        if (input.empty()) return false;
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // 1-3. Split on ".", dropping one empty trailing part; at most four parts.
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = input.find('.', start);
        const bool last = dot == std::string_view::npos;
        if (last) dot = input.size();
        if (count == 4) return std::nullopt;
        const auto number = parse_ipv4_number(input.substr(start, dot - start));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (last) break;
        start = dot + 1;
    }
    // 4-9. Every part but the last is a byte; the last fills the remaining bytes.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int {
        return i < n ? static_cast<unsigned char>(input[i]) : -1;
    };
    // 1. A leading "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    // 2. Pieces, a "::" at most once, and an IPv4 tail.
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const auto digit = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = digit;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + digit;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // 3. Move the pieces after "::" to the end.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out.append(std::to_string((address >> (8 * i)) & 0xFF));
        if (i != 0) out.push_back('.');
    }
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress && *compress == i) {
            out.append(i == 0 ? "::" : ":");
            ignore0 = true;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            out.push_back("0123456789abcdef"[digit]);
        }
        if (i != 7) out.push_back(':');
    }
}

bool parse_host(std::string_view input, bool is_opaque, std::string& out) {
    out.clear();
    // 1. "[" IPv6 "]".
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return false;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return false;
        out.push_back('[');
        serialize_ipv6(*address, out);
        out.push_back(']');
        return true;
    }
    // 2. Hosts of non-special URLs.
    if (is_opaque) return parse_opaque_host(input, out);
    // Most hosts are ASCII without "%": then domain to ASCII is lowercasing, done here in
    // the same pass as the check for forbidden domain code points.
    out.resize(input.size());
    bool plain = true;
    bool forbidden = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        const auto b = static_cast<unsigned char>(c);
        plain &= (b < 0x80) & (c != '%');
        forbidden |= k_forbidden_domain[b];
        out[i] = ascii_lower(c);
    }
    if (plain) {
        if (forbidden || out.empty()) return false;
    } else {
        out.clear();
        // 4. Percent-decode, then UTF-8 decode without BOM.
        std::string decoded;
        std::string_view domain = input;
        if (domain.find('%') != std::string_view::npos) {
            decoded = percent_decode(domain);
            domain = decoded;
        }
        std::string repaired;
        if (!is_valid_utf8(domain)) {
            repaired = replace_invalid_utf8(domain);
            domain = repaired;
        }
        // 5-6. Domain to ASCII, then no forbidden domain code points.
        if (!domain_to_ascii(domain, out)) return false;
        if (contains_any(out, k_forbidden_domain)) return false;
    }
    // 7. A domain ending in a number is an IPv4 address or nothing.
    if (ends_in_a_number(out)) {
        const auto address = parse_ipv4(out);
        if (!address) return false;
        out.clear();
        serialize_ipv4(*address, out);
    }
    return true;
}

}  // namespace quorvane::url::detail

// The URL parser against the web-platform-tests data: urltestdata.json, toascii.json,
// IdnaTestV2.json and the UTF-8 column of percent-encoding.json, checked the way the
// web-platform-tests harness checks the JavaScript URL class.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "url/wpt_data.hpp"

namespace quorvane::url {
namespace {

using nlohmann::json;
using testing::has_lone_surrogate;
using testing::load_wpt_json;

// Each object in a data file adds to exactly one of passed, skipped and failed; newer_unicode is a
// subset of skipped, so both must be raised together.
struct Tally {
    int passed = 0;
    int skipped = 0;
    int failed = 0;
    int newer_unicode = 0;  // of the skipped
};

// Only prints totals. The test itself fails through ADD_FAILURE where a case goes wrong.
void report(const char* file, const Tally& tally) {
    std::printf("%s: %d passed, %d skipped\n", file, tally.passed, tally.skipped);
    if (tally.newer_unicode > 0) {
        std::printf("%s: %d of the skipped need characters that Unicode %s (ICU %s) lacks\n",
                    file, tally.newer_unicode, U_UNICODE_VERSION, U_ICU_VERSION);
    }
    if (tally.failed > 0) std::printf("%s: %d FAILED\n", file, tally.failed);
}

// True when `s` holds a code point that the system's ICU does not assign. A case that expects
// such a host to be accepted tests a newer Unicode version than the one IDNA runs on here.
bool needs_newer_unicode(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // The lead byte alone gives the length, and continuation bytes are not checked, so the
        // input is expected to be well-formed UTF-8. For C3 A9 the length is 2 and c becomes (0x03
        // << 6) | 0x29 = 0xE9.
        std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
        if (i + len > s.size()) return false;
        UChar32 c = len == 4 ? (b0 & 0x07) : len == 3 ? (b0 & 0x0F) : len == 2 ? (b0 & 0x1F) : b0;
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // Noncharacters such as U+FFFF also have the unassigned category, but no later Unicode
        // version will assign them, so they do not count as newer.
        if (u_charType(c) == U_UNASSIGNED && !(c >= 0xD800 && c <= 0xDFFF) &&
            u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT) == 0) {
            return true;
        }
        i += len;
    }
    return false;
}

// Compares one getter; appends a line to `problems` when it differs.
void check(std::string& problems, const char* what, std::string_view actual,
           std::string_view expected) {
    // An equal value leaves problems untouched; callers rely on an empty string meaning that the
    // case passed.
    if (actual == expected) return;
    problems += std::string("  ") + what + ": got \"" + std::string(actual) + "\", want \"" +
                std::string(expected) + "\"\n";
}

// dump() gives the JSON form, so control characters and quotes in an input stay readable in the
// failure message.
std::string case_name(const json& c) {
    std::string name = "input " + c.at("input").dump();
    if (c.contains("base") && !c.at("base").is_null()) name += " base " + c.at("base").dump();
    return name;
}

TEST(UrlWpt, UrlTestData) {
    std::string error;
    const auto data = load_wpt_json("urltestdata.json", error);
    ASSERT_TRUE(data) << error;
    Tally tally;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;  // comments
        // The loader has put a marker where a lone surrogate stood, so the case no longer holds
        // its real input and cannot be run.
        if (has_lone_surrogate(c)) {
            ++tally.skipped;
            continue;
        }
        const std::string input = c.at("input").get<std::string>();
        // The key must exist, as at() throws otherwise; a null value means parsing without a base.
        const auto& base = c.at("base");
        const auto url = base.is_null() ? Url::parse(input)
                                        : Url::parse(input, base.get<std::string>());
        std::string problems;
        // Cases that should parse may leave out "failure"; a missing key counts as false.
        if (c.value("failure", false)) {
            if (url) problems = "  parsed to " + url->href() + ", want failure\n";
        } else if (!url) {
            problems = "  failed, want " + c.at("href").get<std::string>() + "\n";
        } else {
            check(problems, "href", url->href(), c.at("href").get<std::string>());
            check(problems, "protocol", url->protocol(), c.at("protocol").get<std::string>());
            check(problems, "username", url->username(), c.at("username").get<std::string>());
            check(problems, "password", url->password(), c.at("password").get<std::string>());
            check(problems, "host", url->host(), c.at("host").get<std::string>());
            check(problems, "hostname", url->hostname(), c.at("hostname").get<std::string>());
            check(problems, "port", url->port(), c.at("port").get<std::string>());
            check(problems, "pathname", url->pathname(), c.at("pathname").get<std::string>());
            check(problems, "search", url->search(), c.at("search").get<std::string>());
            check(problems, "hash", url->hash(), c.at("hash").get<std::string>());
            // Not every case lists an origin or searchParams, so these are compared only when
            // present.
            if (c.contains("origin")) {
                check(problems, "origin", url->origin().serialize(),
                      c.at("origin").get<std::string>());
            }
            if (c.contains("searchParams")) {
                // A null query is treated as an empty one and gives no pairs. The list is then
                // serialised again, because the expected value is text.
                const auto pairs = parse_form_urlencoded(url->query().value_or(""));
                check(problems, "searchParams", serialize_form_urlencoded(pairs),
                      c.at("searchParams").get<std::string>());
            }
        }
        if (problems.empty()) {
            ++tally.passed;
        } else {
            ++tally.failed;
            // Not fatal, so the loop goes on and one run reports every failing case.
            ADD_FAILURE() << case_name(c) << "\n" << problems;
        }
    }
    report("urltestdata.json", tally);
}

// The host checks of toascii.json and IdnaTestV2.json: "https://" + input + "/x".
void check_host_case(const json& c, std::string_view input, Tally& tally) {
    // The fixed "/x" marks where the host should end; the pathname check below notices input that
    // spilled out of the host.
    const auto url = Url::parse("https://" + std::string(input) + "/x");
    std::string problems;
    const auto& output = c.at("output");
    // A null output means that the host must be rejected.
    if (output.is_null()) {
        if (url) problems = "  parsed to " + url->href() + ", want failure\n";
    } else if (!url) {
        problems = "  failed, want " + output.get<std::string>() + "\n";
    } else {
        const std::string expected = output.get<std::string>();
        // No port is ever added, so host and hostname must be the same text.
        check(problems, "host", url->host(), expected);
        check(problems, "hostname", url->hostname(), expected);
        check(problems, "pathname", url->pathname(), "/x");
        check(problems, "href", url->href(), "https://" + expected + "/x");
    }
    if (problems.empty()) {
        ++tally.passed;
    } else {
        ++tally.failed;
        // Prints the input from the data file, which can differ from the percent-encoded text that
        // was parsed.
        ADD_FAILURE() << "input " << c.at("input").dump() << "\n" << problems;
    }
}

TEST(UrlWpt, ToAscii) {
    std::string error;
    const auto data = load_wpt_json("toascii.json", error);
    ASSERT_TRUE(data) << error;
    Tally tally;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;
        if (has_lone_surrogate(c)) {
            ++tally.skipped;
            continue;
        }
        // Only cases that expect success are skipped. When the output is null, rejecting an
        // unassigned character is the wanted result, so the case still runs.
        if (!c.at("output").is_null() && needs_newer_unicode(c.at("input").get<std::string>())) {
            ++tally.skipped;
            ++tally.newer_unicode;
            continue;
        }
        check_host_case(c, c.at("input").get<std::string>(), tally);
    }
    report("toascii.json", tally);
}

TEST(UrlWpt, IdnaTestV2) {
    std::string error;
    const auto data = load_wpt_json("IdnaTestV2.json", error);
    ASSERT_TRUE(data) << error;
    Tally tally;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;
        const std::string input = c.at("input").get<std::string>();
        // The empty input cannot go through a URL; lone surrogates cannot be UTF-8.
        if (input.empty() || has_lone_surrogate(c)) {
            ++tally.skipped;
            continue;
        }
        if (!c.at("output").is_null() && needs_newer_unicode(input)) {
            ++tally.skipped;
            ++tally.newer_unicode;
            continue;
        }
        // As the harness does: percent-encode what would end the host, so that it reaches
        // the host parser.
        std::string encoded;
        // Without this, "a/b" would parse as host "a" with path "/b/x"; as "a%2Fb" the whole text
        // reaches the host parser, which decodes it first. "%" is left alone, so escapes already
        // in the input are decoded there too.
        for (char ch : input) {
            switch (ch) {
            case ':': encoded += "%3A"; break;
            case '/': encoded += "%2F"; break;
            case '?': encoded += "%3F"; break;
            case '#': encoded += "%23"; break;
            // In a special scheme such as https, a backslash ends the host just as a slash does.
            case '\\': encoded += "%5C"; break;
            default: encoded += ch; break;
            }
        }
        check_host_case(c, encoded, tally);
    }
    report("IdnaTestV2.json", tally);
}

// Only the UTF-8 column applies: other encodings need a document encoding.
TEST(UrlWpt, PercentEncoding) {
    std::string error;
    const auto data = load_wpt_json("percent-encoding.json", error);
    ASSERT_TRUE(data) << error;
    Tally tally;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;
        if (has_lone_surrogate(c) || !c.at("output").contains("utf-8")) {
            ++tally.skipped;
            continue;
        }
        const std::string input = c.at("input").get<std::string>();
        // search() includes the "?", which the data file leaves out.
        const std::string expected = "?" + c.at("output").at("utf-8").get<std::string>();
        // The input is placed in both query and fragment, but only the query is compared.
        const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        if (url && url->search() == expected) {
            ++tally.passed;
        } else {
            ++tally.failed;
            ADD_FAILURE() << "input " << c.at("input").dump() << ": search "
                          << (url ? url->search() : std::string("(failure)")) << ", want "
                          << expected;
        }
    }
    report("percent-encoding.json", tally);
}

}  // namespace
}  // namespace quorvane::url

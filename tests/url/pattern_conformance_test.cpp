// URL Pattern against the web-platform-tests data (urlpatterntestdata.json), checked the way
// the web-platform-tests harness checks a browser: construction errors, the normalised
// component patterns, test() and exec() with their group results.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/pattern.hpp"
#include "url/url.hpp"

namespace {

using quorvane::url::PatternErrorKind;
using quorvane::url::Url;
using quorvane::url::UrlPattern;
using quorvane::url::UrlPatternComponentResult;
using quorvane::url::UrlPatternInit;
using quorvane::url::UrlPatternInput;
using quorvane::url::UrlPatternOptions;
using quorvane::url::UrlPatternResult;
using json = nlohmann::json;

constexpr const char* k_components[] = {"protocol", "username", "password", "hostname",
                                        "port",     "pathname", "search",   "hash"};

// The data holds lone surrogates for UTF-16 APIs. A browser turns them into U+FFFD when the
// string becomes a USVString, which is what every URL Pattern argument is; doing the same to
// the JSON text lets those cases run here unchanged.
std::string replace_lone_surrogates(const std::string& text) {
    const auto hex4 = [&](std::size_t at) -> long {
        if (at + 4 > text.size()) return -1;
        long v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char c = text[k];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text, i, 2);
            ++i;
            continue;
        }
        const long v = hex4(i + 2);
        const bool high = v >= 0xD800 && v <= 0xDBFF;
        const bool low = v >= 0xDC00 && v <= 0xDFFF;
        if (high && i + 11 < text.size() + 0 && text[i + 6] == '\\' && text[i + 7] == 'u') {
            const long next = hex4(i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
        }
        if (high || low) {
            out += "\\uFFFD";
        } else {
            out.append(text, i, 6);
        }
        i += 5;
    }
    return out;
}

std::optional<json> load_data() {
    const char* dir = std::getenv("QUORVANE_WPT_DIR");
    if (dir == nullptr) return std::nullopt;
    std::ifstream in(std::string(dir) + "/urlpatterntestdata.json");
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(replace_lone_surrogates(buffer.str()));
}

UrlPatternInit init_from(const json& object) {
    UrlPatternInit init;
    const auto take = [&](const char* key, std::optional<std::string>& into) {
        if (object.contains(key)) into = object.at(key).get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

// A JavaScript value converted to a USVString, as an argument in string position is.
std::string as_string_argument(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string("[object Object]");
}

const std::optional<std::string>& init_field(const UrlPatternInit& init, std::string_view name) {
    if (name == "protocol") return init.protocol;
    if (name == "username") return init.username;
    if (name == "password") return init.password;
    if (name == "hostname") return init.hostname;
    if (name == "port") return init.port;
    if (name == "pathname") return init.pathname;
    if (name == "search") return init.search;
    return init.hash;
}

const std::string& pattern_field(const UrlPattern& p, std::string_view name) {
    if (name == "protocol") return p.protocol();
    if (name == "username") return p.username();
    if (name == "password") return p.password();
    if (name == "hostname") return p.hostname();
    if (name == "port") return p.port();
    if (name == "pathname") return p.pathname();
    if (name == "search") return p.search();
    return p.hash();
}

const UrlPatternComponentResult& result_field(const UrlPatternResult& r, std::string_view name) {
    if (name == "protocol") return r.protocol;
    if (name == "username") return r.username;
    if (name == "password") return r.password;
    if (name == "hostname") return r.hostname;
    if (name == "port") return r.port;
    if (name == "pathname") return r.pathname;
    if (name == "search") return r.search;
    return r.hash;
}

// The URL API's getter of a base URL, without the separator the harness strips.
std::string base_component(const Url& url, std::string_view name) {
    if (name == "protocol") return std::string(url.scheme());
    if (name == "hostname") return std::string(url.hostname());
    if (name == "port") return url.port();
    if (name == "pathname") return url.pathname();
    if (name == "search") return std::string(url.query().value_or(""));
    return std::string(url.fragment().value_or(""));
}

const std::map<std::string, std::vector<std::string>> k_earlier = {
    {"protocol", {}},
    {"hostname", {"protocol"}},
    {"port", {"protocol", "hostname"}},
    {"username", {}},
    {"password", {}},
    {"pathname", {"protocol", "hostname", "port"}},
    {"search", {"protocol", "hostname", "port", "pathname"}},
    {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
};

struct Tally {
    int passed = 0;
    std::map<std::string, int> skipped;  // reason -> cases
};

bool in_list(const json& entry, const char* key, const std::string& value) {
    if (!entry.contains(key)) return false;
    for (const auto& v : entry.at(key)) {
        if (v == value) return true;
    }
    return false;
}

// Runs one case; returns a skip reason, or nothing when the case ran (pass or fail).
std::optional<std::string> run_case(const json& entry) {
    const json& args = entry.at("pattern");
    const bool expect_error = entry.contains("expected_obj") && entry.at("expected_obj") == "error";

    // Build the pattern as the constructor overloads would.
    std::optional<std::string> base_string;
    std::optional<UrlPatternInit> base_url_for_expectations;
    UrlPatternOptions options;
    if (args.size() >= 2 && args.at(1).is_object() && args.size() == 2) {
        options.ignore_case = args.at(1).value("ignoreCase", false);
    }
    if (args.size() >= 2 && (args.at(1).is_string() || args.size() == 3)) {
        base_string = as_string_argument(args.at(1));
    }
    if (args.size() == 3 && args.at(2).is_object()) {
        options.ignore_case = args.at(2).value("ignoreCase", false);
    }

    std::expected<UrlPattern, quorvane::url::PatternError> pattern =
        std::unexpected(quorvane::url::PatternError{});
    if (args.empty()) {
        pattern = UrlPattern::create(UrlPatternInit{}, options);
    } else if (args.at(0).is_string()) {
        pattern = UrlPattern::create(args.at(0).get<std::string>(),
                                     base_string ? std::optional<std::string_view>(*base_string)
                                                 : std::nullopt,
                                     options);
    } else {
        if (base_string) {
            // The constructor throws for a base URL next to an init; the C++ API has no
            // such argument, so the case has nothing to check.
            return std::string("an init object with a separate base URL argument "
                               "(not expressible in the C++ API)");
        }
        pattern = UrlPattern::create(init_from(args.at(0)), options);
    }

    if (expect_error) {
        EXPECT_FALSE(pattern.has_value()) << "construction should fail";
        return std::nullopt;
    }
    if (!pattern) {
        if (pattern.error().kind == PatternErrorKind::unsupported)
            return "regular expression feature ICU lacks: " + pattern.error().message;
        ADD_FAILURE() << "construction failed: " << pattern.error().message;
        return std::nullopt;
    }

    // The normalised component patterns.
    std::optional<Url> base_url;
    if (!args.empty() && args.at(0).is_object() && args.at(0).contains("baseURL")) {
        if (auto u = Url::parse(args.at(0).at("baseURL").get<std::string>())) base_url = *u;
    } else if (args.size() > 1 && args.at(1).is_string()) {
        if (auto u = Url::parse(args.at(1).get<std::string>())) base_url = *u;
    }
    const json expected_obj = entry.value("expected_obj", json::object());
    for (const std::string component : k_components) {
        std::string expected;
        if (expected_obj.contains(component)) {
            expected = expected_obj.at(component).get<std::string>();
        } else {
            const bool object_pattern = !args.empty() && args.at(0).is_object();
            bool earlier_given = false;
            if (object_pattern) {
                for (const auto& e : k_earlier.at(component)) {
                    if (args.at(0).contains(e)) earlier_given = true;
                }
            }
            if (in_list(entry, "exactly_empty_components", component)) {
                expected = "";
            } else if (object_pattern && args.at(0).contains(component) &&
                       !args.at(0).at(component).get<std::string>().empty()) {
                expected = args.at(0).at(component).get<std::string>();
            } else if (object_pattern && earlier_given) {
                expected = "*";
            } else if (base_url && component != "username" && component != "password") {
                expected = base_component(*base_url, component);
            } else {
                expected = "*";
            }
        }
        EXPECT_EQ(pattern_field(*pattern, component), expected) << "component " << component;
    }

    if (!entry.contains("expected_match")) return std::nullopt;
    const json& inputs = entry.value("inputs", json::array());
    UrlPatternInput input = UrlPatternInit{};
    std::optional<std::string> input_base;
    if (!inputs.empty()) {
        if (inputs.at(0).is_string()) {
            input = inputs.at(0).get<std::string>();
        } else {
            input = init_from(inputs.at(0));
        }
    }
    if (inputs.size() > 1) input_base = inputs.at(1).get<std::string>();
    const auto base_arg =
        input_base ? std::optional<std::string_view>(*input_base) : std::nullopt;

    const json& expected_match = entry.at("expected_match");
    const auto tested = pattern->test(input, base_arg);
    const auto executed = pattern->exec(input, base_arg);
    if (expected_match == "error") {
        EXPECT_FALSE(tested.has_value()) << "test() should fail";
        EXPECT_FALSE(executed.has_value()) << "exec() should fail";
        return std::nullopt;
    }
    if (!tested || !executed) {
        ADD_FAILURE() << "matching failed unexpectedly";
        return std::nullopt;
    }
    EXPECT_EQ(*tested, !expected_match.is_null()) << "test() result";
    if (expected_match.is_null()) {
        EXPECT_FALSE(executed->has_value()) << "exec() should give no match";
        return std::nullopt;
    }
    if (!executed->has_value()) {
        ADD_FAILURE() << "exec() gave no match";
        return std::nullopt;
    }
    const UrlPatternResult& result = **executed;

    const json expected_inputs =
        expected_match.contains("inputs") ? expected_match.at("inputs")
                                          : (inputs.empty() ? json::array({json::object()}) : inputs);
    EXPECT_EQ(result.inputs.size(), expected_inputs.size()) << "exec() inputs";
    for (std::size_t i = 0; i < std::min(result.inputs.size(), expected_inputs.size()); ++i) {
        const auto& got = result.inputs[i];
        const json& want = expected_inputs.at(i);
        if (want.is_string()) {
            if (!std::holds_alternative<std::string>(got)) {
                ADD_FAILURE() << "exec() inputs[" << i << "] should be a string";
                continue;
            }
            EXPECT_EQ(std::get<std::string>(got), want.get<std::string>());
            continue;
        }
        if (!std::holds_alternative<UrlPatternInit>(got)) {
            ADD_FAILURE() << "exec() inputs[" << i << "] should be an init";
            continue;
        }
        const UrlPatternInit expected_init = init_from(want);
        for (const std::string component : k_components) {
            EXPECT_EQ(init_field(std::get<UrlPatternInit>(got), component),
                      init_field(expected_init, component))
                << "exec() inputs[" << i << "]." << component;
        }
    }

    for (const std::string component : k_components) {
        std::string want_input;
        std::map<std::string, std::optional<std::string>> want_groups;
        if (expected_match.contains(component)) {
            const json& c = expected_match.at(component);
            want_input = c.at("input").get<std::string>();
            for (const auto& [name, value] : c.at("groups").items()) {
                want_groups[name] =
                    value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
            }
        } else if (!in_list(entry, "exactly_empty_components", component)) {
            want_groups["0"] = "";
        }
        const UrlPatternComponentResult& got = result_field(result, component);
        EXPECT_EQ(got.input, want_input) << "exec() " << component << ".input";
        std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                    got.groups.end());
        EXPECT_EQ(got_groups, want_groups) << "exec() " << component << ".groups";
    }
    return std::nullopt;
}

int part_count() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

TEST(UrlPatternConformance, WebPlatformTestsData) {
    const auto data = load_data();
    ASSERT_TRUE(data.has_value()) << "set QUORVANE_WPT_DIR to the web-platform-tests data folder";
    ASSERT_TRUE(data->is_array());
    Tally tally;
    int failed = 0;
    for (std::size_t i = 0; i < data->size(); ++i) {
        const json& entry = data->at(i);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + entry.dump());
        const int failures_before = part_count();
        const auto skip = run_case(entry);
        const int failures_after = part_count();
        if (skip) {
            ++tally.skipped[*skip];
        } else if (failures_after == failures_before) {
            ++tally.passed;
        } else {
            ++failed;
        }
    }
    int skipped = 0;
    for (const auto& [reason, n] : tally.skipped) skipped += n;
    std::cout << "urlpatterntestdata.json: " << tally.passed << " passed, " << skipped
              << " skipped" << (failed ? ", " + std::to_string(failed) + " failed" : "") << "\n";
    for (const auto& [reason, n] : tally.skipped) std::cout << "  skipped " << n << ": " << reason << "\n";
}

}  // namespace

// url-inspect [--base BASE] [INPUT...]
// url-inspect --pattern PATTERN [--base BASE] [INPUT...]
//
// Prints one line of JSON per input: the URL API's components, or {"failure":true}; with
// --pattern, {"match":true|false}. Without INPUT arguments the inputs are read from standard
// input, one per line. Exits 0 unless the tool is misused (2).

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.hpp"
#include "url/url.hpp"

namespace {

using quorvane::url::Url;
using quorvane::url::UrlPattern;

// Reads the options, prepares either a pattern or a parsed base URL, and sends each input through
// one handler that prints a line of JSON. Inputs come from the arguments or, when there are none,
// from standard input. An input that does not parse is a normal result and leaves the status
// alone; misuse ends with 2, and an exception or a failed final flush with 1.
constexpr int k_misuse = 2;

// The caller picks the stream: requested help goes to standard output, while a mistake prints it
// to standard error, away from the JSON.
void usage(std::FILE* to) {
    std::fputs(
        "usage: url-inspect [--base BASE] [--] [INPUT...]\n"
        "       url-inspect --pattern PATTERN [--base BASE] [--] [INPUT...]\n"
        "Prints one JSON line per input; reads inputs from standard input, one per line,\n"
        "when none are given.\n",
        to);
}

// A null base means the input must parse on its own.
std::string describe(std::string_view input, const Url* base) {
    const auto url = Url::parse(input, base);
    if (!url) return R"({"failure":true})";
    // The ordered type keeps the keys in the order they are assigned, where plain nlohmann::json
    // would sort them.
    nlohmann::ordered_json j;
    j["href"] = url->href();
    j["origin"] = url->origin().serialize();
    j["protocol"] = url->protocol();
    j["username"] = url->username();
    j["password"] = url->password();
    j["host"] = url->host();
    j["hostname"] = url->hostname();
    j["port"] = url->port();
    j["pathname"] = url->pathname();
    j["search"] = url->search();
    j["hash"] = url->hash();
    // The -1 keeps the JSON on one line. The replace handler turns invalid UTF-8 into U+FFFD,
    // where the default handler would throw and end the whole run.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string match(const UrlPattern& pattern, std::string_view input,
                  const std::optional<std::string>& base) {
    const auto result = pattern.test(std::string(input), base);
    // Input that cannot be matched at all (it does not parse) matches nothing.
    return result && *result ? R"({"match":true})" : R"({"match":false})";
}

int run(int argc, char** argv) {
    std::optional<std::string> base_text;
    std::optional<std::string> pattern_text;
    std::vector<std::string_view> inputs;
    // Set by the first "--", after which everything is an input, so "-- --base" inspects the text
    // "--base".
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && (arg == "--base" || arg == "--pattern")) {
            // The next argument is taken as the value whatever it looks like: "--base --pattern"
            // sets the base to "--pattern". A repeated option keeps its last value.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "url-inspect: %s needs a value\n", argv[i]);
                return k_misuse;
            }
            (arg == "--base" ? base_text : pattern_text) = argv[++i];
        } else if (!options_done && (arg == "--help" || arg == "-h")) {
            usage(stdout);
            return 0;
        } else if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.starts_with("--")) {
            // Only a double dash is rejected here; something like "-x" falls through and becomes
            // an input.
            std::fprintf(stderr, "url-inspect: unknown option %s\n", argv[i]);
            usage(stderr);
            return k_misuse;
        } else {
            inputs.push_back(arg);
        }
    }

    std::optional<Url> base;
    std::optional<UrlPattern> pattern;
    // With a pattern, the base stays text and serves twice: here when the pattern is created, and
    // again in each test of an input. The base variable stays empty in this mode.
    if (pattern_text) {
        auto created = base_text ? UrlPattern::create(*pattern_text, *base_text)
                                 : UrlPattern::create(*pattern_text);
        if (!created) {
            std::fprintf(stderr, "url-inspect: bad pattern: %s\n", created.error().message.c_str());
            return k_misuse;
        }
        pattern = std::move(*created);
    } else if (base_text) {
        // Parsed once up front, so a bad base is reported as misuse before any output instead of
        // failing every input.
        auto parsed = Url::parse(*base_text);
        if (!parsed) {
            std::fprintf(stderr, "url-inspect: the base URL does not parse\n");
            return k_misuse;
        }
        base = std::move(*parsed);
    }

    auto handle = [&](std::string_view input) {
        const std::string line = pattern ? match(*pattern, input, base_text)
                                         : describe(input, base ? &*base : nullptr);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    };
    // An empty argument still counts as an input, so passing "" does not switch to reading
    // standard input.
    if (!inputs.empty()) {
        for (const auto input : inputs) handle(input);
    } else {
        // Must come before the first read. Unsyncing is possible because std::cin is the only C++
        // stream used here and output goes through stdio. A blank line is handled as an empty
        // input.
        std::ios::sync_with_stdio(false);
        std::string line;
        while (std::getline(std::cin, line)) handle(line);
    }
    // Output is buffered, so a write error such as a full disk may only show up at this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "url-inspect: %s\n", e.what());
        return 1;
    }
}

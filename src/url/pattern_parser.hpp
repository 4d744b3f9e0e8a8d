#pragma once
// URL Pattern Standard: pattern strings as part lists, and what is generated from a part list
// (the normalised pattern string and the regular expression with its group names).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.hpp"

namespace quorvane::url::pattern_internal {

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::u32string value;  // fixed text, or the regexp of a regexp part
    PartModifier modifier = PartModifier::none;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

struct PatternOptions {
    std::u32string delimiter;  // empty or one code point
    std::u32string prefix;     // empty or one code point
    bool ignore_case = false;
};

[[nodiscard]] PatternOptions default_options();
[[nodiscard]] PatternOptions hostname_options();
[[nodiscard]] PatternOptions pathname_options();

// Canonicalises the fixed text of one component (UTF-8 in, UTF-8 out).
using EncodingCallback = std::function<std::expected<std::string, PatternError>(std::string_view)>;

[[nodiscard]] std::expected<std::vector<Part>, PatternError> parse_pattern_string(
    std::u32string_view input, const PatternOptions& options, const EncodingCallback& encode);

[[nodiscard]] std::u32string generate_pattern_string(const std::vector<Part>& parts,
                                                     const PatternOptions& options);

// The component's regular expression in ICU syntax, with the name and ICU group number of
// every non-fixed part in order.
struct GeneratedRegexp {
    std::string source;
    std::vector<std::u32string> names;
    std::vector<std::int32_t> group_numbers;
    // ECMAScript never lets an iteration of "(...)?" match the empty string, so such a group
    // is left unset where ICU would report it as an empty match.
    std::vector<bool> empty_is_unset;
};

[[nodiscard]] std::expected<GeneratedRegexp, PatternError> generate_regexp(
    const std::vector<Part>& parts, const PatternOptions& options);

// The escaping helpers of the Standard.
[[nodiscard]] std::u32string escape_pattern_string(std::u32string_view input);
[[nodiscard]] std::u32string escape_regexp_string(std::u32string_view input);

}  // namespace quorvane::url::pattern_internal

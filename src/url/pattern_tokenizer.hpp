#pragma once
// URL Pattern Standard: the tokenizer of pattern strings.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.hpp"

namespace quorvane::url::pattern_internal {

enum class TokenType {
    open,           // "{"
    close,          // "}"
    regexp,         // "(...)", value without the parentheses
    name,           // ":name", value without the colon
    character,      // any other code point
    escaped_char,   // "\x", value without the backslash
    other_modifier, // "?" or "+"
    asterisk,       // "*"
    end,
    invalid_char,   // only under the lenient policy
};

struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;  // code point index of the token in the input
    std::u32string value;
};

enum class TokenizePolicy { strict, lenient };

[[nodiscard]] std::expected<std::vector<Token>, PatternError> tokenize(std::u32string_view input,
                                                                       TokenizePolicy policy);

// ECMAScript IdentifierStart / IdentifierPart, as group names use them.
[[nodiscard]] bool is_valid_name_code_point(char32_t c, bool first);

}  // namespace quorvane::url::pattern_internal

/*
 * Splits a pattern string into tokens in one left-to-right pass over its code points. The main
 * loop reads one code point and picks a branch; names and regexp groups have their own scanners,
 * which look ahead before they commit. Each branch ends by adding a token, which moves the start
 * position on, or by failing. Under the strict policy the first error ends the run, while the
 * lenient policy turns it into an invalid_char token and carries on.
 */
#include "url/pattern_tokenizer.hpp"

#include <unicode/uchar.h>

namespace quorvane::url::pattern_internal {

// ZWNJ (U+200C) and ZWJ (U+200D) are accepted after the first position only, as are digits, which
// have ID_Continue but not ID_Start.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    const auto cp = static_cast<UChar32>(c);
    if (first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0;
}

namespace {

bool is_ascii(char32_t c) { return c < 0x80; }

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    // Meant for one call per object, since the token list is moved out at the end. A new branch
    // must add a token before it continues; otherwise m_index stays put and the loop never ends.
    std::expected<std::vector<Token>, PatternError> run() {
        while (m_index < m_input.size()) {
            seek_and_get_next(m_index);
            if (m_code_point == U'*') {
                add_token_default(TokenType::asterisk);
                continue;
            }
            if (m_code_point == U'+' || m_code_point == U'?') {
                add_token_default(TokenType::other_modifier);
                continue;
            }
            if (m_code_point == U'\\') {
                // With nothing left to escape, get_next would read past the end. The subtraction
                // cannot wrap, as the loop runs only on non-empty input.
                if (m_index == m_input.size() - 1) {
                    if (!tokenizing_error(m_next_index, m_index)) return fail("trailing backslash");
                    continue;
                }
                // Taken after the backslash, so the value leaves it out while the token's index
                // still points at it. For "\:" at index 0 the token has index 0 and value ":", and
                // scanning resumes at 2.
                const std::size_t escaped_index = m_next_index;
                get_next();
                add_token_default_length(TokenType::escaped_char, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == U'{') {
                add_token_default(TokenType::open);
                continue;
            }
            if (m_code_point == U'}') {
                add_token_default(TokenType::close);
                continue;
            }
            if (m_code_point == U':') {
                if (!name()) return fail("a \":\" without a valid group name");
                continue;
            }
            if (m_code_point == U'(') {
                if (!regexp()) return fail(m_regexp_error);
                continue;
            }
            add_token_default(TokenType::character);
        }
        // The end token has an empty value and the input's length as its index, so a successful
        // result is never empty.
        add_token_default_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    std::unexpected<PatternError> fail(std::string_view why) const {
        return std::unexpected(PatternError{"invalid pattern: " + std::string(why)});
    }

    // No bounds check here: callers make sure that m_next_index is inside the input.
    void get_next() {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next(std::size_t index) {
        m_next_index = index;
        get_next();
    }

    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        // m_index still holds the token's start here, so it must be stored before the next line
        // moves it.
        m_tokens.push_back(Token{type, m_index,
                                 std::u32string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_default_length(TokenType type, std::size_t next_position,
                                  std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_default(TokenType type) {
        add_token_default_length(type, m_next_index, m_index);
    }

    // False when the strict policy turns the error into a failure.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == TokenizePolicy::strict) return false;
        add_token_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    bool name() {
        const std::size_t name_start = m_next_index;
        std::size_t name_position = name_start;
        // name_position moves only past accepted code points, whereas m_next_index also passes the
        // one that ends the name. The token therefore ends at name_position: in ":id/x" it is 3,
        // the value is "id", and "/" is read again by the main loop.
        while (name_position < m_input.size()) {
            seek_and_get_next(name_position);
            if (!is_valid_name_code_point(m_code_point, name_position == name_start)) break;
            name_position = m_next_index;
        }
        // Nothing was accepted, as in ":" at the end of the input or ":1".
        if (name_position <= name_start) return tokenizing_error(name_start, m_index);
        add_token_default_length(TokenType::name, name_position, name_start);
        return true;
    }

    // URL Pattern Standard: the regexp branch of the tokenizer. Groups inside must be
    // non-capturing or otherwise start with "?", and only ASCII is allowed.
    bool regexp() {
        std::size_t depth = 1;
        std::size_t position = m_next_index;
        const std::size_t start = position;
        const auto error = [&](std::string_view why) {
            // Keeping only a view works because every message passed in is a string literal.
            m_regexp_error = why;
            return tokenizing_error(start, m_index);
        };
        while (position < m_input.size()) {
            seek_and_get_next(position);
            if (!is_ascii(m_code_point)) return error("a regular expression group holds non-ASCII text");
            if (position == start && m_code_point == U'?')
                return error("a regular expression group starts with \"?\"");
            // The escaped code point is skipped together with its backslash, so "\(" and "\)" do
            // not change the depth.
            if (m_code_point == U'\\') {
                if (position == m_input.size() - 1)
                    return error("a regular expression group ends in a backslash");
                get_next();
                if (!is_ascii(m_code_point))
                    return error("a regular expression group holds non-ASCII text");
                position = m_next_index;
                continue;
            }
            // Square brackets get no special treatment, so an unescaped ")" inside a character
            // class counts here too.
            if (m_code_point == U')') {
                --depth;
                if (depth == 0) {
                    position = m_next_index;
                    break;
                }
            } else if (m_code_point == U'(') {
                ++depth;
                // Guards the one code point look-ahead below.
                if (position == m_input.size() - 1)
                    return error("an unterminated regular expression group");
                const std::size_t temporary = m_next_index;
                get_next();
                if (m_code_point != U'?')
                    return error("a capturing group inside a regular expression group");
                // Undoes the look-ahead, so the "?" is read again as ordinary group content.
                m_next_index = temporary;
            }
            position = m_next_index;
        }
        // Reached with a non-zero depth when the input ran out before the matching ")".
        if (depth != 0) return error("an unterminated regular expression group");
        // position is just past the closing ")", hence the extra 1. For "(a(?:b))" start is 1 and
        // position 8, so the value is the 6 code points "a(?:b)"; for "()" the length is 0.
        const std::size_t length = position - start - 1;
        if (length == 0) return error("an empty regular expression group");
        add_token(TokenType::regexp, position, start, length);
        return true;
    }

    // A view, so the caller's text must outlive the run; the tokens hold their own copies.
    std::u32string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    // Start of the token being read; m_next_index is one past the last code point read.
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
    std::string_view m_regexp_error;
};

}  // namespace

// Under the lenient policy this returns no error, since each failure depends on tokenizing_error
// returning false.
std::expected<std::vector<Token>, PatternError> tokenize(std::u32string_view input,
                                                         TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

}  // namespace quorvane::url::pattern_internal

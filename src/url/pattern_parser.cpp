/*
 * Parses a component's pattern string into parts and writes parts back out, either as a normalised
 * pattern string or as an ICU regular expression. The parser gathers plain text in a pending
 * buffer and flushes it as one fixed part before a group is added, which keeps the parts in text
 * order. Literal text goes through the caller's encoding callback while parsing, so both
 * generators work on canonical text. They also rely on the same part fields: prefix and suffix are
 * matched with a group but stay outside its captured value.
 */
#include "url/pattern_parser.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "url/pattern_regexp.hpp"
#include "url/pattern_text.hpp"
#include "url/pattern_tokenizer.hpp"

namespace quorvane::url::pattern_internal {

PatternOptions default_options() { return {}; }
// Segments of a hostname end at a dot, and a dot before a group stays fixed text. In a pathname a
// slash directly before a group becomes that group's prefix.
PatternOptions hostname_options() { return {U".", U"", false}; }
PatternOptions pathname_options() { return {U"/", U"/", false}; }

namespace {

constexpr std::u32string_view k_full_wildcard_regexp = U".*";

// The ECMAScript spelling, used to recognise such a group in the input and to write it in pattern
// strings; the expression given to ICU comes from icu_segment_wildcard(). For a pathname it is
// "[^\/]+?".
std::u32string segment_wildcard_regexp(const PatternOptions& options) {
    return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

std::u32string modifier_string(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::none:
            return U"";
        case PartModifier::optional:
            return U"?";
        case PartModifier::zero_or_more:
            return U"*";
        case PartModifier::one_or_more:
            return U"+";
    }
    return U"";
}

std::unexpected<PatternError> syntax_error(std::string why) {
    return std::unexpected(PatternError{"invalid pattern: " + std::move(why)});
}

// URL Pattern Standard: the pattern parser.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const PatternOptions& options,
                  const EncodingCallback& encode)
        : m_tokens(std::move(tokens)),
          m_options(options),
          m_encode(encode),
          m_segment_wildcard(segment_wildcard_regexp(options)) {}

    // One round handles one group, one literal character or one brace group. A character is taken
    // first because it may turn out to be the prefix of the group behind it.
    std::expected<std::vector<Part>, PatternError> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard != nullptr) {
                std::u32string prefix = char_token != nullptr ? char_token->value : U"";
                // Just the option's prefix character joins the group. With pathname options "/:id"
                // is a group with prefix "/", while "a:id" is the fixed text "a" and a group
                // without a prefix.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r) return std::unexpected(r.error());
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            const Token* fixed = char_token;
            // An escaped character is first looked for here, after the group check, so it stays
            // fixed text even when a group follows it.
            if (fixed == nullptr) fixed = try_consume(TokenType::escaped_char);
            if (fixed != nullptr) {
                m_pending_fixed += fixed->value;
                continue;
            }
            // Braces hold text, at most one group, and more text. Whatever else stands before the
            // closing brace, a nested "{" included, ends in the error below.
            if (try_consume(TokenType::open) != nullptr) {
                std::u32string prefix = consume_text();
                const Token* group_name = try_consume(TokenType::name);
                const Token* group_regexp = try_consume_regexp_or_wildcard(group_name);
                std::u32string suffix = consume_text();
                if (try_consume(TokenType::close) == nullptr)
                    return syntax_error("a \"{\" group is not closed");
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, group_name, group_regexp, suffix, modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            // Reached when no token was consumed in this round, so m_index is still in range for
            // the error message.
            if (auto r = flush_pending(); !r) return std::unexpected(r.error());
            if (try_consume(TokenType::end) == nullptr)
                return syntax_error("unexpected \"" + to_utf8(m_tokens[m_index].value) + "\"");
        }
        return std::move(m_parts);
    }

private:
    // Moves on only when the type fits, so callers can try one type after another. The pointers
    // stay valid because m_tokens is not changed after construction.
    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    // Called right after a group, where an asterisk means repetition and not a wildcard.
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::other_modifier)) return t;
        return try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        // After a name the asterisk is left for try_consume_modifier(), so ":path*" is a repeated
        // group. In "**" the first is the wildcard and the second its modifier.
        if (t == nullptr && name_token == nullptr) t = try_consume(TokenType::asterisk);
        return t;
    }
    std::u32string consume_text() {
        std::u32string result;
        while (true) {
            const Token* t = try_consume(TokenType::character);
            if (t == nullptr) t = try_consume(TokenType::escaped_char);
            if (t == nullptr) break;
            result += t->value;
        }
        return result;
    }

    // The callback works on UTF-8 and the parser on code points, so text is converted both ways.
    // An error from it fails the whole pattern.
    std::expected<std::u32string, PatternError> encode(const std::u32string& value) const {
        auto encoded = m_encode(to_utf8(value));
        if (!encoded) return std::unexpected(encoded.error());
        return to_code_points(*encoded);
    }

    // Encodes the gathered run as one piece, so the callback sees the full text between two groups
    // and not single characters. An empty run adds no part.
    std::expected<void, PatternError> flush_pending() {
        if (m_pending_fixed.empty()) return {};
        auto encoded = encode(m_pending_fixed);
        if (!encoded) return std::unexpected(encoded.error());
        m_pending_fixed.clear();
        m_parts.push_back(Part{PartType::fixed_text, std::move(*encoded), PartModifier::none, {},
                               {}, {}});
        return {};
    }

    std::expected<void, PatternError> add_part(const std::u32string& prefix,
                                               const Token* name_token,
                                               const Token* regexp_or_wildcard,
                                               const std::u32string& suffix,
                                               const Token* modifier_token) {
        // A missing token means no modifier; a token that is neither "?" nor "*" counts as "+".
        PartModifier modifier = PartModifier::none;
        if (modifier_token != nullptr) {
            if (modifier_token->value == U"?") {
                modifier = PartModifier::optional;
            } else if (modifier_token->value == U"*") {
                modifier = PartModifier::zero_or_more;
            } else {
                modifier = PartModifier::one_or_more;
            }
        }
        // Braces around plain text without a modifier have no effect, so the text joins its
        // surroundings: "a{b}c" ends up as the single fixed part "abc".
        if (name_token == nullptr && regexp_or_wildcard == nullptr &&
            modifier == PartModifier::none) {
            m_pending_fixed += prefix;
            return {};
        }
        // Text gathered before this group has to become a part first, or the parts would be out of
        // order.
        if (auto r = flush_pending(); !r) return r;
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            // "{}?" repeats nothing and adds no part.
            if (prefix.empty()) return {};
            auto encoded = encode(prefix);
            if (!encoded) return std::unexpected(encoded.error());
            m_parts.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }
        std::u32string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = m_segment_wildcard;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = k_full_wildcard_regexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        // Decided by the expression's text, not by the token, so a group written out as "(.*)"
        // becomes the same part as "*". The value is cleared because the type now says it all.
        if (regexp_value == m_segment_wildcard) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == k_full_wildcard_regexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else {
            const std::string number = std::to_string(m_next_numeric_name++);
            name.assign(number.begin(), number.end());
        }
        // Names are the keys of the match result, so they must be unique. Fixed parts have an
        // empty name and do not collide.
        const bool duplicate = std::any_of(m_parts.begin(), m_parts.end(),
                                           [&](const Part& p) { return p.name == name; });
        if (duplicate) return syntax_error("the group name \"" + to_utf8(name) + "\" is used twice");
        // Prefix and suffix are encoded separately, even when empty, so the callback must accept
        // empty text. The group's expression is not encoded.
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                               std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> m_tokens;
    // Both references belong to the caller, so the parser must not outlive them;
    // parse_pattern_string() uses it as a temporary within one call.
    const PatternOptions& m_options;
    const EncodingCallback& m_encode;
    std::u32string m_segment_wildcard;
    std::vector<Part> m_parts;
    // Literal text not yet encoded; it can span several characters and brace groups until
    // flush_pending() empties it.
    std::u32string m_pending_fixed;
    std::size_t m_index = 0;
    unsigned m_next_numeric_name = 0;
};

// Regular expression text in ICU syntax for what the generator writes itself. Literals are
// written as \x{...} so no character of ours can be read as syntax.
void append_literal(std::string& out, std::u32string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    for (const char32_t c : text) {
        if (is_ascii_alpha(c) || is_ascii_digit(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        std::string hex;
        // The empty check makes the loop run once for U+0000, giving "0". For "/", U+002F, it puts
        // F and then 2 in front, giving "\x{2F}".
        for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), k_hex[v & 0xF]);
        out += "\\x{" + hex + "}";
    }
}

// JavaScript's "." without the dotAll flag: anything but a line terminator.
constexpr std::string_view k_icu_any_but_line_terminator = "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";

std::string icu_segment_wildcard(const PatternOptions& options) {
    // With no delimiter ECMAScript writes "[^]", any character at all, which ICU does not accept,
    // so the full code point range is spelled out.
    if (options.delimiter.empty()) return "[\\x{0}-\\x{10FFFF}]+?";
    std::string out = "[^";
    append_literal(out, options.delimiter);
    out += "]+?";
    return out;
}

}  // namespace

// Puts a backslash before characters with a meaning in pattern syntax, so that parsing the result
// gives the same text: "a:b" becomes "a\:b".
std::u32string escape_pattern_string(std::u32string_view input) {
    std::u32string result;
    for (const char32_t c : input) {
        if (std::u32string_view(U"+*?:{}()\\").find(c) != std::u32string_view::npos)
            result.push_back(U'\\');
        result.push_back(c);
    }
    return result;
}

// Escapes for ECMAScript syntax, unlike append_literal(), which writes for ICU.
std::u32string escape_regexp_string(std::u32string_view input) {
    std::u32string result;
    for (const char32_t c : input) {
        if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos)
            result.push_back(U'\\');
        result.push_back(c);
    }
    return result;
}

std::expected<std::vector<Part>, PatternError> parse_pattern_string(
    std::u32string_view input, const PatternOptions& options, const EncodingCallback& encode) {
    // Strict, so a tokenizing error in a component fails it; the constructor string parser uses
    // the lenient policy instead.
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).run();
}

// URL Pattern Standard: generate a pattern string.
std::u32string generate_pattern_string(const std::vector<Part>& parts,
                                       const PatternOptions& options) {
    std::u32string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        // The neighbours matter because a group written beside them could be read back
        // differently; braces are added where that would happen.
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == PartModifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                // The braces make the modifier apply to the whole text, as in "{ab}?", and not to
                // its last character.
                result += U"{" + escape_pattern_string(part.value) + U"}" +
                          modifier_string(part.modifier);
            }
            continue;
        }
        // Automatic names begin with a digit and are not written out; parsing the result numbers
        // those groups again.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // Without braces the name would swallow what follows. A group ":id" before the text "x" is
        // written "{:id}x", since ":idx" would be another name, and before an unnamed group
        // "{:id}(a)", since ":id(a)" would give it that expression.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == PartModifier::none && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        // If the text before ends in the prefix character, a bare group would take it as its
        // prefix when parsed again. The pathname pattern "/{:id}" therefore keeps its braces.
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += U"{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += U":" + part.name;
        switch (part.type) {
            case PartType::regexp:
                result += U"(" + part.value + U")";
                break;
            case PartType::segment_wildcard:
                // A name alone already means the segment wildcard, but an unnamed one has no short
                // form and is written in full.
                if (!custom_name) result += U"(" + segment_wildcard_regexp(options) + U")";
                break;
            case PartType::full_wildcard:
                // Directly after a group without a modifier, "*" would be read as that group's
                // modifier, so the long form is used: two wildcards in a row come out as "*(.*)".
                if (!custom_name &&
                    (previous == nullptr || previous->type == PartType::fixed_text ||
                     previous->modifier != PartModifier::none || needs_grouping ||
                     !part.prefix.empty())) {
                    result += U"*";
                } else {
                    result += U"(.*)";
                }
                break;
            case PartType::fixed_text:
                break;
        }
        // The backslash ends the name, so a suffix "abc" after ":id" is written "{:id\abc}" and
        // not as part of a longer name.
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(part.suffix[0], false)) {
            result += U"\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += U"}";
        result += modifier_string(part.modifier);
    }
    return result;
}

// URL Pattern Standard: generate a regular expression and name list. The structure (and so
// the numbering of capture groups) is the Standard's; the text is ICU's. Run twice: first to
// learn the group names and count inside regexp parts, then to write with that knowledge.
std::expected<GeneratedRegexp, PatternError> generate_regexp(const std::vector<Part>& parts,
                                                             const PatternOptions& options) {
    // Lives across both passes, so what the first learns about names and groups is there for the
    // second.
    RegexpScope scope;
    GeneratedRegexp out;
    for (int pass = 0; pass < 2; ++pass) {
        scope.start_pass(pass == 1);
        // Drops the text of the first pass; the result returned is the second's.
        out = GeneratedRegexp{};
        std::string& result = out.source;
        // Together with the "\z" at the end this ties the match to the whole text, which the
        // single find in Component relies on.
        result = "^";
        const auto body = [&](const Part& part) -> std::expected<std::string, PatternError> {
            switch (part.type) {
                case PartType::segment_wildcard:
                    return icu_segment_wildcard(options);
                case PartType::full_wildcard:
                    return std::string(k_icu_any_but_line_terminator) + "*";
                case PartType::regexp:
                    return translate_regexp(part.value, scope);
                case PartType::fixed_text:
                    break;
            }
            return std::string();
        };
        for (const Part& part : parts) {
            if (part.type == PartType::fixed_text) {
                if (part.modifier == PartModifier::none) {
                    append_literal(result, part.value);
                } else {
                    // A group that does not capture lets the modifier cover the whole text without
                    // taking a capture number.
                    result += "(?:";
                    append_literal(result, part.value);
                    result += ")" + to_utf8(modifier_string(part.modifier));
                }
                continue;
            }
            out.names.push_back(part.name);
            // Must come before the part's body is translated, because captures are numbered by
            // their opening parenthesis. In "(a(?<x>b))(c)" the parts have numbers 1 and 3, as the
            // inner group takes 2, so a part's position cannot stand in for its number.
            out.group_numbers.push_back(static_cast<std::int32_t>(scope.open_group()));
            const std::string modifier = to_utf8(modifier_string(part.modifier));
            const bool single = part.modifier == PartModifier::none ||
                                part.modifier == PartModifier::optional;
            auto value = body(part);
            if (!value) return std::unexpected(value.error());
            // Here the "?" sits on the capture itself, where ECMAScript drops an empty match. With
            // a prefix or suffix it sits on the outer group, so "{/(a*)}?" against "/" keeps an
            // empty string.
            out.empty_is_unset.push_back(part.modifier == PartModifier::optional &&
                                         part.prefix.empty() && part.suffix.empty());
            if (part.prefix.empty() && part.suffix.empty()) {
                if (single) {
                    result += "(" + *value + ")" + modifier;
                } else {
                    // The capture goes around the repetition; around one round it would keep just
                    // the last repeat.
                    result += "((?:" + *value + ")" + modifier + ")";
                }
                continue;
            }
            std::string prefix;
            append_literal(prefix, part.prefix);
            std::string suffix;
            append_literal(suffix, part.suffix);
            if (single) {
                // Prefix and suffix come and go with the group but are not captured. The pathname
                // "/:id?" matches both empty text and "/a", with "a" as the value.
                result += "(?:" + prefix + "(" + *value + ")" + suffix + ")" + modifier;
                continue;
            }
            // The repeated form writes the part's expression twice; its groups count twice.
            auto again = body(part);
            if (!again) return std::unexpected(again.error());
            // Suffix and prefix stand between repeats inside the capture, while the first prefix
            // and last suffix stay outside. "/:path+" against "/a/b" therefore captures "a/b".
            result += "(?:" + prefix + "((?:" + *value + ")(?:" + suffix + prefix + "(?:" + *again +
                      "))*)" + suffix + ")";
            // The form above needs at least one round, so "*" makes the whole of it optional; the
            // group is then unset when there are no rounds.
            if (part.modifier == PartModifier::zero_or_more) result += "?";
        }
        result += "\\z";  // JavaScript's "$": the very end, never before a final newline
    }
    return out;
}

}  // namespace quorvane::url::pattern_internal

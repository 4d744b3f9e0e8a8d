/*
 * Turns an ECMAScript regular expression with v-mode class syntax into ICU syntax in one recursive
 * descent over the code points, writing output as it reads. Control runs from disjunction()
 * through alternative() and term() to atom(), and groups lead back to disjunction(). The first
 * error is stored and the cursor jumps to the end, which stops the loops on every level. Group
 * numbers and names live in the caller's RegexpScope, since a backreference may point forwards. A
 * pass with final_pass() false therefore registers names and writes placeholders for
 * backreferences, and a later pass over the same scope writes the real numbers.
 */
#include "url/pattern_regexp.hpp"

#include <array>
#include <optional>
#include <vector>

#include "url/pattern_text.hpp"
#include "url/pattern_tokenizer.hpp"

namespace quorvane::url::pattern_internal {

// emplace() keeps an existing entry, so false means that the name is taken and its first group
// number still stands.
bool RegexpScope::add_name(const std::u32string& name, std::size_t group) {
    return m_names.emplace(name, group).second;
}

// Zero means that the name is unknown, so no named group may carry the number 0.
std::size_t RegexpScope::group_of(const std::u32string& name) const {
    const auto it = m_names.find(name);
    return it == m_names.end() ? 0 : it->second;
}

namespace {

constexpr std::string_view k_any = "[\\x{0}-\\x{10FFFF}]";
// The complement of the whole code point range, so it matches no character. class_expression()
// uses it for an empty class.
constexpr std::string_view k_nothing = "[^\\x{0}-\\x{10FFFF}]";
// The four line terminators of ECMAScript. ICU's own dot also stops at others, such as U+0085, so
// the set is spelled out.
constexpr std::string_view k_not_line_terminator = "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
// ASCII only, as in ECMAScript; ICU's \w would take in letters of other scripts.
constexpr std::string_view k_word = "[a-zA-Z0-9_]";
// Kept without brackets so that class_escape_set() can put either "[" or "[^" in front.
constexpr std::string_view k_space_members =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

// ECMAScript's properties of strings: the "v" flag allows them, ICU's regular expressions
// have no multi-character set members.
constexpr std::array<std::u32string_view, 7> k_string_properties = {
    U"Basic_Emoji",          U"Emoji_Keycap_Sequence",   U"RGI_Emoji_Modifier_Sequence",
    U"RGI_Emoji_Flag_Sequence", U"RGI_Emoji_Tag_Sequence", U"RGI_Emoji_ZWJ_Sequence",
    U"RGI_Emoji"};

// Everything except ASCII letters and digits becomes a hex escape, so that no literal is read as
// ICU syntax: "-" is 0x2D and gives \x{2D}. The hex.empty() test makes the loop run once for
// U+0000, which gives \x{0}.
std::string literal(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c)) return std::string(1, static_cast<char>(c));
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string hex;
    for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), k_hex[v & 0xF]);
    return "\\x{" + hex + "}";
}

// Returns -1 for anything but a hex digit. That includes the U+0000 which peek() gives past the
// end, so callers need only test the sign.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// The "s" and "m" modifiers in force at the cursor. ICU does not see them: they change what is
// written for ".", "^" and "$".
struct Flags {
    bool dot_all = false;
    bool multiline = false;
};

// A class operand: one code point, or a set already written in ICU syntax with brackets.
struct ClassItem {
    // When this is empty, the operand is the text in set. Only an operand with a code point can be
    // an end of a range.
    std::optional<char32_t> code_point;
    std::string set;
    // Operands of "&&" and "--" are written as bracketed sets, so a single code point gets
    // brackets of its own: "a" becomes "[a]".
    [[nodiscard]] std::string as_set() const {
        return code_point ? "[" + literal(*code_point) + "]" : set;
    }
};

// Good for one run() only, since the result is moved out. The source text and the scope are held
// by reference and must outlive it.
class Translator {
public:
    Translator(std::u32string_view source, RegexpScope& scope) : m_s(source), m_scope(scope) {}

    std::expected<std::string, PatternError> run() {
        disjunction();
        // alternative() stops only at the end, "|" or ")", and disjunction() consumes each "|", so
        // any input left here starts with a ")" that no group opened.
        if (!m_error && !at_end()) fail("unmatched \")\"");
        if (m_error) return std::unexpected(*m_error);
        return std::move(m_out);
    }

private:
    [[nodiscard]] bool at_end() const { return m_i >= m_s.size(); }
    // Gives U+0000 past the end. A source may contain that code point itself, so only at_end() or
    // has() can tell the two cases apart.
    [[nodiscard]] char32_t peek(std::size_t k = 0) const {
        return m_i + k < m_s.size() ? m_s[m_i + k] : U'\0';
    }
    [[nodiscard]] bool has(std::size_t k) const { return m_i + k < m_s.size(); }
    // Only the first error is kept, because errors met while unwinding are mere consequences.
    // Moving the cursor to the end makes at_end() true and so ends the reading loops.
    bool fail(std::string why, PatternErrorKind kind = PatternErrorKind::invalid) {
        if (!m_error) {
            m_error = PatternError{"invalid regular expression \"" + to_utf8(m_s) + "\": " + why,
                                   kind};
        }
        m_i = m_s.size();
        return false;
    }

    // Leaves a ")" unread for the caller: expect_close() consumes it for a group, and run()
    // reports it at the top level.
    void disjunction() {
        alternative();
        while (!m_error && peek() == U'|' && has(0)) {
            m_out += '|';
            ++m_i;
            alternative();
        }
    }

    // May read nothing, so "a|" is valid and has an empty second branch. The loop ends only
    // because term() either consumes input or fails; a new kind of term must keep to that.
    void alternative() {
        while (!m_error && !at_end() && peek() != U'|' && peek() != U')') term();
    }

    void expect_close() {
        if (m_error) return;
        if (peek() != U')' || at_end()) {
            fail("a group is not closed");
            return;
        }
        ++m_i;
        m_out += ')';
    }

    // Called after each assertion, as v-mode syntax lets none of them be repeated, lookaheads
    // included.
    void no_quantifier() {
        if (!at_end() && std::u32string_view(U"*+?{").find(peek()) != std::u32string_view::npos)
            fail("nothing to repeat");
    }

    // Assertions are tried first because they take no quantifier. "\b" has to be caught here as
    // well: outside a class, character_escape() rejects it.
    void term() {
        const char32_t c = peek();
        if (c == U'^') {
            ++m_i;
            // The double negative holds at the start of the input, where there is no previous
            // character, as well as after a line terminator. A positive lookbehind would miss the
            // first case.
            m_out += m_flags.multiline ? "(?<![^\\x{A}\\x{D}\\x{2028}\\x{2029}])" : "^";
            no_quantifier();
            return;
        }
        if (c == U'$') {
            ++m_i;
            // ICU's "$" would also match before a line terminator at the very end of the input;
            // "\z" matches at the end alone.
            m_out += m_flags.multiline ? "(?![^\\x{A}\\x{D}\\x{2028}\\x{2029}])" : "\\z";
            no_quantifier();
            return;
        }
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            const bool boundary = peek(1) == U'b';
            m_i += 2;
            const std::string w(k_word);
            // Spelled out with the ASCII word set because ICU's own "\b" follows Unicode. Between
            // "a" and "é" this finds a boundary, as "é" is not in k_word. The outer (?:...) keeps
            // the "|" from splitting the surrounding alternative.
            m_out += boundary ? "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"
                              : "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
            no_quantifier();
            return;
        }
        // Must come before atom(), where group() would take "(?=" for a modifier list and "(?<="
        // for a group name.
        if (c == U'(' && peek(1) == U'?' &&
            (peek(2) == U'=' || peek(2) == U'!' ||
             (peek(2) == U'<' && (peek(3) == U'=' || peek(3) == U'!')))) {
            const bool behind = peek(2) == U'<';
            // Length of the opening: 3 for "(?=" and 4 for "(?<=". The last of these code points
            // is the "=" or "!" that gets copied.
            const std::size_t head = behind ? 4 : 3;
            m_out += "(?";
            if (behind) m_out += '<';
            m_out += static_cast<char>(peek(head - 1));
            m_i += head;
            disjunction();
            expect_close();
            no_quantifier();
            return;
        }
        atom();
        if (!m_error) quantifier();
    }

    void quantifier() {
        const char32_t c = peek();
        if (at_end()) return;
        if (c == U'*' || c == U'+' || c == U'?') {
            m_out += static_cast<char>(c);
            ++m_i;
        } else if (c == U'{') {
            const std::size_t start = m_i;
            ++m_i;
            const auto digits = [&]() {
                std::string d;
                while (!at_end() && is_ascii_digit(peek())) d += static_cast<char>(peek()), ++m_i;
                return d;
            };
            // "{2}" gives low and high 2, "{2,}" leaves high empty and is open-ended, and "{2,5}"
            // gives both. A missing low is an error, so "{,5}" is rejected.
            const std::string low = digits();
            std::string high = low;
            bool open_ended = false;
            if (!low.empty() && peek() == U',') {
                ++m_i;
                high = digits();
                open_ended = high.empty();
            }
            if (low.empty() || peek() != U'}' || at_end()) {
                m_i = start;
                fail("a lone \"{\"");
                return;
            }
            ++m_i;
            // Ten or more digits count as 1000000000, just above the largest nine-digit number, so
            // std::stoull() cannot overflow.
            const auto number = [](const std::string& d) {
                return d.size() > 9 ? 1000000000ULL : std::stoull(d);
            };
            if (!open_ended && number(low) > number(high)) {
                fail("numbers out of order in a {} quantifier");
                return;
            }
            // Equal bounds shrink to one number, so "{2,2}" is written "{2}". For "{2,}" high is
            // empty and the comma stays.
            m_out += "{" + low + (low == high && !open_ended ? "" : "," + high) + "}";
        } else {
            return;
        }
        // Only the lazy "?" is accepted here. A "+" is left for the next term, so "a++" fails in
        // atom() instead of reaching ICU as a possessive quantifier.
        if (peek() == U'?' && has(0)) {
            m_out += '?';
            ++m_i;
        }
    }

    // A "|" or ")" does not get here, as alternative() stops before them. A quantifier sign does
    // when nothing repeatable precedes it.
    void atom() {
        const char32_t c = peek();
        switch (c) {
            case U'(':
                group();
                return;
            case U'.':
                ++m_i;
                m_out += m_flags.dot_all ? k_any : k_not_line_terminator;
                return;
            case U'[':
                if (auto set = class_expression()) m_out += *set;
                return;
            case U'\\':
                atom_escape();
                return;
            case U'*':
            case U'+':
            case U'?':
            case U'{':
                fail("nothing to repeat");
                return;
            case U'}':
            case U']':
                fail("a lone \"" + to_utf8(std::u32string(1, c)) + "\"");
                return;
            default:
                ++m_i;
                m_out += literal(c);
                return;
        }
    }

    std::optional<std::u32string> group_name() {
        std::u32string name;
        while (true) {
            if (at_end()) {
                fail("a group name is not closed");
                return std::nullopt;
            }
            char32_t c = peek();
            if (c == U'>') {
                ++m_i;
                break;
            }
            if (c == U'\\') {
                ++m_i;
                if (peek() != U'u') {
                    fail("an invalid escape in a group name");
                    return std::nullopt;
                }
                // The cursor still stands on "u", which character_escape() consumes before it goes
                // on to unicode_escape().
                auto escaped = character_escape(false);
                if (!escaped) return std::nullopt;
                c = *escaped;
            } else {
                ++m_i;
            }
            // The flag marks the first code point of the name, which has to meet a separate rule.
            if (!is_valid_name_code_point(c, name.empty())) {
                fail("an invalid group name");
                return std::nullopt;
            }
            name.push_back(c);
        }
        if (name.empty()) fail("an empty group name");
        if (m_error) return std::nullopt;
        return name;
    }

    void group() {
        ++m_i;  // "("
        if (peek() != U'?') {
            // The number is taken at the opening parenthesis, before the contents are read, so an
            // outer group is counted before the groups inside it, as ICU counts them.
            m_scope.open_group();
            m_out += '(';
            disjunction();
            expect_close();
            return;
        }
        ++m_i;  // "?"
        if (peek() == U':') {
            ++m_i;
            m_out += "(?:";
            disjunction();
            expect_close();
            return;
        }
        if (peek() == U'<') {
            ++m_i;
            auto name = group_name();
            if (!name) return;
            const std::size_t number = m_scope.open_group();
            // Names are registered in the earlier pass only. In the final pass they are already in
            // the scope, and adding them again would report each one as a duplicate.
            if (!m_scope.final_pass() && !m_scope.add_name(*name, number)) {
                fail("the group name \"" + to_utf8(*name) + "\" is used twice");
                return;
            }
            // The name is dropped and the group becomes a plain numbered one. ICU allows only
            // ASCII letters and digits in group names, and "\k" is rewritten to a number anyway.
            m_out += '(';
            disjunction();
            expect_close();
            return;
        }
        // Modifiers: (?ims-ims:...)
        std::string add;
        std::string remove;
        // Points to the list being filled and moves to remove at the first "-". A second "-" then
        // falls through to the error below.
        std::string* current = &add;
        while (!at_end() && peek() != U':') {
            const char32_t f = peek();
            if (f == U'-' && current == &add) {
                current = &remove;
                ++m_i;
                continue;
            }
            // A flag may occur once over both lists, so "(?ii:" and "(?i-i:" are both rejected.
            if ((f != U'i' && f != U'm' && f != U's') ||
                add.find(static_cast<char>(f)) != std::string::npos ||
                remove.find(static_cast<char>(f)) != std::string::npos) {
                fail("an unknown group kind");
                return;
            }
            *current += static_cast<char>(f);
            ++m_i;
        }
        if (at_end() || (add.empty() && remove.empty())) {
            fail("an unknown group kind");
            return;
        }
        ++m_i;  // ":"
        // Modifiers hold only inside their group, so the old flags come back once the contents are
        // read. Without that, the "s" of "(?s:.)." would also change the second dot.
        const Flags saved = m_flags;
        if (add.find('s') != std::string::npos) m_flags.dot_all = true;
        if (remove.find('s') != std::string::npos) m_flags.dot_all = false;
        if (add.find('m') != std::string::npos) m_flags.multiline = true;
        if (remove.find('m') != std::string::npos) m_flags.multiline = false;
        // "s" and "m" are written out above; only "i" is left for ICU to apply.
        std::string icu_add = add.find('i') != std::string::npos ? "i" : "";
        // "(?i-s:" comes out as "(?i:", and "(?s:" as a plain "(?:".
        std::string icu_remove = remove.find('i') != std::string::npos ? "-i" : "";
        m_out += "(?" + icu_add + icu_remove + ":";
        disjunction();
        m_flags = saved;
        expect_close();
    }

    // \d \D \s \S \w \W as a bracketed ICU set.
    static std::string class_escape_set(char32_t c) {
        const std::string space(k_space_members);
        switch (c) {
            case U'd':
                return "[0-9]";
            case U'D':
                return "[^0-9]";
            case U'w':
                return std::string(k_word);
            case U'W':
                return "[^a-zA-Z0-9_]";
            case U's':
                return "[" + space + "]";
            // Stands for "S". Callers test for the six letters first, so no other letter may be
            // passed in.
            default:
                return "[^" + space + "]";
        }
    }

    // After the backslash: \p{...} or \P{...}, as a bracketed ICU set.
    std::optional<std::string> property_escape() {
        const bool negated = peek() == U'P';
        ++m_i;
        if (peek() != U'{') {
            fail("\\p needs a {property}");
            return std::nullopt;
        }
        ++m_i;
        std::u32string body;
        while (!at_end() && peek() != U'}') body.push_back(m_s[m_i++]);
        if (at_end()) {
            fail("a \\p{...} is not closed");
            return std::nullopt;
        }
        ++m_i;
        // Without "=", find() gives npos and the name is the whole body. A second "=" ends up in
        // the value, where valid_chars() rejects it.
        const auto eq = body.find(U'=');
        const std::u32string name = body.substr(0, eq);
        // The body is copied into the ICU set unchanged, so this check keeps brackets and other
        // ICU syntax out of it.
        const auto valid_chars = [](std::u32string_view text) {
            if (text.empty()) return false;
            for (const char32_t ch : text) {
                if (!is_ascii_alpha(ch) && !is_ascii_digit(ch) && ch != U'_') return false;
            }
            return true;
        };
        if (!valid_chars(name) ||
            (eq != std::u32string::npos && !valid_chars(std::u32string_view(body).substr(eq + 1)))) {
            fail("an invalid property name");
            return std::nullopt;
        }
        if (eq != std::u32string::npos) {
            // Only these keys may take a value. A name without "=" is checked just against the
            // properties of strings; whether it exists is not decided here.
            constexpr std::array<std::u32string_view, 6> k_keys = {
                U"General_Category", U"gc", U"Script", U"sc", U"Script_Extensions", U"scx"};
            bool known = false;
            for (const auto key : k_keys) known = known || key == name;
            if (!known) {
                fail("an unknown property");
                return std::nullopt;
            }
        } else {
            for (const auto p : k_string_properties) {
                if (p == name) {
                    // The negated form is invalid syntax, while the plain one is valid but has no
                    // ICU counterpart. The error kind lets the caller tell the two apart.
                    if (negated) {
                        fail("a negated property of strings");
                    } else {
                        fail("properties of strings are not supported", PatternErrorKind::unsupported);
                    }
                    return std::nullopt;
                }
            }
        }
        return std::string("[") + (negated ? "\\P{" : "\\p{") + to_utf8(body) + "}]";
    }

    // After the backslash, a CharacterEscape; returns the code point.
    std::optional<char32_t> character_escape(bool in_class) {
        // Expects the cursor just after the backslash and consumes the whole escape.
        if (at_end()) {
            fail("a trailing backslash");
            return std::nullopt;
        }
        const char32_t c = m_s[m_i++];
        switch (c) {
            case U'f':
                return 0x0C;
            case U'n':
                return 0x0A;
            case U'r':
                return 0x0D;
            case U't':
                return 0x09;
            case U'v':
                return 0x0B;
            case U'c':
                // The remainder maps both cases to the same control code: "J" is 74 and "j" is
                // 106, and both leave 10, the line feed.
                if (is_ascii_alpha(peek()) && has(0)) return m_s[m_i++] % 32;
                break;
            case U'0':
                // "\0" is U+0000 only when no digit follows, so "\01" is an error and not an octal
                // escape.
                if (!is_ascii_digit(peek()) || !has(0)) return 0;
                break;
            case U'x':
                if (has(1) && hex_value(peek()) >= 0 && hex_value(peek(1)) >= 0) {
                    const auto v = static_cast<char32_t>(hex_value(peek()) * 16 + hex_value(peek(1)));
                    m_i += 2;
                    return v;
                }
                break;
            case U'u':
                return unicode_escape();
            default:
                // Only these punctuators may be escaped as themselves everywhere. Other
                // characters, such as the "a" of "\a", end in the error below.
                if (std::u32string_view(U"^$\\.*+?()[]{}|/").find(c) != std::u32string_view::npos)
                    return c;
                // Inside a class "\b" is the backspace; outside, term() has already read it as a
                // word boundary.
                if (in_class && (c == U'b')) return 0x08;
                if (in_class && std::u32string_view(U"&-!#%,:;<=>@`~").find(c) !=
                                    std::u32string_view::npos)
                    return c;
                break;
        }
        fail("an invalid escape \"\\" + to_utf8(std::u32string(1, c)) + "\"");
        return std::nullopt;
    }

    // Moves the cursor only on success, so a failed attempt consumes nothing.
    std::optional<char32_t> four_hex() {
        if (!has(3)) return std::nullopt;
        char32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(peek(k));
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(h);
        }
        m_i += 4;
        return v;
    }

    std::optional<char32_t> unicode_escape() {
        if (peek() == U'{') {
            ++m_i;
            char32_t v = 0;
            std::size_t digits = 0;
            while (!at_end() && hex_value(peek()) >= 0) {
                v = v * 16 + static_cast<char32_t>(hex_value(peek()));
                ++m_i;
                ++digits;
                // Stopping here keeps v from overflowing however many digits follow: it was at
                // most 0x10FFFF before the last step, and 16 times that still fits 32 bits.
                if (v > 0x10FFFF) break;
            }
            if (digits == 0 || v > 0x10FFFF || peek() != U'}' || at_end()) {
                fail("an invalid \\u{...} escape");
                return std::nullopt;
            }
            ++m_i;
            return v;
        }
        const auto lead = four_hex();
        if (!lead) {
            fail("an invalid \\u escape");
            return std::nullopt;
        }
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
            const std::size_t save = m_i;
            m_i += 2;
            const auto trail = four_hex();
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF)
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            // The second escape is no trail surrogate, so the cursor returns to its backslash. It
            // is then read on its own, and the lead stands alone.
            m_i = save;
        }
        return lead;
    }

    void atom_escape() {
        ++m_i;  // "\"
        const char32_t c = peek();
        if (at_end()) {
            fail("a trailing backslash");
            return;
        }
        if (std::u32string_view(U"dDsSwW").find(c) != std::u32string_view::npos) {
            ++m_i;
            m_out += class_escape_set(c);
            return;
        }
        if (c == U'p' || c == U'P') {
            if (auto set = property_escape()) m_out += *set;
            return;
        }
        if (c == U'q') {
            fail("\\q{...} outside a class");
            return;
        }
        if (c == U'k') {
            ++m_i;
            if (peek() != U'<') {
                fail("\\k needs a <name>");
                return;
            }
            ++m_i;
            auto name = group_name();
            if (!name) return;
            if (!m_scope.final_pass()) {
                // The group may come later in the source, so its number may not be known yet. The
                // empty group is still an atom, so a quantifier after it stays valid.
                m_out += "(?:)";
                return;
            }
            const std::size_t group = m_scope.group_of(*name);
            if (group == 0) {
                fail("a backreference to an unknown group");
                return;
            }
            // The wrapper keeps a following literal digit out of the number. With group 1 named
            // "a", "\k<a>0" becomes "(?:\1)0"; without it ICU would see "\10".
            m_out += "(?:\\" + std::to_string(group) + ")";
            return;
        }
        if (c >= U'1' && c <= U'9') {
            std::string digits;
            while (!at_end() && is_ascii_digit(peek())) digits += static_cast<char>(m_s[m_i++]);
            if (!m_scope.final_pass()) {
                m_out += "(?:)";
                return;
            }
            // More than nine digits become the largest value, which avoids overflow in
            // std::stoull() and fails the comparison with the group count.
            const unsigned long long n = digits.size() > 9 ? ~0ULL : std::stoull(digits);
            if (n > m_scope.total_groups()) {
                fail("a backreference to a group that does not exist");
                return;
            }
            m_out += "(?:\\" + digits + ")";
            return;
        }
        if (auto cp = character_escape(false)) m_out += literal(*cp);
    }

    // One ClassSetOperand (or the start of a range).
    std::optional<ClassItem> class_operand() {
        const char32_t c = peek();
        if (at_end()) {
            fail("a class is not closed");
            return std::nullopt;
        }
        if (c == U'[') {
            auto set = class_expression();
            if (!set) return std::nullopt;
            return ClassItem{std::nullopt, *set};
        }
        if (c == U'\\') {
            const char32_t e = peek(1);
            // These shorthands and the properties are sets, not code points, so they are taken
            // before character_escape(), which would reject them.
            if (std::u32string_view(U"dDsSwW").find(e) != std::u32string_view::npos && has(1)) {
                m_i += 2;
                return ClassItem{std::nullopt, class_escape_set(e)};
            }
            if (e == U'p' || e == U'P') {
                // Skips only the backslash, because property_escape() reads the "p" or "P" itself
                // to learn whether the set is negated.
                ++m_i;
                auto set = property_escape();
                if (!set) return std::nullopt;
                return ClassItem{std::nullopt, *set};
            }
            if (e == U'q') {
                fail("\\q{...} string literals in a class are not supported",
                     PatternErrorKind::unsupported);
                return std::nullopt;
            }
            ++m_i;
            auto cp = character_escape(true);
            if (!cp) return std::nullopt;
            return ClassItem{*cp, {}};
        }
        // "-" is among these, so a hyphen at either edge of a class needs a backslash: "[-a]" and
        // "[a-]" both end here.
        if (std::u32string_view(U"(){}/-|]").find(c) != std::u32string_view::npos) {
            fail("\"" + to_utf8(std::u32string(1, c)) + "\" must be escaped in a class");
            return std::nullopt;
        }
        // Doubled punctuators are reserved in v-mode. A single one is an ordinary member, so
        // "[&a]" is valid and "[&&a]" is not.
        if (std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos &&
            peek(1) == c && has(1)) {
            fail("a reserved double punctuator in a class");
            return std::nullopt;
        }
        ++m_i;
        return ClassItem{c, {}};
    }

    // A v-mode character class, written as one bracketed ICU set.
    std::optional<std::string> class_expression() {
        ++m_i;  // "["
        bool negated = false;
        if (peek() == U'^' && has(0)) {
            negated = true;
            ++m_i;
        }
        // Consumes the "]" for all forms of a class. The set already has brackets, so negation
        // puts another pair around it: "[^a]" becomes "[^[a]]".
        const auto finish = [&](const std::string& set) -> std::optional<std::string> {
            if (peek() != U']' || at_end()) {
                fail("a class is not closed");
                return std::nullopt;
            }
            ++m_i;
            return negated ? "[^" + set + "]" : set;
        };
        // "[]" matches nothing, and its negation "[^]" therefore matches any code point, line
        // terminators included.
        if (peek() == U']' && has(0)) return finish(std::string(k_nothing));
        auto first = class_operand();
        if (!first) return std::nullopt;
        // The first operand must be followed directly by the operator. In "[a-z&&b]" a range comes
        // first, so it is read as a union and rejected below; the range needs its own brackets, as
        // in "[[a-z]&&b]".
        const bool intersection = peek() == U'&' && peek(1) == U'&';
        const bool subtraction = peek() == U'-' && peek(1) == U'-';
        if (intersection || subtraction) {
            const std::string op = intersection ? "&&" : "--";
            std::string set = "[" + first->as_set();
            // Accepts only repeats of the first operator. In "[a&&b--c]" the loop stops at "--",
            // and finish() fails because it finds no "]".
            while (peek() == static_cast<char32_t>(op[0]) && peek(1) == static_cast<char32_t>(op[1])) {
                m_i += 2;
                if (intersection && peek() == U'&') {
                    fail("\"&&&\" in a class");
                    return std::nullopt;
                }
                auto next = class_operand();
                if (!next) return std::nullopt;
                // "[\w&&[a-f]]" comes out as "[[a-zA-Z0-9_]&&[a-f]]".
                set += op + next->as_set();
            }
            return finish(set + "]");
        }
        std::string set = "[";
        std::optional<ClassItem> current = std::move(first);
        while (true) {
            // A range needs a code point on its left and a single "-". After a set, as in
            // "[\d-z]", the hyphen is left for class_operand(), which rejects it.
            if (current->code_point && peek() == U'-' && peek(1) != U'-' && has(1)) {
                ++m_i;
                auto high = class_operand();
                if (!high) return std::nullopt;
                if (!high->code_point) {
                    fail("a class range ends in a set");
                    return std::nullopt;
                }
                // Equal ends are allowed, so "[a-a]" passes.
                if (*high->code_point < *current->code_point) {
                    fail("a class range out of order");
                    return std::nullopt;
                }
                set += literal(*current->code_point) + "-" + literal(*high->code_point);
            } else {
                // A set is written inside the outer brackets, where ICU joins neighbours into a
                // union: "[a\d]" becomes "[a[0-9]]".
                set += current->code_point ? literal(*current->code_point) : current->set;
            }
            if (at_end() || peek() == U']') break;
            if ((peek() == U'&' && peek(1) == U'&') || (peek() == U'-' && peek(1) == U'-')) {
                fail("set operators mixed with a union in a class");
                return std::nullopt;
            }
            current = class_operand();
            if (!current) return std::nullopt;
        }
        return finish(set + "]");
    }

    std::u32string_view m_s;
    RegexpScope& m_scope;
    std::size_t m_i = 0;
    std::string m_out;
    // Changed only by modifier groups, and put back by group() when such a group ends.
    Flags m_flags;
    std::optional<PatternError> m_error;
};

}  // namespace

// Backreferences are checked in the final pass only, so success in an earlier pass does not yet
// mean that the expression is valid.
std::expected<std::string, PatternError> translate_regexp(std::u32string_view source,
                                                          RegexpScope& scope) {
    return Translator(source, scope).run();
}

}  // namespace quorvane::url::pattern_internal

/*
 * Compiles one component's pattern into an ICU regular expression and matches text against it.
 * compile() parses the input into parts, generates both the expression and the normalised pattern
 * string from those parts, and picks a shortcut shape where one applies. exec() and matches() look
 * at that shape first; in the general case they convert the UTF-8 text to UTF-16 and run a clone
 * of the compiled expression made for that call. The names, group numbers and empty-is-unset flags
 * are parallel vectors in part order, so they must be filled together.
 */
#include "url/pattern_component.hpp"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>

#include "url/pattern_text.hpp"

namespace quorvane::url::pattern_internal {

namespace {

// UTF-8 to UTF-16 for ICU; ill-formed bytes become U+FFFD, as the text is matched, not kept.
std::u16string to_utf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::string to_utf8_text(const UChar* text, int32_t size) {
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair is two units for four
    // bytes, so this size is enough.
    std::string out(static_cast<std::size_t>(size) * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text, size, 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace

void Component::RegexClose::operator()(URegularExpression* regexp) const noexcept { uregex_close(regexp); }

// ICU keeps a pointer to the text instead of copying it, so the string must outlive the returned
// matcher. exec() and matches() take a null result as no match.
Component::Regex Component::matcher_for(const std::u16string& text) const {
    UErrorCode status = U_ZERO_ERROR;
    Regex matcher(uregex_clone(m_regexp.get(), &status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    uregex_setText(matcher.get(), reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                   &status);
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

Component::Component(Component&&) noexcept = default;
Component& Component::operator=(Component&&) noexcept = default;
Component::~Component() = default;

std::expected<Component, PatternError> Component::compile(std::string_view input,
                                                          const EncodingCallback& encode,
                                                          const PatternOptions& options) {
    auto parts = parse_pattern_string(to_code_points(input), options, encode);
    if (!parts) return std::unexpected(parts.error());
    auto generated = generate_regexp(*parts, options);
    if (!generated) return std::unexpected(generated.error());

    Component c;
    c.m_regexp_source = generated->source;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    const uint32_t flags = options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0;
    const std::u16string source = to_utf16(generated->source);
    c.m_regexp.reset(uregex_open(reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                                 flags, &parse_error, &status));
    if (U_FAILURE(status) || !c.m_regexp) {
        // ICU refuses a lookbehind whose length it cannot bound, though ECMAScript allows one, so
        // this failure gets a kind of its own.
        const bool lookbehind = status == U_REGEX_LOOK_BEHIND_LIMIT;
        return std::unexpected(PatternError{
            std::string(lookbehind ? "lookbehind without a bounded length is not supported: "
                                   : "invalid regular expression: ") +
                u_errorName(status) + " in \"" + std::string(input) + "\"",
            lookbehind ? PatternErrorKind::unsupported : PatternErrorKind::invalid});
    }
    // Written from the parts and not copied from the input, so different spellings of one pattern
    // meet: a lone "(.*)" comes back as "*".
    c.m_pattern_string = to_utf8(generate_pattern_string(*parts, options));
    for (const auto& name : generated->names) c.m_names.push_back(to_utf8(name));
    c.m_group_numbers = std::move(generated->group_numbers);
    c.m_empty_is_unset = std::move(generated->empty_is_unset);
    // An empty part list also counts as all fixed, which makes the empty pattern a literal that
    // matches just the empty text.
    const bool all_fixed = std::all_of(parts->begin(), parts->end(), [](const Part& p) {
        return p.type == PartType::fixed_text && p.modifier == PartModifier::none;
    });
    // The literal shape compares bytes, so a case-insensitive pattern has to stay with ICU.
    if (all_fixed && !options.ignore_case) {
        c.m_shape = Shape::literal;
        for (const Part& p : *parts) c.m_literal += to_utf8(p.value);
    } else if (parts->size() == 1 && parts->front().type == PartType::full_wildcard &&
               parts->front().modifier == PartModifier::none && parts->front().prefix.empty() &&
               parts->front().suffix.empty()) {
        c.m_shape = Shape::wildcard;
    }
    // A group spelled "(.*)" was turned into a wildcard by the parser and does not count here.
    c.m_has_regexp_groups = std::any_of(parts->begin(), parts->end(),
                                        [](const Part& p) { return p.type == PartType::regexp; });
    return c;
}

namespace {

// ECMAScript's line terminators, which "*" does not cross: LF, CR, U+2028, U+2029.
bool has_line_terminator(std::string_view text) {
    if (text.find_first_of("\n\r") != std::string_view::npos) return true;
    // These are the UTF-8 bytes of U+2028 and U+2029, so the text need not be decoded to find
    // them.
    return text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

// A match without groups gives an empty vector, which callers must tell apart from nullopt, the
// answer for no match.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> Component::exec(
    std::string_view text) const {
    switch (m_shape) {
        case Shape::literal:
            if (text != m_literal) return std::nullopt;
            return std::vector<std::pair<std::string, std::optional<std::string>>>{};
        case Shape::wildcard:
            if (has_line_terminator(text)) return std::nullopt;
            return std::vector<std::pair<std::string, std::optional<std::string>>>{
                {m_names.front(), std::string(text)}};
        case Shape::general:
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the matcher so that it is destroyed after it; the matcher points into this
    // buffer.
    const std::u16string input = to_utf16(text);
    // One matcher per call: the compiled pattern is shared, a matcher is not.
    const Regex matcher = matcher_for(input);
    if (!matcher) return std::nullopt;
    // The generated expression starts with "^" and ends with "\z", so one find succeeds just when
    // the whole text matches.
    if (!uregex_findNext(matcher.get(), &status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
    groups.reserve(m_names.size());
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        const std::int32_t g = m_group_numbers[i];
        std::optional<std::string> value;
        // Offsets count UTF-16 units, as input does. A group that took no part in the match
        // reports -1, and its value stays unset.
        const int32_t start = uregex_start(matcher.get(), g, &status);
        const int32_t end = uregex_end(matcher.get(), g, &status);
        if (start >= 0 && end >= start && U_SUCCESS(status)) {
            // The group is a slice of the input; no copy out of ICU is needed.
            std::string utf8 = to_utf8_text(reinterpret_cast<const UChar*>(input.data()) + start, end - start);
            // ECMAScript leaves an optional group unset when it matched nothing: "(a*)?" against
            // empty text gives no value here, not an empty string.
            if (!utf8.empty() || !m_empty_is_unset[i]) value = std::move(utf8);
        }
        // ICU calls return at once when handed a failed status, so an error in one group must not
        // carry into the next.
        status = U_ZERO_ERROR;
        groups.emplace_back(m_names[i], std::move(value));
    }
    return groups;
}

bool Component::matches(std::string_view text) const {
    switch (m_shape) {
        case Shape::literal:
            return text == m_literal;
        case Shape::wildcard:
            return !has_line_terminator(text);
        case Shape::general:
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string input = to_utf16(text);
    const Regex matcher = matcher_for(input);
    if (!matcher) return false;
    const bool found = uregex_findNext(matcher.get(), &status) != 0;
    return found && U_SUCCESS(status);
}

// Tries the schemes as text, so a pattern counts as soon as it matches one of them: "http{s}?"
// does so at "http".
bool Component::matches_special_scheme() const {
    for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (matches(scheme)) return true;
    }
    return false;
}

}  // namespace quorvane::url::pattern_internal

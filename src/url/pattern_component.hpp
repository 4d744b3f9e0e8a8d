#pragma once
// URL Pattern Standard: one compiled component (pattern string, regular expression, group
// names) and matching a component's text against it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/pattern.hpp"
#include "url/pattern_parser.hpp"

// ICU's C regular expressions (the API Windows' own icu.dll offers too).
struct URegularExpression;

namespace quorvane::url::pattern_internal {

class Component {
public:
    [[nodiscard]] static std::expected<Component, PatternError> compile(
        std::string_view input, const EncodingCallback& encode, const PatternOptions& options);

    Component(Component&&) noexcept;
    Component& operator=(Component&&) noexcept;
    ~Component();

    [[nodiscard]] const std::string& pattern_string() const { return m_pattern_string; }
    [[nodiscard]] bool has_regexp_groups() const { return m_has_regexp_groups; }
    // The regular expression as handed to ICU, for diagnostics and tests.
    [[nodiscard]] const std::string& regexp_source() const { return m_regexp_source; }

    // Nothing when the text does not match; else the groups by name, in part order.
    [[nodiscard]] std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>>
    exec(std::string_view text) const;
    [[nodiscard]] bool matches(std::string_view text) const;

    // URL Pattern Standard: protocol component matches a special scheme.
    [[nodiscard]] bool matches_special_scheme() const;

private:
    struct RegexClose {
        void operator()(URegularExpression* regexp) const noexcept;
    };
    using Regex = std::unique_ptr<URegularExpression, RegexClose>;

    Component() = default;
    // A matcher of its own for one call, cloned from the compiled expression.
    [[nodiscard]] Regex matcher_for(const std::u16string& text) const;
    std::string m_pattern_string;
    std::string m_regexp_source;
    // Never matched with itself: each call clones it (ICU lets threads clone one expression).
    Regex m_regexp;
    std::vector<std::string> m_names;
    std::vector<std::int32_t> m_group_numbers;
    std::vector<bool> m_empty_is_unset;
    bool m_has_regexp_groups = false;
    // Shortcuts with the same results as the regular expression: fixed text alone (compared
    // as a string) and a lone "*" (anything without a line terminator).
    enum class Shape { general, literal, wildcard };
    Shape m_shape = Shape::general;
    std::string m_literal;
};

}  // namespace quorvane::url::pattern_internal

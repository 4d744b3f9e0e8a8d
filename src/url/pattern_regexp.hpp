#pragma once
// The regular expressions of URL Pattern regexp groups are ECMAScript regular expressions
// with the "v" (Unicode sets) flag. We check them against that grammar and write them in ICU's
// syntax, keeping ECMAScript's meaning where the two differ (".", "\d", "\w", "\s", "\b", "$").

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "url/pattern.hpp"

namespace quorvane::url::pattern_internal {

// Capture groups across one component's whole expression: the numbering is shared by the
// parts, as backreferences see it.
class RegexpScope {
public:
    // The first pass learns group names and the total count; the second writes the output and
    // checks backreferences.
    void start_pass(bool final_pass) {
        if (final_pass) m_total = m_count;
        m_final = final_pass;
        m_count = 0;
    }
    std::size_t open_group() { return ++m_count; }
    [[nodiscard]] bool final_pass() const { return m_final; }
    [[nodiscard]] std::size_t total_groups() const { return m_total; }
    // False when the name is taken already.
    bool add_name(const std::u32string& name, std::size_t group);
    [[nodiscard]] std::size_t group_of(const std::u32string& name) const;  // 0 when unknown

private:
    bool m_final = false;
    std::size_t m_count = 0;
    std::size_t m_total = 0;
    std::map<std::u32string, std::size_t> m_names;
};

[[nodiscard]] std::expected<std::string, PatternError> translate_regexp(std::u32string_view source,
                                                                        RegexpScope& scope);

}  // namespace quorvane::url::pattern_internal

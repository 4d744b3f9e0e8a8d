#include "platform/document_rules.hpp"

#include <atomic>
#include <string>

namespace quorvane::platform {

namespace {

// The document a URI names: the fragment plays no part.
std::string_view document_of(std::string_view uri) { return uri.substr(0, uri.find('#')); }

std::uint64_t next_document_number() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

void DocumentRules::shell_navigates(std::string_view uri) { m_shell_target = std::string(document_of(uri)); }

NavigationInitiator DocumentRules::initiator_of(std::string_view uri) const {
    return m_shell_target && document_of(uri) == *m_shell_target ? NavigationInitiator::Shell
                                                                   : NavigationInitiator::Page;
}

bool DocumentRules::allows(std::string_view uri, NavigationInitiator from) const {
    const auto to = m_parse(uri);
    if (!to) return false;
    if (!m_on_navigation) return true;
    return m_on_navigation(*to, from) == NavigationDecision::Allow;
}

DocumentRules::Commit DocumentRules::commit(std::string_view uri) {
    m_document = next_document_number();  // what was decided for the previous document ends here
    m_committed.reset();
    // The shell's own document stays the shell's while it is shown (reloading it is no page
    // sending the window anywhere); any other one ends that.
    const auto from = initiator_of(uri);
    if (from == NavigationInitiator::Page) m_shell_target.reset();
    if (!allows(uri, from)) return Commit::Refused;
    m_committed = m_parse(uri);
    return Commit::Kept;
}

void DocumentRules::commit_without_rights() {
    m_document = next_document_number();
    m_committed.reset();
}

DocumentRules::Commit DocumentRules::same_document(std::string_view uri) {
    if (!m_committed) return Commit::Refused;
    if (!allows(uri)) {
        m_committed.reset();
        return Commit::Refused;
    }
    m_committed = m_parse(uri);
    return Commit::Kept;
}

std::optional<url::Url> DocumentRules::new_window_target(std::string_view uri, bool user_gesture) const {
    if (!user_gesture || !m_on_new_window) return std::nullopt;
    return m_parse(uri);
}

}  // namespace quorvane::platform

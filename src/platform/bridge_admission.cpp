#include "platform/bridge_admission.hpp"

namespace quorvane::platform {

bool sent_from_committed_document(const url::Url& sender, const url::Url& committed) {
    if (!sender.has_host() || !committed.has_host()) return false;
    return sender.scheme() == committed.scheme() && sender.hostname() == committed.hostname() &&
           sender.port_number() == committed.port_number();
}

void DocumentDecisions::enter(std::uint64_t document) {
    if (m_document == document) return;
    m_document = document;
    m_sender.reset();
    m_access.clear();
}

Access admit_bridge_command(std::string_view command, std::string_view sender, const BridgeAdmission& window,
                            const Authority* authority) {
    if (!window.committed || !authority) return Access::Refused;
    const url::Url& committed = *window.committed;
    auto from_committed = [&] {
        const auto parsed = url::Url::parse(sender);
        return parsed && sent_from_committed_document(*parsed, committed);
    };
    auto decide_access = [&] { return authority->check(command, window.label, window.label, committed); };
    if (!window.decisions) return from_committed() ? decide_access() : Access::Refused;
    window.decisions->enter(window.document);
    if (!window.decisions->sender_is_committed(sender, from_committed)) return Access::Refused;
    return window.decisions->access(command, decide_access);
}

}  // namespace quorvane::platform

#pragma once
// Whether a page command may run at all, asked by every backend's bridge before the command
// reaches the program's handler: something is committed, the sender is the committed
// document's origin, and the access policy allows the command for that window and document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "url/url.hpp"

namespace quorvane::platform {

// Whether the sending document (`sender`) is the committed document's origin: scheme, host and
// port alike. A message still in flight from a page that has just been replaced (in another web
// process, or before the web view has told of the commit) must not run with the next page's
// rights.
[[nodiscard]] bool sent_from_committed_document(const url::Url& sender, const url::Url& committed);

// What the bridge has decided for one committed top-level document of one window: the access
// policy's answer per command (it depends only on the window, the document and the command)
// and whether the last sender location seen is that document's origin. Every commit has a new
// number (document_rules.hpp), and decisions made for one number are forgotten when a request
// of another arrives, so nothing decided for one document holds for the next.
class DocumentDecisions {
public:
    // Command names come from the page: only this many are remembered per document.
    static constexpr std::size_t k_max_commands = 16;

    // Starts over unless the decisions are already those of `document`.
    void enter(std::uint64_t document);

    template <class Decide>
    [[nodiscard]] bool sender_is_committed(std::string_view href, Decide decide) {
        if (!m_sender || m_sender->first != href) m_sender.emplace(std::string(href), decide());
        return m_sender->second;
    }

    template <class Decide>
    [[nodiscard]] Access access(std::string_view command, Decide decide) {
        for (const auto& [name, access] : m_access)
            if (name == command) return access;
        const Access decided = decide();
        if (m_access.size() < k_max_commands) m_access.emplace_back(std::string(command), decided);
        return decided;
    }

private:
    std::optional<std::uint64_t> m_document;
    std::optional<std::pair<std::string, bool>> m_sender;
    std::vector<std::pair<std::string, Access>> m_access;
};

// The window a request comes from, as the admission check sees it.
struct BridgeAdmission {
    std::string_view label;                    // the window, which is also its web view
    const std::optional<url::Url>& committed;  // its committed top-level document; none before
                                               // the first commit and for a refused document
    std::uint64_t document = 0;                // the commit's number
    DocumentDecisions* decisions = nullptr;    // the window's; none: decide every request anew
};

// Whether `command`, sent by the document at `sender` (the location the web view or its page
// side names), may run: Refused when nothing is committed, there is no access policy, the sender
// is not of the committed document's origin, or the policy refuses it for the committed
// document (never for the sender's own claim).
[[nodiscard]] Access admit_bridge_command(std::string_view command, std::string_view sender,
                                          const BridgeAdmission& window, const Authority* authority);

}  // namespace quorvane::platform

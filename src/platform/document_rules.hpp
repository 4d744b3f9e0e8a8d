#pragma once
// Which top-level document of a window is committed and so speaks for the page, decided the
// same way by every backend at its web view's events: which top-level navigations go ahead, who
// started one, what a new document or a same-document navigation changes, and where a request
// for a new window goes. Plain C++ with no URL parser of its own (the Linux web-view module
// links none of the program), so the backend hands it one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/window.hpp"
#include "url/url.hpp"

namespace quorvane::platform {

// WHATWG URL parsing; nothing when `text` is no URL.
using UrlParser = std::function<std::optional<url::Url>(std::string_view text)>;

class DocumentRules {
public:
    DocumentRules(UrlParser parse, NavigationHandler on_navigation, NewWindowHandler on_new_window)
        : m_parse(std::move(parse)),
          m_on_navigation(std::move(on_navigation)),
          m_on_new_window(std::move(on_new_window)) {}

    // The shell itself sends the window to `uri` (its first page, the way back to the startup
    // page, a navigate() call): navigations to that document count as the shell's until a
    // page sends the window elsewhere. The web views do not say who started a navigation.
    void shell_navigates(std::string_view uri);
    [[nodiscard]] NavigationInitiator initiator_of(std::string_view uri) const;

    // Whether the window may show the top-level document at `uri`, asked for by `from` (by
    // whoever initiator_of() names when not given): what the navigation handler allows. What
    // the URL parser cannot read goes nowhere.
    [[nodiscard]] bool allows(std::string_view uri, NavigationInitiator from) const;
    [[nodiscard]] bool allows(std::string_view uri) const { return allows(uri, initiator_of(uri)); }

    enum class Commit { Kept, Refused };
    // A new top-level document is shown; it gets a new number, so nothing decided for the
    // previous one holds. A document the rules refuse (one that had no navigation to cancel,
    // such as about:blank) gets no rights: nothing is committed, and the window leaves it.
    [[nodiscard]] Commit commit(std::string_view uri);
    // A new top-level document that never speaks for the page (the engine's error page).
    void commit_without_rights();
    // The same document under another URL (a fragment, the history API): it keeps its number.
    [[nodiscard]] Commit same_document(std::string_view uri);

    // The committed document, or nothing before the first commit and for a refused one.
    [[nodiscard]] const std::optional<url::Url>& committed() const { return m_committed; }
    // The number of the last commit: no two commits of the run share one, across all windows
    // (a window made again under the same label starts no count over); 0 is none yet.
    [[nodiscard]] std::uint64_t document() const { return m_document; }

    // A request for a new window, which never opens one. Only a user's gesture reaches the
    // new-window handler (the backend says whether there was one, and that one input opens at
    // most one). Returns the URL for the caller to hand to run_new_window() after the engine's
    // event has returned (the handler may navigate this very view).
    [[nodiscard]] std::optional<url::Url> new_window_target(std::string_view uri, bool user_gesture) const;
    void run_new_window(const url::Url& target) const {
        if (m_on_new_window) m_on_new_window(target);
    }

private:
    UrlParser m_parse;
    NavigationHandler m_on_navigation;
    NewWindowHandler m_on_new_window;
    std::optional<std::string> m_shell_target;  // the document the shell sent the window to
    std::optional<url::Url> m_committed;
    std::uint64_t m_document = 0;
};

}  // namespace quorvane::platform

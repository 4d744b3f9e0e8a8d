#pragma once
// What the Windows main window decides at the web view's events, apart from the SDK that
// raises them, so that the rules are tested against plain values: which top-level navigations
// go ahead (NavigationStarting), which document is committed and so speaks for the page
// (ContentLoading, SourceChanged), what a request for a new window does (NewWindowRequested)
// — those three by the document rules both backends share —, whether a download may ask where
// to save (DownloadStarting), and how the window finds its way back to the startup page when
// the page is lost (ProcessFailed, NavigationCompleted) with the same back-off as the Linux build.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/document_rules.hpp"
#include "platform/download_gate.hpp"
#include "platform/page_recovery.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

// The startup page's address in the window: the Windows form of the asset origin, `path` at
// its root.
[[nodiscard]] std::string startup_page_uri(std::string_view path);
// The startup page opened in `mode` ("#unavailable" for its failed state).
[[nodiscard]] std::string startup_page_uri(std::string_view path, StartupPageMode mode);

// Which document is committed, and who navigates: the rules every backend shares
// (platform/document_rules.hpp), with the URL library's parser.
using platform::DocumentRules;
[[nodiscard]] std::optional<url::Url> parse_url(std::string_view text);

// Downloads go ahead only where the user picks a place in a save dialog, asked by the rule every
// backend shares (platform/download_gate.hpp).
using platform::DownloadGate;
using platform::WindowInFront;

// Why the page was lost, as the web view reports it.
enum class ProcessFailure {
    PageProcessEnded,     // the renderer of the top-level document exited or was ended
    PageUnresponsive,     // the renderer of the top-level document has not answered for a while
                          // (reported again every few seconds while it lasts): a busy page, not
                          // a lost one
    BrowserProcessEnded,  // the whole web view is gone and must be made again
    Other,                // a frame's renderer, the GPU or a utility process: the engine recovers
};

// What the window does about it.
struct Recovery {
    // Settled: a page of the service has loaded; a retry still waiting is dropped.
    // OfferWaitOrReload: the page has been busy for long; the user is asked whether to wait.
    enum class Action { None, Settled, OpenStartupPage, RecreateWebView, OfferWaitOrReload } action = Action::None;
    RecoveryStep step{StartupPageMode::Probe, std::nullopt};
};

// What the user chose when asked about a page that does not answer.
enum class BusyPageChoice { Wait, Reload };

class PageHealth {
public:
    // A page that does not answer is asked about once it has not answered this long (its
    // reports span it), and a report this long after the previous one begins a new spell.
    static constexpr std::chrono::seconds k_busy_before_asking{15};
    static constexpr std::chrono::seconds k_busy_report_gap{30};

    // The page's process failed at `now`.
    [[nodiscard]] Recovery process_failed(ProcessFailure failure, PageRecovery::Clock::time_point now);
    // A top-level navigation completed; `uri` is the document's address.
    enum class Outcome { Succeeded, Cancelled, Failed };
    [[nodiscard]] Recovery navigation_completed(std::string_view uri, Outcome outcome);
    // The user answered the question about a busy page at `now`.
    [[nodiscard]] Recovery busy_page_answered(BusyPageChoice choice, PageRecovery::Clock::time_point now);

private:
    [[nodiscard]] Recovery page_busy(PageRecovery::Clock::time_point now);

    PageRecovery m_recovery;
    // The current spell of a busy page: its first and latest report; whether the user is asked.
    std::optional<PageRecovery::Clock::time_point> m_busy_since, m_busy_last;
    bool m_asking = false;
};

}  // namespace quorvane::platform::windows

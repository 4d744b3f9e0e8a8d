#pragma once
// The sign-in callback store: the attempt the page started last and the callback URLs that
// have arrived since, kept in memory for a short time so the page can collect its own by state.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.hpp"
#include "support/guarded.hpp"
#include "url/url.hpp"

namespace quorvane::oauth {

// A callback is kept while younger than this.
inline constexpr std::chrono::seconds k_callback_lifetime{120};
// An attempt is kept while younger than this.
inline constexpr std::chrono::seconds k_attempt_lifetime{600};
// At most this many callbacks are held; a newer one evicts the oldest.
inline constexpr std::size_t k_max_callbacks = 8;

struct CallbackRecord {
    std::string state;
    url::Url url;
    support::Clock::time_point received_at;
};

struct SignInAttempt {
    std::string state;
    support::Clock::time_point started_at;
};

// Callers hold the lock of PendingDeepLinks around every operation. `state` texts are
// compared byte for byte; their form is checked by the callers before they get here.
class Callbacks {
public:
    explicit Callbacks(const support::Clock& clock = support::steady_clock());

    // Makes `state` the current attempt (replacing any other) and drops stored callbacks of
    // every other state. Does not prune by age.
    void register_attempt(std::string_view state);
    // Stores a callback; false when it was refused (another attempt's state, or a callback of
    // this state is already held).
    bool add(std::string_view state, url::Url url);
    // The serialised URL of the first callback held for `state`. Reading does not consume it.
    [[nodiscard]] std::optional<std::string> read(std::string_view state);
    // Drops callbacks aged 120 s or more and an attempt aged 600 s or more.
    void prune_expired();

    // Oldest first.
    [[nodiscard]] const std::deque<CallbackRecord>& queue() const { return m_queue; }
    [[nodiscard]] const std::optional<SignInAttempt>& attempt() const { return m_attempt; }

private:
    const support::Clock* m_clock;
    std::deque<CallbackRecord> m_queue;
    std::optional<SignInAttempt> m_attempt;
};

// The application's sign-in state: one Callbacks behind one lock. A failure while the lock is
// held marks it broken; from then on lock() fails and sign-in reports itself unavailable.
class PendingDeepLinks {
public:
    explicit PendingDeepLinks(const support::Clock& clock = support::steady_clock());
    PendingDeepLinks(const PendingDeepLinks&) = delete;
    PendingDeepLinks& operator=(const PendingDeepLinks&) = delete;

    [[nodiscard]] std::expected<support::Guarded<Callbacks>::Lock, support::Broken> lock() {
        return m_callbacks.lock();
    }
    [[nodiscard]] bool is_broken() { return m_callbacks.is_broken(); }

private:
    support::Guarded<Callbacks> m_callbacks;
};

}  // namespace quorvane::oauth

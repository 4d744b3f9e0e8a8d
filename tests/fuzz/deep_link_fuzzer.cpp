// libFuzzer target for the deep-link intake: later launches' command lines, as the instance
// lock forwards them, through the argument rule and the deep-link event into the sign-in
// callback store, between the page's sign-in commands and steps of the clock. Beyond "no crash,
// no sanitizer report", after every step:
// - the store holds at most its cap, one callback per state, each a callback URL of the
//   application's scheme whose state it is filed under, and, while an attempt is known, only
//   that attempt's;
// - a forwarded command line or deep-link event announces itself to the page exactly once when
//   it stored a callback, and not at all otherwise;
// - every page command is answered exactly once (the fake platform aborts otherwise), and a
//   read answers the store's first callback of that state, or null when none is held.
//
// Input layout: a sequence of steps, each a selector byte and its operands.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_app.hpp"
#include "oauth/intake.hpp"
#include "oauth/urls.hpp"

namespace {

using namespace quorvane;
using fuzz::fail;

// Well-formed states and a well-formed code, so that inputs reach the store at all.
constexpr std::array<std::string_view, 4> k_states = {
    "AAAAAAAAAAAAAAAAAAAA-_", "bbbbbbbbbbbbbbbbbbbbbb", "Cc0123456789_-Cc012345", "zzzzzzzzzzzzzzzzzzzzz"};
constexpr std::string_view k_code = "0123456789abcdefghijABCDEFGHIJ-_0123456789X";

struct Held {
    std::string state;
    std::string href;
    support::Clock::time_point received_at;
    bool operator==(const Held&) const = default;
};

std::vector<Held> held(fuzz::FuzzApp& f) {
    std::vector<Held> out;
    auto callbacks = f.pending->lock();
    if (!callbacks) fail("the sign-in store broke");
    for (const auto& record : (*callbacks)->queue()) out.push_back({record.state, record.url.href(), record.received_at});
    return out;
}

void check_store(fuzz::FuzzApp& f) {
    auto callbacks = f.pending->lock();
    if (!callbacks) fail("the sign-in store broke");
    const auto& queue = (*callbacks)->queue();
    const auto& attempt = (*callbacks)->attempt();
    if (queue.size() > oauth::k_max_callbacks) fail("the store holds more than its cap");
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto& record = queue[i];
        const auto state = oauth::check_callback_url(record.url, f.app->context().identifier);
        if (!state || *state != record.state) fail("a held callback is not a callback URL of its state", record.url.href());
        if (attempt && record.state != attempt->state) fail("a callback of another state than the attempt's is held");
        for (std::size_t j = i + 1; j < queue.size(); ++j)
            if (queue[j].state == record.state) fail("two callbacks of one state are held", record.state);
    }
}

std::size_t announcements(fuzz::FuzzApp& f) {
    const auto scripts = f.main->scripts();
    return static_cast<std::size_t>(std::ranges::count(scripts, std::string(oauth::k_callback_event_script)));
}

// Runs a delivery and checks it announced itself once exactly when it stored something new.
// The main window's requests are cleared first, so only the delivery's own are counted (the
// cost of a step does not grow with the steps before it).
template <class Deliver>
void delivery(fuzz::FuzzApp& f, Deliver deliver) {
    const auto before = held(f);
    f.main->clear_requests();
    deliver();
    const auto after = held(f);
    const bool stored = std::ranges::any_of(after, [&](const Held& h) { return std::ranges::find(before, h) == before.end(); });
    if (announcements(f) != (stored ? 1 : 0))
        fail(stored ? "a stored callback was not announced once" : "an announcement without a new callback");
}

std::string state_from(FuzzedDataProvider& in) {
    const auto pick = in.ConsumeIntegral<std::uint8_t>();
    if (pick < 0xF0) return std::string(k_states[pick % k_states.size()]);
    return in.ConsumeRandomLengthString(64);
}

std::string callback_from(FuzzedDataProvider& in, std::string_view scheme) {
    std::string url = in.ConsumeBool() ? std::string(scheme) : in.ConsumeRandomLengthString(24);
    url += in.ConsumeBool() ? "://auth?state=" : in.ConsumeRandomLengthString(24);
    url += state_from(in);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: url += "&code=" + std::string(k_code); break;
        case 1: url += "&error=auth_failed"; break;
        case 2: break;
    }
    url += in.ConsumeRandomLengthString(32);
    return url;
}

}  // namespace

namespace {

void run(fuzz::FuzzApp& f, const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string scheme = f.app->context().identifier;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
            case 0: {  // a later launch with one callback URL
                const std::vector<std::string> args = {"quorvane-shell", callback_from(in, scheme)};
                delivery(f, [&] { (void)f.forward(args, "/"); });
                break;
            }
            case 1: {  // a later launch with any command line
                std::vector<std::string> args;
                const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
                for (std::size_t i = 0; i < count; ++i)
                    args.push_back(in.ConsumeBool() ? callback_from(in, scheme) : in.ConsumeRandomLengthString(128));
                const std::string cwd = in.ConsumeRandomLengthString(32);
                delivery(f, [&] {
                    const bool taken = f.forward(args, cwd);
                    if (taken != platform::within_forwarding_limits(args, cwd)) fail("the forwarding limits were not held");
                });
                break;
            }
            case 2: {  // a deep-link event's payload as the desktop may deliver it
                std::string payload;
                if (in.ConsumeBool()) {
                    nlohmann::json list = nlohmann::json::array();
                    const auto count = in.ConsumeIntegralInRange(0, 10);
                    for (int i = 0; i < count; ++i) list.push_back(callback_from(in, scheme));
                    payload = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                } else {
                    payload = in.ConsumeRandomLengthString(256);
                }
                delivery(f, [&] { f.app->deep_links()->fire(payload); });
                break;
            }
            case 3: {  // the page starts a sign-in
                const std::string state = state_from(in);
                std::string url = dashboard_url_or_die().origin().serialize() + "/en/auth/native-bridge?state=" + state +
                                  "&provider=google&challenge=" + std::string(k_code);
                if (in.ConsumeBool()) url += in.ConsumeRandomLengthString(32);
                const auto outcome = f.app->invoke("open_native_oauth", nlohmann::json{{"url", url}});
                if (outcome.resolved) {
                    // The state as the URL's query reads it: the input's text may carry its own "&".
                    std::optional<std::string> sent;
                    if (auto parsed = url::Url::parse(url))
                        for (const auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or("")))
                            if (name == "state") sent = value;
                    auto callbacks = f.pending->lock();
                    if (!sent || !callbacks || !(*callbacks)->attempt() || (*callbacks)->attempt()->state != *sent)
                        fail("a sign-in started without its attempt recorded", url);
                }
                break;
            }
            case 4: {  // the page reads the callback of a state
                const std::string state = state_from(in);
                const auto outcome = f.app->invoke("read_native_oauth_callback", nlohmann::json{{"state", state}});
                if (outcome.resolved) {
                    const auto now = held(f);
                    const auto first = std::ranges::find(now, state, &Held::state);
                    if (outcome.resolved->is_null()) {
                        if (first != now.end()) fail("a read answered null while a callback of its state is held", state);
                    } else if (!outcome.resolved->is_string() || first == now.end() ||
                               outcome.resolved->get<std::string>() != first->href) {
                        fail("a read answered other than the held callback", outcome.resolved->dump());
                    }
                    for (const auto& h : now)
                        if (f.clock.now() - h.received_at >= oauth::k_callback_lifetime) fail("an expired callback outlived a read");
                }
                break;
            }
            case 5:  // time passes
                f.clock.advance(std::chrono::seconds(in.ConsumeIntegralInRange(0, 700)));
                break;
            case 6: {  // the main window's page goes elsewhere, or back to the dashboard
                auto page = in.ConsumeBool() ? url::Url::parse(in.ConsumeRandomLengthString(64))
                                             : std::expected<url::Url, url::ParseError>(dashboard_url_or_die());
                if (page)
                    f.main->set_current_url(std::move(*page));
                else
                    f.main->set_current_url(std::unexpected(platform::Error{"no committed page"}));
                break;
            }
        }
        check_store(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_on_app([&](fuzz::FuzzApp& f) { run(f, data, size); });
}

// Commands and toast clicks from several threads at once, as the main thread and the
// notification facility's thread meet in the real program. Meant to run under ThreadSanitizer
// (the tsan preset) as well as in the ordinary builds.
#include "desktop_notifications/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace quorvane::desktop_notifications {
namespace {

using namespace std::chrono_literals;
using test_support::Harness;

constexpr auto k_run_for = 2s;
constexpr int k_command_threads = 4;
constexpr int k_click_threads = 3;
constexpr int k_bindings = 5;

std::string binding_name(int n) { return "binding-" + std::to_string(n); }

TEST(NotificationThreads, CommandsAndClicksInterleaveWithoutRacesOrBrokenInvariants) {
    Harness h;
    auto main = h.open_window();
    std::atomic<bool> stop{false};
    std::atomic<int> commands{0}, clicks{0};
    std::mutex problems_mutex;
    std::vector<std::string> problems;
    auto problem = [&](std::string text) {
        std::scoped_lock held(problems_mutex);
        if (problems.size() < 20) problems.push_back(std::move(text));
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < k_command_threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<std::uint32_t>(t));
            int message = 0;
            while (!stop.load()) {
                const int b = static_cast<int>(random() % k_bindings);
                const std::string binding = binding_name(b);
                fakes::CommandOutcome outcome;
                switch (random() % 3) {
                    case 0:
                        outcome = h.show(binding, "t" + std::to_string(t) + "-" + std::to_string(message++ % 40),
                                         "/rooms/" + binding);
                        if (outcome.resolved != test_support::k_null) problem("show: " + outcome.rejected.value_or("?"));
                        break;
                    case 1: {
                        outcome = h.read(binding);
                        if (!outcome.resolved) {
                            problem("read: " + outcome.rejected.value_or("?"));
                        } else if (!outcome.resolved->is_null()) {
                            const auto& answer = *outcome.resolved;
                            if (!answer.is_object() || answer.size() != 2 || !answer["id"].is_number_integer() ||
                                answer["path"] != "/rooms/" + binding)
                                problem("read answered " + answer.dump() + " for " + binding);
                            else if (random() % 2 == 0)
                                (void)h.ack(binding, answer["id"].get<std::int32_t>());
                        }
                        break;
                    }
                    default:
                        outcome = h.ack(binding, static_cast<std::int32_t>(random() % 200));
                        if (outcome.resolved != test_support::k_null) problem("ack: " + outcome.rejected.value_or("?"));
                        break;
                }
                ++commands;
            }
        });
    }
    for (int t = 0; t < k_click_threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<std::uint32_t>(100 + t));
            while (!stop.load()) {
                h.app->notifications()->fire(
                    platform::ToastAction{random() % 8 == 0 ? "dismiss" : "tap",
                                          static_cast<std::int32_t>(random() % 200)});
                ++clicks;
            }
        });
    }
    // The main thread: carries out what the clicks posted, and lets time pass now and then so
    // that pruning meets the other operations.
    const auto until = std::chrono::steady_clock::now() + k_run_for;
    while (std::chrono::steady_clock::now() < until) {
        h.app->drain_jobs();
        h.clock.advance(5s);
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    h.app->drain_jobs();

    RecordProperty("commands", commands.load());
    RecordProperty("clicks", clicks.load());
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_GT(commands.load(), 0);
    EXPECT_GT(clicks.load(), 0);
    EXPECT_FALSE(h.notifications->is_broken());

    // The queue's invariants hold after all of it.
    auto queue = h.notifications->lock();
    ASSERT_TRUE(queue);
    const auto& items = (*queue)->queue();
    EXPECT_LE(items.size(), k_max_notifications);
    std::set<std::pair<std::string, std::string>> keys;
    std::map<std::string, int> tapped;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(keys.emplace(items[i].binding, items[i].message_id).second) << "duplicate";
        if (items[i].tapped) ++tapped[items[i].binding];
        if (i > 0) {
            EXPECT_LT(items[i - 1].id, items[i].id);  // far from the wrap here
        }
    }
    for (const auto& [binding, count] : tapped) EXPECT_EQ(count, 1) << binding;

    // The window saw whole raises, each in its order; the commands' focus questions aside.
    std::vector<std::string> raises;
    for (const auto& request : main->requests())
        if (request != "is_focused") raises.push_back(request);
    const std::vector<std::string> raise = {
        "unminimize", "show", "set_focus",
        "eval window.dispatchEvent(new Event('quorvane:desktop-notification'));"};
    ASSERT_EQ(raises.size() % raise.size(), 0u);
    for (std::size_t i = 0; i < raises.size(); ++i) EXPECT_EQ(raises[i], raise[i % raise.size()]);
}

}  // namespace
}  // namespace quorvane::desktop_notifications

/*
 * Puts each backend through the same parameterised cases: set-up, exits, windows, facilities,
 * managed state, background work and second launches. A case takes a builder from the fixture's
 * backend, configures it, turns it into an application with build() and drives it with run(),
 * which returns the exit status. On the way run() writes each event as a short string into
 * `events`, and cases compare that list whole, so a missing, extra or reordered event fails them.
 * Callbacks hold references to a case's locals, which works because run() blocks until the loop
 * has ended.
 */
#include "application_contract.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <variant>

#include "platform/link_interception.hpp"

namespace quorvane::platform::contract {

void PrintTo(const BackendMaker& maker, std::ostream* out) { *out << maker.name; }

std::string backend_name(const ::testing::TestParamInfo<BackendMaker>& info) { return info.param.name; }

namespace {

std::string describe(const RunEvent& event) {
    // Each alternative of RunEvent needs a branch of its own here, since nothing is returned after
    // the last one.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Ready>) return "ready";
            if constexpr (std::is_same_v<E, Exit>) return "exit";
            // The code is optional: handle.exit(7) is recorded as "exit_requested 7", while the
            // exit asked for when the last window goes carries no code and is recorded as plain
            // "exit_requested".
            if constexpr (std::is_same_v<E, ExitRequested>)
                return e.code ? "exit_requested " + std::to_string(*e.code) : "exit_requested";
            if constexpr (std::is_same_v<E, WindowEvent>)
                return "window " + e.label + " " + std::to_string(static_cast<int>(e.kind));
        },
        event);
}

WindowConfig labelled(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    return config;
}

// Drops the window and keeps just success or the error, so a setup callback can return the result
// as it is. Cases reach the window afterwards by its label.
Result<> make_main_window(AppHandle& app) {
    auto window = app.create_window(labelled("main"));
    return window ? Result<>{} : Result<>(std::unexpected(window.error()));
}

// Taken from the enum in the same way as describe() does it, so expected strings still match if
// the enumerators are renumbered.
const std::string k_destroyed = std::to_string(static_cast<int>(WindowEvent::Kind::Destroyed));

}  // namespace

Context ApplicationContract::context() const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised case is named like "ManagedStateIsOneValuePerType/fake". Cutting at the
    // slash leaves the case's own name, so one case has the same identifier on every backend.
    // Without a slash, find() gives npos and the whole name stays.
    name = name.substr(0, name.find('/'));
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    Context c;
    c.identifier = "com.quorvane.contract." + name;
    c.package.product_name = "Quorvane";
    return c;
}

std::unique_ptr<App> ApplicationContract::build(Builder& builder, Context c) {
    auto built = builder.build(std::move(c));
    // The error is read only when the build failed, as a result holding a value has no error to
    // read. The expectation is not fatal and the function goes on to return null, which is why
    // callers follow it with ASSERT_TRUE(app).
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? std::move(*built) : nullptr;
}

int ApplicationContract::run(App& app, std::function<void(AppHandle&, const RunEvent&)> on_event) {
    return app.run([this, on_event](AppHandle& handle, const RunEvent& event) {
        // Recorded before the callback acts, so whatever the callback sets off inside its own call
        // is listed after the event that caused it. An example is a window reported gone while
        // Ready is being handled.
        events.push_back(describe(event));
        if (on_event) on_event(handle, event);
    });
}

TEST_P(ApplicationContract, SetupRunsOnceThenReadyThenTheLoopUntilAnExitGoesAhead) {
    auto b = backend().builder();
    int setups = 0;
    // Set-up appends to the same list as run() does, which lets the final comparison show that it
    // came before "ready". The counter shows that it ran once.
    b->setup([&](AppHandle&) {
        ++setups;
        events.emplace_back("setup");
        return Result<>{};
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    // The path of the status: exit(7) during Ready leads to an ExitRequested with code 7, nobody
    // holds it back, Exit follows, and run() returns 7. No window is made here, so having none
    // does not end the loop by itself.
    const int status = run(*app, [](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) handle.exit(7);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"setup", "ready", "exit_requested 7", "exit"}));
    EXPECT_EQ(backend().web_views_opened(), 1);
}

TEST_P(ApplicationContract, AHandlerCanHoldAnExitBack) {
    auto b = backend().builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    int requests = 0;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) handle.exit(1);
        // The && counts exit requests and no other events, and just the first is held back. So
        // exit(1) gives request 1, which is prevented, and exit(2) gives request 2, which goes
        // ahead and decides the status. Without the count the handler would prevent its own second
        // exit too.
        if (const auto* asked = std::get_if<ExitRequested>(&event); asked && ++requests == 1) {
            asked->prevent_exit();
            handle.exit(2);  // what the update installer does once it is done
        }
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested 1", "exit_requested 2", "exit"}));
}

// A returned error and a thrown exception have to end alike. Building succeeds in both rows, so
// the failure shows in what run() returns and prints, not in build().
TEST_P(ApplicationContract, ASetupFailureEndsWithStatus101BeforeReady) {
    struct Case {
        const char* name;
        std::function<Result<>(AppHandle&)> setup;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"an error", [](AppHandle&) { return Result<>(std::unexpected(Error{"boom"})); },
         "Failed to setup app: boom\n"},
        {"a throw", [](AppHandle&) -> Result<> { throw std::runtime_error("thrown"); },
         "Failed to setup app: thrown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and outlives one round of the loop, so each row starts
        // from an empty one.
        events.clear();
        auto b = backend().builder();
        b->setup(c.setup);
        auto app = build(*b, context());
        ASSERT_TRUE(app);
        ::testing::internal::CaptureStderr();
        // The capture encloses run() alone and is compared for equality, so any further output on
        // stderr during the run fails the case.
        const int status = run(*app);
        const auto said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 101);
        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
    }
}

TEST_P(ApplicationContract, ClosingTheLastWindowRequestsAnExitWithoutStatus) {
    auto b = backend().builder();
    b->setup([](AppHandle& app) {
        // Returns early only on failure. Both windows must exist before Ready, or the first close
        // below would already be the last one.
        if (auto made = make_main_window(app); !made) return made;
        auto other = app.create_window(labelled("other"));
        return other ? Result<>{} : Result<>(std::unexpected(other.error()));
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    // Starts out null, so the check after the run means something only together with the event
    // list, which proves that the exit request was delivered.
    std::shared_ptr<Window> seen_during_close;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) {
            EXPECT_NE(handle.get_window("main"), nullptr);
            backend().window_gone(handle, "other");  // one left: nothing asked
            EXPECT_EQ(handle.get_window("other"), nullptr);
            backend().window_gone(handle, "main");
        }
        if (std::holds_alternative<ExitRequested>(event)) seen_during_close = handle.get_window("main");
    });
    // No status came with the request, and nothing prevented it, so the loop ends with 0.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen_during_close, nullptr);  // forgotten before the exit is asked for
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "window other " + k_destroyed, "window main " + k_destroyed,
                                                "exit_requested", "exit"}));
}

TEST_P(ApplicationContract, AWindowIsAskedForWithItsPageConfigAndTheOpenersScript) {
    struct Case {
        const char* name;
        bool opener;
        LinkInterception interception;
        bool intercepted;
    };
    const std::vector<Case> cases = {
        {"opener with interception", true, LinkInterception::On, true},
        {"opener without interception", true, LinkInterception::Off, false},
        {"no opener", false, LinkInterception::On, false},
    };
    // The backend's requests add up over all applications built in this case, so the count goes 0,
    // 1, 2, 3 over the rows. Exactly one more per row also proves that the three refused windows
    // did not reach the web view.
    std::size_t asked_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = backend().builder();
        if (c.opener) b->opener(c.interception);
        std::vector<std::string> refusals;
        b->setup([&](AppHandle& app) {
            auto config = labelled("main");
            config.title = "Quorvane";
            config.inner_size = {1280, 800};
            config.initial_asset_path = "pages/start.html";
            config.page_scripts = {"first();", "second();"};
            auto made = app.create_window(std::move(config));
            if (!made) return Result<>(std::unexpected(made.error()));
            // The elements of a braced list are evaluated left to right, so the duplicate label is
            // refused first and the empty one second, the order expected below. The duplicate is
            // refused because "main" was made just before.
            for (auto refused : {app.create_window(labelled("main")), app.create_window(labelled(""))})
                refusals.push_back(refused ? "made" : refused.error().message);
            // std::launch::async forces another thread. Set-up blocks in get() meanwhile, so
            // create_window() has to refuse at once there: if it handed the work to the main
            // thread and waited, neither thread could go on.
            auto elsewhere = std::async(std::launch::async, [&] { return app.create_window(labelled("other")); }).get();
            refusals.push_back(elsewhere ? "made" : elsewhere.error().message);
            return Result<>{};
        });
        auto app = build(*b, context());
        ASSERT_TRUE(app);
        (void)run(*app, [](AppHandle& handle, const RunEvent& event) {
            if (std::holds_alternative<Ready>(event)) handle.exit(0);
        });
        EXPECT_EQ(refusals, (std::vector<std::string>{"a window labelled \"main\" already exists", "a window needs a label",
                                                      "windows are created on the main thread"}));
        const auto requests = backend().window_requests();
        ASSERT_EQ(requests.size(), asked_before + 1);
        const auto& request = requests.back();
        asked_before = requests.size();
        // The path was given without a leading slash and is joined to the asset origin with one.
        EXPECT_EQ(request.initial_uri, "quorvane://localhost/pages/start.html");
        EXPECT_EQ(request.config.label, "main");
        EXPECT_EQ(request.config.title, "Quorvane");
        EXPECT_EQ(request.config.inner_size.width, 1280u);
        EXPECT_EQ(request.config.page_scripts, (std::vector<std::string>{"first();", "second();"}));
        const auto& scripts = request.platform_scripts;
        // Counted rather than searched for, so that a script added twice fails as well. It is
        // expected only when the opener is registered and its interception is on: the last row
        // asks for On but registers no opener.
        const auto interceptions = std::ranges::count(scripts, link_interception_script());
        EXPECT_EQ(interceptions, c.intercepted ? 1 : 0);
        if (c.intercepted) {
            // Fatal, because front() on an empty list is undefined.
            ASSERT_FALSE(scripts.empty());
            EXPECT_EQ(scripts.front(), link_interception_script());  // before the platform's others
        }
        events.clear();
    }
}

TEST_P(ApplicationContract, FacilitiesAreThoseRegisteredAndTheUpdaterOnce) {
    auto b = backend().builder();
    b->notifications().deep_links().opener(LinkInterception::On);
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    // The handle is used without calling run(): facilities can be looked up as soon as the
    // application is built.
    auto& handle = app->handle();
    EXPECT_NE(handle.facility<Notifications>(), nullptr);
    EXPECT_NE(handle.facility<DeepLinks>(), nullptr);
    EXPECT_NE(handle.facility<Opener>(), nullptr);
    // Unlike the other three, the updater is registered through the handle of a built application,
    // so it is null until then.
    EXPECT_EQ(handle.facility<Updater>(), nullptr);
    ASSERT_TRUE(handle.register_updater("RWQ..."));
    auto* updater = handle.facility<Updater>();
    EXPECT_NE(updater, nullptr);
    const auto again = handle.register_updater("RWQ...");
    ASSERT_FALSE(again);  // one updater per run
    EXPECT_EQ(again.error().message, "the updater is registered already");
    // The refused registration must leave the first updater in place, so pointers handed out
    // earlier stay valid.
    EXPECT_EQ(handle.facility<Updater>(), updater);
    const auto elsewhere = std::async(std::launch::async, [&] { return handle.register_updater("RWQ..."); }).get();
    EXPECT_FALSE(elsewhere);

    // A second application from the same backend registers nothing and finds nothing, which shows
    // that facilities belong to one application and are not shared by the process.
    auto bare = backend().builder();
    auto plain = build(*bare, context());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->handle().facility<Notifications>(), nullptr);
    EXPECT_EQ(plain->handle().facility<DeepLinks>(), nullptr);
    EXPECT_EQ(plain->handle().facility<Opener>(), nullptr);
}

TEST_P(ApplicationContract, ManagedStateIsOneValuePerType) {
    auto b = backend().builder();
    b->manage(std::make_shared<int>(42));
    b->manage(std::make_shared<int>(43));  // the first placed stays
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    auto& handle = app->handle();
    ASSERT_NE(handle.state<int>(), nullptr);
    EXPECT_EQ(*handle.state<int>(), 42);
    // The type is the key: int is taken and refused, while std::string is still free and can be
    // added after the build.
    EXPECT_FALSE(handle.manage(std::make_shared<int>(1)));
    EXPECT_EQ(handle.state<std::string>(), nullptr);
    EXPECT_TRUE(handle.manage(std::make_shared<std::string>("s")));
    EXPECT_EQ(*handle.state<std::string>(), "s");
}

TEST_P(ApplicationContract, JobsForTheMainThreadRunThereInOrderAndAnExitFromElsewhereIsDecidedThere) {
    auto b = backend().builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    const auto main = std::this_thread::get_id();
    // A default thread id stands for no thread, so an id that was never assigned cannot equal
    // `main` in the checks below.
    std::thread::id pooled, posted, decided;
    std::vector<int> order;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        // Stands before the early return, which would otherwise skip the event that this records.
        if (std::holds_alternative<ExitRequested>(event)) decided = std::this_thread::get_id();
        if (!std::holds_alternative<Ready>(event)) return;
        handle.spawn_blocking([&handle, &pooled, &posted, &order] {
            pooled = std::this_thread::get_id();
            // The posted jobs may run after this closure has ended. What they capture refers to
            // the locals of the test body, which live until run() has returned, and `order` is
            // touched on the main thread alone.
            handle.run_on_main_thread([&] {
                posted = std::this_thread::get_id();
                order.push_back(1);
            });
            handle.run_on_main_thread([&] { order.push_back(2); });
            handle.exit(5);  // after the jobs already queued
        });
    });
    EXPECT_EQ(status, 5);
    EXPECT_EQ(posted, main);
    EXPECT_EQ(decided, main);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested 5", "exit"}));
    // Only a backend with its own threads promises that the pooled job ran off the main thread.
    // For the other kind the thread is left open.
    switch (backend().background_work()) {
        case BackgroundWork::OnWorkerThreads:
            EXPECT_NE(pooled, main);
            EXPECT_NE(pooled, std::thread::id());
            break;
        case BackgroundWork::HandedToTheTest:
            break;
    }
}

TEST_P(ApplicationContract, TasksAndJobsAreStoppedAndAwaitedWhenTheLoopEnds) {
    // The task and the job below wait for the loop's end while it runs, so they need threads of
    // their own. GTEST_SKIP returns from the case before anything is built.
    switch (backend().background_work()) {
        case BackgroundWork::OnWorkerThreads:
            break;
        case BackgroundWork::HandedToTheTest:
            GTEST_SKIP() << "this backend hands its tasks to the test";
    }
    auto b = backend().builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    std::atomic<bool> started = false, stopped = false, job_done = false;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (!std::holds_alternative<Ready>(event)) return;
        handle.spawn([&](std::stop_token stop) {
            started = true;
            // Waits as the update check does between attempts: until stopped.
            std::mutex mutex;
            // The predicate is false throughout, so the wait ends through the stop token or after
            // an hour, and stop_requested() then tells which. If the stop comes before the wait
            // begins, it returns at once.
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            (void)never.wait_for(lock, stop, std::chrono::hours(1), [] { return false; });
            stopped = stop.stop_requested();
            // Wakes the blocking job, which sleeps in stopped.wait(false). An atomic wait needs
            // this notification after the value has changed.
            stopped.notify_all();
        });
        // A blocking job that is still at work when the loop ends: it ends a while after the stop.
        handle.spawn_blocking([&] {
            stopped.wait(false);
            // Makes the job outlast the task. If run() returned without waiting for the pool,
            // job_done would most likely still be false when it is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            job_done = true;
        });
        handle.exit(3);
    });
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);   // run() returned only after the task had seen the stop
    EXPECT_TRUE(job_done);  // and after the pool's jobs had ended
    // Spawning after the end does nothing.
    std::atomic<bool> late = false, late_job = false;
    app->handle().spawn([&](std::stop_token) { late = true; });
    app->handle().spawn_blocking([&] { late_job = true; });
    EXPECT_FALSE(late);
    EXPECT_FALSE(late_job);
}

TEST_P(ApplicationContract, ALaterCopyForwardsAndEndsWithoutSetupOrWebView) {
    const auto c = context();
    // Taken before builder() is called, as Backend::hold asks, and under the same identifier that
    // build() gets. The local keeps the result until the end of the case.
    const auto running = backend().hold(c.identifier);
    auto b = backend().builder();
    bool setup_ran = false;
    b->instance_lock([](AppHandle&, std::vector<std::string>, std::string) {});
    b->setup([&](AppHandle&) {
        setup_ran = true;
        return Result<>{};
    });
    ::testing::internal::CaptureStderr();  // what the forwarding says
    auto app = build(*b, c);
    ASSERT_TRUE(app);
    // Building succeeds for the later copy too. It is run() that returns at once with 0, with no
    // event recorded.
    EXPECT_EQ(run(*app), 0);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(backend().web_views_opened(), 0);
    EXPECT_FALSE(setup_ran);
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
}

TEST_P(ApplicationContract, TheRunningCopyHandsALaterLaunchToTheSecondInstanceHandler) {
    const auto c = context();
    auto b = backend().builder();
    std::vector<std::string> got_args;
    std::string got_cwd;
    std::thread::id handled_on;
    b->instance_lock([&](AppHandle& handle, std::vector<std::string> args, std::string cwd) {
        got_args = std::move(args);
        got_cwd = std::move(cwd);
        handled_on = std::this_thread::get_id();
        // Nothing else in this case asks for an exit, so without this call run() would not return.
        handle.exit(0);
    });
    auto app = build(*b, c);
    ASSERT_TRUE(app);
    EXPECT_EQ(backend().web_views_opened(), 1);
    const std::vector<std::string> args = {"quorvane-shell", "com.quorvane.app://auth?state=s"};
    std::future<bool> taken;
    (void)run(*app, [&](AppHandle&, const RunEvent& event) {
        // Launched from Ready, when the loop is already running. The future is only stored here:
        // waiting for it in the callback would block the main thread, which has to run the
        // handler.
        if (std::holds_alternative<Ready>(event)) taken = backend().launch_again(c.identifier, args, "/tmp");
    });
    // Fatal, because get() on a future that was never assigned is undefined.
    ASSERT_TRUE(taken.valid());
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(got_args, args);
    EXPECT_EQ(got_cwd, "/tmp");
    EXPECT_EQ(handled_on, std::this_thread::get_id());
}

}  // namespace quorvane::platform::contract

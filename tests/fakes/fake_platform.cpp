/*
 * Plays the desktop platform for tests: windows and facilities note what is asked of them and
 * answer from values the test sets, with no real window or event loop. FakeBuilder notes the
 * registrations in order, and its build() hands them to a FakeApp, which starts in its
 * constructor. Builder and app share one FakeRecord, which the app locks before each use. Work
 * given to spawn, spawn_blocking or run_on_main_thread is only queued until the test takes or
 * drains it. Bridge commands run through platform::answer_bridge_command into a sink that counts
 * answers, so a missing or repeated answer shows up.
 */
#include "fakes/fake_platform.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>

#include "platform/asset_origin.hpp"
#include "platform/bridge_responders.hpp"

namespace quorvane::fakes {

namespace {

// Ends the process on a URL that does not parse, after naming it on standard error, so callers use
// the result without a check.
url::Url parse_or_die(std::string_view href) {
    auto parsed = url::Url::parse(href);
    if (!parsed) {
        std::cerr << "fake platform: test URL does not parse: " << href << '\n';
        std::abort();
    }
    return *parsed;
}

std::string start_page_href() {
    return std::string(platform::k_asset_scheme) + "://" + std::string(platform::k_asset_host) + "/";
}

}  // namespace

// --- FakeWindow ---------------------------------------------------------------------------

FakeWindow::FakeWindow(platform::WindowConfig config)
    : m_config(std::move(config)), m_url(parse_or_die(start_page_href())) {}

// The request is noted before the failure is decided, so a failing call still appears in
// requests(). `entry` may carry arguments while `operation` is the bare name: navigating notes
// "navigate <href>" but fails under "navigate".
platform::Result<> FakeWindow::record(std::string entry, const std::string& operation) {
    std::scoped_lock lock(m_mutex);
    m_requests.push_back(std::move(entry));
    // A match does not take the name off the list, so the operation keeps failing on later calls
    // too.
    if (std::ranges::find(m_failing, operation) != m_failing.end())
        return std::unexpected(platform::Error{operation + " failed"});
    return {};
}

platform::Result<> FakeWindow::show() { return record("show", "show"); }
platform::Result<> FakeWindow::set_focus() { return record("set_focus", "set_focus"); }
platform::Result<> FakeWindow::unminimize() { return record("unminimize", "unminimize"); }

// Does not consult the names given to fail(); to make this fail, pass an error to set_focused().
platform::Result<bool> FakeWindow::is_focused() const {
    std::scoped_lock lock(m_mutex);
    m_requests.emplace_back("is_focused");
    return m_focused;
}

// Leaves no entry in requests(): FakeApp::start() reads the URL for each command, and those reads
// would mix with the requests a test checks.
platform::Result<url::Url> FakeWindow::current_url() const {
    std::scoped_lock lock(m_mutex);
    return m_url;
}

// Only notes the request. current_url() keeps giving the old page until the test calls
// set_current_url().
platform::Result<> FakeWindow::navigate(const url::Url& to) {
    return record("navigate " + to.href(), "navigate");
}

platform::Result<> FakeWindow::eval(std::string_view script) {
    return record("eval " + std::string(script), "eval");
}

std::vector<std::string> FakeWindow::requests() const {
    std::scoped_lock lock(m_mutex);
    return m_requests;
}

std::vector<std::string> FakeWindow::scripts() const {
    std::vector<std::string> out;
    // The prefix must stay the one eval() writes: "eval f()" gives "f()" after its five characters
    // are cut. The loop runs over the copy from requests(), so the mutex is not held here.
    for (const auto& r : requests())
        if (r.starts_with("eval ")) out.push_back(r.substr(5));
    return out;
}

void FakeWindow::clear_requests() {
    std::scoped_lock lock(m_mutex);
    m_requests.clear();
}

void FakeWindow::set_focused(platform::Result<bool> answer) {
    std::scoped_lock lock(m_mutex);
    m_focused = std::move(answer);
}

void FakeWindow::set_current_url(platform::Result<url::Url> answer) {
    std::scoped_lock lock(m_mutex);
    m_url = std::move(answer);
}

void FakeWindow::set_current_url(std::string_view href) { set_current_url(parse_or_die(href)); }

// Takes the bare operation name, such as "eval", not a whole entry of requests(). Naming one twice
// changes nothing.
void FakeWindow::fail(const std::string& operation) {
    std::scoped_lock lock(m_mutex);
    m_failing.push_back(operation);
}

// --- facilities ---------------------------------------------------------------------------

void FakeDeepLinks::on_open_url(std::function<void(std::string_view)> listener) {
    m_listeners.push_back(std::move(listener));
}

// An error set by the test wins over the link. An empty optional is a success that carries no
// link.
platform::Result<std::optional<std::vector<url::Url>>> FakeDeepLinks::current() const {
    if (current_error) return std::unexpected(*current_error);
    return current_link;
}

void FakeDeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
    // Noted before the callback, which therefore finds its own call already in cli_calls.
    cli_calls.push_back(args);
    if (on_cli_arguments) on_cli_arguments(args);
}

void FakeDeepLinks::fire(std::string_view payload) {
    for (auto& listener : m_listeners) listener(payload);
}

platform::Result<> FakeOpener::open_url(std::string_view url) {
    // A refused URL is kept as well, so `opened` lists attempts rather than successes.
    opened.emplace_back(url);
    if (fails) return std::unexpected(platform::Error{"no handler"});
    return {};
}

// The toast is noted first, then on_show runs, then the answer is given. With `hold` set the
// answer waits for answer(), and `fails` has no say in it. Both callbacks run after the lock is
// released, because they may call back into this object, for instance on_show calling answer().
void FakeNotifications::show(const platform::Toast& toast, platform::ToastShown done) {
    bool refused = false;
    {
        std::scoped_lock lock(m_mutex);
        shown.push_back(toast);
        refused = fails;
        if (hold) {
            m_held.push_back(std::move(done));
            // A moved-from callable may still test as set, so it is cleared by hand; otherwise the
            // check below could answer a held toast a second time.
            done = nullptr;
        }
    }
    if (on_show) on_show(toast);
    if (!done) return;
    if (refused) return done(std::unexpected(platform::Error{"no notification server"}));
    done({});
}

// Answers the held toast that has waited longest; false when none is held. The callback leaves the
// list under the lock but runs outside it, since it may show another toast, which locks the same
// mutex.
bool FakeNotifications::answer(platform::Result<> outcome) {
    platform::ToastShown done;
    {
        std::scoped_lock lock(m_mutex);
        if (m_held.empty()) return false;
        done = std::move(m_held.front());
        m_held.erase(m_held.begin());
    }
    done(std::move(outcome));
    return true;
}

std::size_t FakeNotifications::unanswered() const {
    std::scoped_lock lock(m_mutex);
    return m_held.size();
}

void FakeNotifications::on_action(std::function<void(const platform::ToastAction&)> listener) {
    std::scoped_lock lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

// Works on a copy of the listeners so that one of them may call on_action() without blocking on
// the mutex. A listener added that way is first called by the next fire().
void FakeNotifications::fire(const platform::ToastAction& action) {
    std::vector<std::function<void(const platform::ToastAction&)>> listeners;
    {
        std::scoped_lock lock(m_mutex);
        listeners = m_listeners;
    }
    for (auto& listener : listeners) listener(action);
}

platform::Result<> FakeUpdater::install(const platform::InstallRequest& request) {
    // A refused install is not noted, unlike a refused opened URL or a refused toast.
    if (fails) return std::unexpected(platform::Error{"the installer could not be started"});
    // Payload and version become strings of the entry's own, so they can be read after the request
    // is gone.
    installed.push_back({request.kind, std::string(request.payload), std::string(request.version),
                         request.allow_downgrades});
    return {};
}

// --- FakeApp ------------------------------------------------------------------------------

class FakeApp::FakeWebView final : public platform::WebView {
public:
    explicit FakeWebView(FakeApp& app) : m_app(app) {}
    platform::Result<std::shared_ptr<platform::Window>> create_window(platform::WebViewWindowRequest request) override {
        // A refused window leaves neither a request nor a window behind.
        if (m_app.fail_window_creation) return std::unexpected(platform::Error{"window creation refused"});
        // The config is copied into the window before the request is moved away below; the other
        // order would read a moved-from request.
        auto w = std::make_shared<FakeWindow>(request.config);
        m_app.m_requests.push_back(std::move(request));
        m_app.m_windows.push_back(w);
        return w;
    }

private:
    // A plain reference, so the app must outlive the web view it opened.
    FakeApp& m_app;
};

// start() runs in the body, when m_record is already set, because hooks such as
// take_instance_lock() read it.
FakeApp::FakeApp(platform::Context context, std::shared_ptr<FakeRecord> record, platform::Registrations registrations)
    : ApplicationCore(std::move(context), std::move(registrations)), m_record(std::move(record)) {
    // Nothing here can fail; the class is final, so its own hooks are the ones called.
    (void)ApplicationCore::start();
}

// Without a live record the app counts as the primary copy.
platform::Result<platform::LockOutcome> FakeApp::take_instance_lock() {
    auto record = m_record.lock();
    return record && record->another_copy_running ? platform::LockOutcome::Forwarded : platform::LockOutcome::Primary;
}

platform::Result<std::unique_ptr<platform::WebView>> FakeApp::open_primary() {
    if (auto record = m_record.lock()) ++record->web_views_opened;
    return std::make_unique<FakeWebView>(*this);
}

// The raw pointer kept here does not own the object. It is good only while the returned
// shared_ptr, or a copy of it, lives; the other three make_ hooks follow the same pattern.
std::shared_ptr<platform::Notifications> FakeApp::make_notifications() {
    auto made = std::make_shared<FakeNotifications>();
    m_notifications = made.get();
    return made;
}

std::shared_ptr<platform::DeepLinks> FakeApp::make_deep_links() {
    auto made = std::make_shared<FakeDeepLinks>();
    m_deep_links = made.get();
    return made;
}

std::shared_ptr<platform::Opener> FakeApp::make_opener() {
    auto made = std::make_shared<FakeOpener>();
    m_opener = made.get();
    return made;
}

platform::Result<std::shared_ptr<platform::Updater>> FakeApp::make_updater() {
    auto made = std::make_shared<FakeUpdater>();
    m_updater = made.get();
    return made;
}

// The test's callback is the whole loop: the loop ends when it returns, or at once when none is
// set. Queued jobs are not run here, so the callback calls drain_jobs() if it needs them.
void FakeApp::run_loop() {
    if (while_running) while_running(*this);
}

// Null when no window has that label.
std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const {
    return std::dynamic_pointer_cast<FakeWindow>(get_window(label));
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::windows() const { return m_windows; }

void FakeApp::exit(int status) { request_exit(status); }

platform::Result<> FakeApp::register_updater(std::string pubkey) {
    if (fail_updater_registration) return std::unexpected(platform::Error{"bad public key"});
    auto registered = ApplicationCore::register_updater(pubkey);
    // The key is kept only after the base class accepted it. It was passed on without a move, so
    // it is still whole here.
    if (registered) m_updater_pubkey = std::move(pubkey);
    return registered;
}

// Tasks have a list of their own that drain_jobs() does not touch. The test fetches them with
// take_tasks() and calls them with a stop token it chooses.
void FakeApp::spawn(std::function<void(std::stop_token)> task) {
    std::scoped_lock lock(m_jobs_mutex);
    m_tasks.push_back(std::move(task));
}

std::vector<std::function<void(std::stop_token)>> FakeApp::take_tasks() {
    std::scoped_lock lock(m_jobs_mutex);
    // Empties the list, so a second call returns only the tasks spawned since.
    return std::exchange(m_tasks, {});
}

void FakeApp::spawn_blocking(std::function<void()> job) {
    std::scoped_lock lock(m_jobs_mutex);
    m_jobs.push_back(std::move(job));
}

// Shares the queue of spawn_blocking(), so both kinds of job run in the order they were queued, on
// the thread that calls drain_jobs().
void FakeApp::run_on_main_thread(std::function<void()> job) { spawn_blocking(std::move(job)); }

// Runs jobs until none is left, including those queued by other jobs. If A queues B, the first
// round takes A, the second B, and the third finds nothing and returns. A job that queues itself
// again every time would keep this from returning.
void FakeApp::drain_jobs() {
    for (;;) {
        std::vector<std::function<void()>> jobs;
        {
            std::scoped_lock lock(m_jobs_mutex);
            // Taking the whole batch under the lock and running it outside lets a job queue more
            // work without blocking on the mutex.
            jobs.swap(m_jobs);
        }
        if (jobs.empty()) return;
        for (auto& job : jobs) job();
    }
}

// Wraps the caller's handler so that events are logged on their way to it. An event type not named
// below reaches the handler without a log entry.
int FakeApp::run(platform::RunEventHandler on_event) {
    return ApplicationCore::run([this, on_event = std::move(on_event)](platform::AppHandle& app,
                                                                       const platform::RunEvent& event) {
        if (auto record = m_record.lock()) std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, platform::Ready>) record->run_events.emplace_back("ready");
                if constexpr (std::is_same_v<E, platform::WindowEvent>)
                    record->run_events.push_back("window " + e.label);
                if constexpr (std::is_same_v<E, platform::ExitRequested>)
                    record->run_events.emplace_back("exit_requested");
                if constexpr (std::is_same_v<E, platform::Exit>) record->run_events.emplace_back("exit");
            },
            event);
        // Called after the logging, so the handler finds its own event at the end of run_events.
        // It is called even when the record is gone.
        if (on_event) on_event(app, event);
    });
}

void FakeApp::fire_second_instance(std::vector<std::string> args, std::string cwd) {
    if (registrations().on_second_instance) registrations().on_second_instance(*this, std::move(args), std::move(cwd));
}

bool FakeApp::fire_exit_request(std::optional<int> code) {
    request_exit(code);
    return ending();
}

void FakeApp::fire_window_event(const std::string& label, platform::WindowEvent::Kind kind) {
    window_event(label, kind);
}

void FakeApp::fire_window_gone(const std::string& label) {
    // The window leaves the list before the core hears of it, so code run by window_destroyed() no
    // longer finds it in windows(). A test that holds the window can still read its requests.
    std::erase_if(m_windows, [&](const auto& w) { return w->label() == label; });
    window_destroyed(label);
}

namespace {

// Records the answer of one request. The fake is the bridge's main thread wherever an answer
// is given, so a deferred answer is recorded at once.
class RecordingSink final : public platform::BridgeReplySink {
public:
    explicit RecordingSink(std::shared_ptr<PendingCommand::Answers> answers) : m_answers(std::move(answers)) {}
    // A later answer does not clear an earlier one of the other kind: a resolve followed by a
    // reject leaves both fields set and a count of 2. A rejection must carry a JSON string, as
    // get<std::string>() throws on any other type.
    void deliver(platform::BridgeOutcome outcome, const nlohmann::json& value) override {
        std::scoped_lock lock(m_answers->mutex);
        ++m_answers->count;
        switch (outcome) {
            case platform::BridgeOutcome::Resolved:
                m_answers->outcome.resolved = value;
                break;
            case platform::BridgeOutcome::Rejected:
                m_answers->outcome.rejected = value.get<std::string>();
                break;
        }
    }

private:
    // Shared with the PendingCommand, which can thus read the answer after the sink is destroyed.
    std::shared_ptr<PendingCommand::Answers> m_answers;
};

}  // namespace

CommandOutcome PendingCommand::outcome() const {
    std::scoped_lock lock(m_answers->mutex);
    return m_answers->outcome;
}

int PendingCommand::answers() const {
    std::scoped_lock lock(m_answers->mutex);
    return m_answers->count;
}

// Sends one command from the page of the labelled window and returns without requiring an answer.
// When the handler defers its work, run drain_jobs() or the taken tasks, then look at the result.
PendingCommand FakeApp::start(const std::string& command, platform::CommandPayload payload,
                              const std::string& label) {
    auto answers = std::make_shared<PendingCommand::Answers>();
    PendingCommand pending(answers);
    auto w = window(label);
    if (!w) {
        answers->outcome.rejected = "no window " + label;
        // Counted as one answer, so invoke() returns this rejection instead of aborting.
        answers->count = 1;
        return pending;
    }
    // The committed page is also the sender: the fake has no page of its own to send.
    const auto page = w->current_url();
    // When the window's URL is an error, the command goes out with no committed page and an empty
    // sender URL.
    const std::optional<url::Url> committed = page ? std::optional<url::Url>(*page) : std::nullopt;
    platform::answer_bridge_command(
        platform::BridgeCommand{command, std::move(payload), page ? page->href() : std::string(), w},
        platform::BridgeAdmission{label, committed}, context().authority.get(), command_handler, *this,
        std::make_unique<RecordingSink>(answers), [](std::function<void()> job) { job(); });
    return pending;
}

// For commands answered before start() returns. Zero answers, as from a handler that only queued
// its work, abort the process just as two do; use start() for those.
CommandOutcome FakeApp::invoke(const std::string& command, platform::CommandPayload payload,
                               const std::string& label) {
    auto pending = start(command, std::move(payload), label);
    if (pending.answers() != 1) {
        std::cerr << "fake platform: command " << command << " answered " << pending.answers()
                  << " times\n";
        std::abort();
    }
    return pending.outcome();
}

// --- FakeBuilder --------------------------------------------------------------------------

namespace {

// Lets build() return the unique_ptr its interface asks for while the FakeApp itself stays under
// shared ownership.
class OwnedApp final : public platform::App {
public:
    explicit OwnedApp(std::shared_ptr<FakeApp> app) : m_app(std::move(app)) {}
    platform::AppHandle& handle() override { return *m_app; }
    int run(platform::RunEventHandler on_event) override { return m_app->run(std::move(on_event)); }

private:
    std::shared_ptr<FakeApp> m_app;
};

}  // namespace

// Like the overrides after it, notes the name and then passes the call on, so `registrations`
// shows the order of the calls and any repeats.
platform::Builder& FakeBuilder::instance_lock(platform::SecondInstanceHandler on_second_instance) {
    m_record->registrations.emplace_back("instance_lock");
    return RecordingBuilder::instance_lock(std::move(on_second_instance));
}

platform::Builder& FakeBuilder::notifications() {
    m_record->registrations.emplace_back("notifications");
    return RecordingBuilder::notifications();
}

platform::Builder& FakeBuilder::deep_links() {
    m_record->registrations.emplace_back("deep_links");
    return RecordingBuilder::deep_links();
}

platform::Builder& FakeBuilder::opener(platform::LinkInterception interception) {
    m_record->registrations.emplace_back("opener");
    m_record->link_interception = interception;
    return RecordingBuilder::opener(interception);
}

platform::Builder& FakeBuilder::invoke_handler(platform::CommandHandler handler) {
    m_record->registrations.emplace_back("invoke_handler");
    return RecordingBuilder::invoke_handler(std::move(handler));
}

platform::Builder& FakeBuilder::setup(platform::SetupHandler handler) {
    m_record->registrations.emplace_back("setup");
    return RecordingBuilder::setup(std::move(handler));
}

void FakeBuilder::place_state(std::type_index type, std::shared_ptr<void> value) {
    // type.name() depends on the compiler: for int, GCC gives "i" and so "state i". Compare with
    // typeid(T).name(), not with a spelled-out type name.
    m_record->registrations.push_back(std::string("state ") + type.name());
    RecordingBuilder::place_state(type, std::move(value));
}

platform::Result<std::unique_ptr<platform::App>> FakeBuilder::build(platform::Context context) {
    m_record->registrations.emplace_back("build");
    // The attempt is noted already, but the registrations stay untaken on this path.
    if (build_error) return std::unexpected(*build_error);
    auto registrations = take_registrations();
    // Copied out first, because the next step moves the registrations into the app and start()
    // needs the handler as a member of its own.
    auto command_handler = registrations.command_handler;
    auto app = std::make_shared<FakeApp>(std::move(context), m_record, std::move(registrations));
    app->command_handler = std::move(command_handler);
    // Moved out of the builder, so the callback serves one build only.
    app->while_running = std::move(while_running);
    // Must come before the return, which moves `app` away and leaves it null.
    m_record->app = app;
    return std::make_unique<OwnedApp>(std::move(app));
}

}  // namespace quorvane::fakes

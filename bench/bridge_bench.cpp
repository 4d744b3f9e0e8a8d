// The native half of one page command, without the web engine: the posted text through
// answer_bridge_message (envelope, key, sender, access policy) to the real dispatcher and
// read_native_oauth_callback, and the reply text. Compared: the access decision and the sender
// check made for every request, and kept per committed document as the shell does.
// Run under `valgrind --tool=callgrind` for instruction counts (bench/README.md).

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "fakes/fake_platform.hpp"
#include "oauth/callbacks.hpp"
#include "platform/gtk/bridge.hpp"
#include "rules/config.hpp"
#include "rules/main_window.hpp"

namespace {

using namespace quorvane;
using platform::gtk::BridgeCall;
using platform::gtk::BridgeReply;
using platform::DocumentDecisions;

constexpr std::string_view k_key = "0123456789abcdef0123456789abcdef";

class DroppedReply final : public BridgeReply {
public:
    void send(std::string text) override { benchmark::DoNotOptimize(text); }
};

struct Fixture {
    Fixture()
        : context(*config::build_context()),
          app(context, std::make_shared<fakes::FakeRecord>()),
          dashboard(dashboard_url_or_die()) {
        platform::WindowConfig config;
        config.label = "main";
        window = std::make_shared<fakes::FakeWindow>(config);
        window->set_current_url(dashboard.href());
        (void)app.manage(std::make_shared<oauth::PendingDeepLinks>());
        // As the private world writes it: key, href, command, args.
        text = R"({"key":")" + std::string(k_key) + R"(","href":)" + nlohmann::json(dashboard.href()).dump() +
               R"(,"command":"read_native_oauth_callback","args":{"state":"bench_state_0000000000"}})";
    }
    platform::Context context;
    fakes::FakeApp app;
    url::Url dashboard;
    std::shared_ptr<fakes::FakeWindow> window;
    std::string text;
};

void run(benchmark::State& state, bool keep_decisions) {
    Fixture f;
    const std::string label = "main";
    const std::optional<url::Url> committed = f.dashboard;
    DocumentDecisions decisions;
    platform::CommandHandler handler = dispatch;
    struct Answered final : BridgeReply {
        explicit Answered(bool& ok) : m_ok(ok) {}
        void send(std::string text) override { m_ok = text.starts_with("[0,"); }
        bool& m_ok;
    };
    bool ok = false;
    platform::gtk::answer_bridge_message(f.text, k_key, BridgeCall{label, committed, f.window, 1, nullptr},
                                         f.context.authority.get(), handler, f.app, std::make_unique<Answered>(ok));
    if (!ok) state.SkipWithError("the request was not answered with a result");
    for (auto _ : state) {
        const BridgeCall call{label, committed, f.window, 1, keep_decisions ? &decisions : nullptr};
        // The web view hands each request's reply over as its own object, as here.
        platform::gtk::answer_bridge_message(f.text, k_key, call, f.context.authority.get(), handler, f.app,
                                             std::make_unique<DroppedReply>());
    }
}

void BM_BridgeCall_DecidedPerRequest(benchmark::State& state) { run(state, false); }
void BM_BridgeCall_KeptPerDocument(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_BridgeCall_DecidedPerRequest);
BENCHMARK(BM_BridgeCall_KeptPerDocument);

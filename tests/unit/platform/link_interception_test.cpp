// The link-interception page script, run by node against a stand-in for the DOM
// (link_interception_harness.js): which clicks it takes, and what it hands the bridge.

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/opener.hpp"
#include "test_bus.hpp"

namespace quorvane::platform::gtk {
namespace {

struct ClickCase {
    const char* name;
    const char* scenario;               // the harness's case JSON
    bool prevented;                     // the click's default action ends up cancelled
    std::optional<std::string> opened;  // the url handed to the opener command
};

const std::vector<ClickCase> k_cases = {
    {"target _blank", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"bridge":true})j",
     true, "https://example.com/x"},
    {"a plain click", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"bridge":true})j",
     false, std::nullopt},
    {"Ctrl held", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"event":{"ctrlKey":true},"bridge":true})j",
     true, "https://example.com/x"},
    {"Shift held", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"event":{"shiftKey":true},"bridge":true})j",
     true, "https://example.com/x"},
    {"Meta with Ctrl", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"event":{"ctrlKey":true,"metaKey":true},"bridge":true})j",
     false, std::nullopt},
    {"Alt with target _blank", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"event":{"altKey":true},"bridge":true})j",
     false, std::nullopt},
    {"the middle button", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"event":{"button":1},"bridge":true})j",
     false, std::nullopt},
    {"already cancelled by the page", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"event":{"defaultPrevented":true},"bridge":true})j",
     true, std::nullopt},
    {"another target", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_top"}}],"bridge":true})j",
     false, std::nullopt},
    {"target from base", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"bases":[{"target":"_blank"}],"bridge":true})j",
     true, "https://example.com/x"},
    {"own target before base", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_self"}}],"bases":[{"target":"_blank"}],"bridge":true})j",
     false, std::nullopt},
    {"the first base that has a target", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"bases":[{"href":"/"},{"target":"_blank"}],"bridge":true})j",
     true, "https://example.com/x"},
    {"the first base with a target is not _blank", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x"}}],"bases":[{"target":"_self"},{"target":"_blank"}],"bridge":true})j",
     false, std::nullopt},
    {"http", R"j({"path":[{"tag":"a","attrs":{"href":"http://example.com/","target":"_blank"}}],"bridge":true})j",
     true, "http://example.com/"},
    {"mailto", R"j({"path":[{"tag":"a","attrs":{"href":"mailto:someone@example.com"}}],"event":{"ctrlKey":true},"bridge":true})j",
     true, "mailto:someone@example.com"},
    {"tel", R"j({"path":[{"tag":"a","attrs":{"href":"tel:+15551234","target":"_blank"}}],"bridge":true})j",
     true, "tel:+15551234"},
    {"javascript", R"j({"path":[{"tag":"a","attrs":{"href":"javascript:alert(1)","target":"_blank"}}],"bridge":true})j",
     false, std::nullopt},
    {"file", R"j({"path":[{"tag":"a","attrs":{"href":"file:///etc/passwd"}}],"event":{"ctrlKey":true},"bridge":true})j",
     false, std::nullopt},
    {"ftp", R"j({"path":[{"tag":"a","attrs":{"href":"ftp://example.com/","target":"_blank"}}],"bridge":true})j",
     false, std::nullopt},
    {"a relative link resolves against the document", R"j({"path":[{"tag":"a","attrs":{"href":"/docs?x=1"}}],"baseURI":"https://quorvane.com/dashboard","event":{"shiftKey":true},"bridge":true})j",
     true, "https://quorvane.com/docs?x=1"},
    {"an unparseable href", R"j({"path":[{"tag":"a","attrs":{"href":"https://exa mple.com/","target":"_blank"}}],"bridge":true})j",
     false, std::nullopt},
    {"a link without href", R"j({"path":[{"tag":"a","attrs":{"target":"_blank"}}],"bridge":true})j",
     false, std::nullopt},
    {"inside a link", R"j({"path":[{"tag":"span"},{"tag":"img"},{"tag":"a","attrs":{"href":"https://example.com/in","target":"_blank"}},{"tag":"div"}],"bridge":true})j",
     true, "https://example.com/in"},
    {"the nearest link counts", R"j({"path":[{"tag":"a","attrs":{"target":"_blank"}},{"tag":"a","attrs":{"href":"https://example.com/out","target":"_blank"}}],"bridge":true})j",
     false, std::nullopt},
    {"no link", R"j({"path":[{"tag":"button"}],"event":{"ctrlKey":true},"bridge":true})j",
     false, std::nullopt},
    {"no bridge", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"bridge":false})j",
     true, std::nullopt},
    {"in a frame", R"j({"path":[{"tag":"a","attrs":{"href":"https://example.com/x","target":"_blank"}}],"bridge":true,"frame":true})j",
     false, std::nullopt},
};

TEST(LinkInterceptionScript, TakesNewWindowClicksOnWebLinksToTheOpenerCommand) {
    const std::string node = QUORVANE_NODE;
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const std::string script_path = testing::scratch_dir() + "/link_interception.js";
    std::ofstream(script_path) << link_interception_script();

    // One node run for all cases; each runs on a fresh page.
    nlohmann::json scenarios = nlohmann::json::array();
    for (const auto& c : k_cases) scenarios.push_back(nlohmann::json::parse(c.scenario));
    const std::string cases_text = scenarios.dump();
    const char* argv[] = {node.c_str(), QUORVANE_LINK_HARNESS, script_path.c_str(),
                          cases_text.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                                      nullptr, nullptr, &out, &err, &status, &error);
    const std::string output = out ? out : "";
    const std::string errors = err ? err : "";
    g_free(out);
    g_free(err);
    if (error) g_error_free(error);
    ASSERT_TRUE(ran);
    // A rejection left unhandled, or an exception in the script, ends node with a failure.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;
    const auto results = nlohmann::json::parse(output);
    ASSERT_EQ(results.size(), k_cases.size());

    for (std::size_t i = 0; i < k_cases.size(); ++i) {
        const auto& c = k_cases[i];
        const auto& result = results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result.at("prevented").get<bool>(), c.prevented);
        nlohmann::json expected_calls = nlohmann::json::array();
        if (c.opened) {
            expected_calls.push_back({std::string(k_open_url_command), {{"url", *c.opened}}});
        }
        EXPECT_EQ(result.at("calls"), expected_calls) << result.dump();
    }
}

}  // namespace
}  // namespace quorvane::platform::gtk

#include "platform/gtk/opener.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_bus.hpp"

namespace quorvane::platform::gtk {
namespace {

using testing::scratch_dir;
using testing::wait_until;

// A default handler for x-quorvane-test: URLs, registered the way a desktop registers a browser
// (a .desktop file under XDG_DATA_HOME chosen in mimeapps.list). It appends each argument it
// is given to a file, one per line.
class OpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = scratch_dir();
        s_record = dir + "/opened.txt";
        const std::string script = dir + "/record.sh";
        {
            std::ofstream out(script);
            // Written aside and moved in, so the record appears whole.
            out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << s_record << ".part' && mv '"
                << s_record << ".part' '" << s_record << "'\n";
        }
        chmod(script.c_str(), 0755);
        {
            std::ofstream out(dir + "/data/applications/quorvane-test-recorder.desktop");
            out << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
                << " %u\nMimeType=x-scheme-handler/x-quorvane-test;\nNoDisplay=true\n";
        }
        // A second handler that records the startup id it was started with.
        const std::string env_script = dir + "/record-env.sh";
        {
            std::ofstream env_out(env_script);
            env_out << "#!/bin/sh\nprintf '%s\\n' \"$DESKTOP_STARTUP_ID\" \"${XDG_ACTIVATION_TOKEN-unset}\" > '"
                    << s_record << ".env.part' && mv '"
                    << s_record << ".env.part' '" << s_record << ".env'\n";
        }
        chmod(env_script.c_str(), 0755);
        {
            std::ofstream entry(dir + "/data/applications/quorvane-test-env.desktop");
            entry << "[Desktop Entry]\nType=Application\nName=Env\nExec=" << env_script
                  << " %u\nMimeType=x-scheme-handler/x-quorvane-env;\nNoDisplay=true\nStartupNotify=true\n";
        }
        std::ofstream out(dir + "/config/mimeapps.list");
        out << "[Default Applications]\n"
               "x-scheme-handler/x-quorvane-test=quorvane-test-recorder.desktop\n"
               "x-scheme-handler/x-quorvane-env=quorvane-test-env.desktop\n";
    }

    void SetUp() override { std::filesystem::remove(s_record); }

    static std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::ifstream in(s_record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static inline std::string s_record;
};

TEST_F(OpenerTest, HandsTheParsedUrlToTheDefaultHandler) {
    struct Case {
        const char* input;
        const char* handed_over;
    };
    const std::vector<Case> cases = {
        {"x-quorvane-test://host/path?q=1#f", "x-quorvane-test://host/path?q=1#f"},
        // The serialisation goes over, not the raw text: trimmed, spaces percent-encoded.
        {"  x-quorvane-test://host/a b?c d  ", "x-quorvane-test://host/a%20b?c%20d"},
        {"X-QUORVANE-TEST:opaque", "x-quorvane-test:opaque"},
        // Shell syntax is nothing special: it arrives as one argument, as written.
        {"x-quorvane-test://host/;$(touch%20x)`id`", "x-quorvane-test://host/;$(touch%20x)%60id%60"},
    };
    GioOpener opener;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::filesystem::remove(s_record);
        const auto opened = opener.open_url(c.input);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        ASSERT_TRUE(wait_until([] { return !recorded().empty(); })) << "the handler never ran";
        EXPECT_EQ(recorded(), std::vector<std::string>{c.handed_over});
    }
}

// A display's launch context as GDK's behaves for the tests: one startup id per request.
struct TestDisplayContext {
    GAppLaunchContext parent;
};
struct TestDisplayContextClass {
    GAppLaunchContextClass parent_class;
};
int g_ids_requested = 0;
char* test_display_startup_id(GAppLaunchContext*, GAppInfo*, GList*) {
    return g_strdup_printf("test-token-%d", ++g_ids_requested);
}
void test_display_context_class_init(gpointer klass, gpointer) {
    static_cast<GAppLaunchContextClass*>(klass)->get_startup_notify_id = test_display_startup_id;
}
GType test_display_context_get_type() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_APP_LAUNCH_CONTEXT, "QuorvaneTestDisplayContext", sizeof(TestDisplayContextClass),
        test_display_context_class_init, sizeof(TestDisplayContext), nullptr, GTypeFlags{});
    return type;
}

std::vector<std::string> recorded_environment(const std::string& env_record) {
    std::vector<std::string> lines;
    if (!wait_until([&] { return std::filesystem::exists(env_record); })) return lines;
    std::ifstream in(env_record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(OpenerTest, StartsTheHandlerWithTheDisplaysLaunchContext) {
    // The display's environment goes to the handler, and its startup id (GDK's context asks
    // the compositor for an xdg-activation token on Wayland) goes as both DESKTOP_STARTUP_ID
    // and XDG_ACTIVATION_TOKEN, asked for once. The x-quorvane-env: handler writes both down.
    const std::string env_record = s_record + ".env";
    struct Case {
        const char* name;
        bool gives_ids;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a context that gives startup ids", true, {"test-token-1", "test-token-1"}},
        {"a context without ids but with an environment", false, {"from-the-display", "unset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(env_record);
        g_ids_requested = 0;
        int contexts = 0;
        GioOpener opener([&]() -> GAppLaunchContext* {
            ++contexts;
            GAppLaunchContext* context = c.gives_ids
                                             ? G_APP_LAUNCH_CONTEXT(g_object_new(test_display_context_get_type(), nullptr))
                                             : g_app_launch_context_new();
            if (!c.gives_ids) g_app_launch_context_setenv(context, "DESKTOP_STARTUP_ID", "from-the-display");
            g_app_launch_context_unsetenv(context, "XDG_ACTIVATION_TOKEN");
            return context;
        });
        const auto opened = opener.open_url("x-quorvane-env://host/");
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_EQ(contexts, 1);
        EXPECT_EQ(recorded_environment(env_record), c.expected);
        EXPECT_EQ(g_ids_requested, c.gives_ids ? 1 : 0);
    }
}

TEST_F(OpenerTest, ReportsWhatCannotBeOpened) {
    const std::vector<const char*> cases = {
        "x-quorvane-unhandled://host/",  // no handler for the scheme
        "not a url",                     // no URL at all
        "",
        "/relative/path",
    };
    GioOpener opener;
    for (const char* input : cases) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(opener.open_url(input).has_value());
    }
    EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace quorvane::platform::gtk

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
            env_out << "#!/bin/sh\nprintf '%s\\n' \"$DESKTOP_STARTUP_ID\" > '" << s_record << ".env.part' && mv '"
                    << s_record << ".env.part' '" << s_record << ".env'\n";
        }
        chmod(env_script.c_str(), 0755);
        {
            std::ofstream entry(dir + "/data/applications/quorvane-test-env.desktop");
            entry << "[Desktop Entry]\nType=Application\nName=Env\nExec=" << env_script
                  << " %u\nMimeType=x-scheme-handler/x-quorvane-env;\nNoDisplay=true\n";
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

TEST_F(OpenerTest, StartsTheHandlerWithTheDisplaysLaunchContext) {
    // The GTK module's context adds DESKTOP_STARTUP_ID (or XDG_ACTIVATION_TOKEN); a plain GIO
    // context that sets one stands in for it here. The x-quorvane-env: handler writes it down.
    const std::string env_record = s_record + ".env";
    std::filesystem::remove(env_record);
    int contexts = 0;
    GioOpener opener([&]() -> GAppLaunchContext* {
        ++contexts;
        GAppLaunchContext* context = g_app_launch_context_new();
        g_app_launch_context_setenv(context, "DESKTOP_STARTUP_ID", "test-launch-1");
        return context;
    });
    const auto opened = opener.open_url("x-quorvane-env://host/");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(contexts, 1);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(env_record); })) << "the handler never ran";
    std::ifstream in(env_record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "test-launch-1");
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

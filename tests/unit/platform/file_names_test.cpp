/*
 * Checks plain_file_name against a table of suggestions. Only the part after the last slash or
 * backslash survives, without control characters or blanks and dots at its ends, so
 * "../../.bashrc" gives "bashrc"; when nothing remains, as for "dir/", the result is "download".
 */
#include "platform/file_names.hpp"

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

TEST(PlainFileName, KeepsOneFileNameOfTheSuggestion) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\autorun.inf", "autorun.inf"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {" . hidden ", "hidden"},
        {"name.", "name"},
        {"Zpráva č. 1.pdf", "Zpráva č. 1.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(plain_file_name(c.suggested), c.name);
    }
}

}  // namespace
}  // namespace quorvane::platform

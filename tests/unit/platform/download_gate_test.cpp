// When a download may ask where to save it: the one rule both backends' windows follow, fed
// with each one's measure of the user's input.

#include "platform/download_gate.hpp"

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

TEST(DownloadGate, OnlyInFrontOneAtATimeAndEachAfterAnInputOfItsOwn) {
    // Inputs before the window opened (mark 50) do not count.
    DownloadGate gate(50);
    EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, 50));
    EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, std::nullopt));  // the system does not say
    EXPECT_FALSE(gate.may_ask(WindowInFront::No, 60));
    EXPECT_TRUE(gate.may_ask(WindowInFront::Yes, 60));
    EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, 70));  // a second download while the dialog is open
    gate.answered();
    // The input the last download acted on does not open a second dialog, nor does an older one.
    EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, 60));
    EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, 59));
    EXPECT_TRUE(gate.may_ask(WindowInFront::Yes, 61));
    gate.answered();

    // The system's input clock wraps after 49.7 days: a mark past the wrap is later.
    DownloadGate wrapping(0xFFFFFFF0u);
    EXPECT_TRUE(wrapping.may_ask(WindowInFront::Yes, 0x10u));
    wrapping.answered();
    EXPECT_FALSE(wrapping.may_ask(WindowInFront::Yes, 0xFFFFFFF8u));

    // Without a mark at the start, any input counts once.
    DownloadGate fresh;
    EXPECT_TRUE(fresh.may_ask(WindowInFront::Yes, 7));
    fresh.answered();
    EXPECT_FALSE(fresh.may_ask(WindowInFront::Yes, 7));
}

TEST(DownloadGate, ARefusedDownloadLeavesTheInputToTheNextOne) {
    // A window's count of input events, from none: the first input is mark 1.
    struct Case {
        const char* what;
        WindowInFront first_front;
        bool dialog_open;  // another download's dialog is open when the first one comes
    } cases[] = {
        {"the window behind another", WindowInFront::No, false},
        {"another dialog open", WindowInFront::Yes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadGate gate(0);
        EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, std::nullopt));  // no input yet
        if (c.dialog_open) {
            ASSERT_TRUE(gate.may_ask(WindowInFront::Yes, 1));
            EXPECT_FALSE(gate.may_ask(c.first_front, 2));
            gate.answered();
        } else {
            EXPECT_FALSE(gate.may_ask(c.first_front, 2));
        }
        // The input the refused download came after is still the user's own for the next one,
        // once, and no later download acts on it again.
        EXPECT_TRUE(gate.may_ask(WindowInFront::Yes, 2));
        gate.answered();
        EXPECT_FALSE(gate.may_ask(WindowInFront::Yes, 2));
        EXPECT_TRUE(gate.may_ask(WindowInFront::Yes, 3));
    }
}

}  // namespace
}  // namespace quorvane::platform

/*
 * Tests the store that holds sign-in callback links by their state until they are read, and the
 * locked wrapper around it. Callbacks keeps a short queue in order of arrival, drops records by
 * age and by count, and can be narrowed to one state by a registered attempt. Tests of the store
 * use a ManualClock, so time passes only when a test advances it and age limits can be hit to the
 * millisecond. The final tests cover PendingDeepLinks, whose lock must be taken to reach a store
 * and which stays unusable after an exception escapes while it is held.
 */
#include "oauth/callbacks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/clock.hpp"

namespace quorvane::oauth {
namespace {

using namespace std::chrono_literals;

// 22-character states: "s" + letter + 20 x's, distinct per letter.
std::string state(char which) { return std::string("s") + which + std::string(20, 'x'); }

// The parse result is dereferenced unchecked, so the arguments have to form a valid link. Tests
// vary the code to tell apart two callbacks that share a state.
url::Url callback(const std::string& s, std::string_view code = "c") {
    return *url::Url::parse("com.quorvane.app://auth?state=" + s + "&code=" + std::string(code));
}

// Keeps the queue's order, so comparisons also check that older records come first.
std::vector<std::string> states_held(const Callbacks& callbacks) {
    std::vector<std::string> out;
    for (const auto& record : callbacks.queue()) out.push_back(record.state);
    return out;
}

TEST(Callbacks, ReadOfAStateNobodyHoldsIsNothing) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    EXPECT_EQ(callbacks.read(state('a')), std::nullopt);
    ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'))));
    EXPECT_EQ(callbacks.read(state('b')), std::nullopt);
}

TEST(Callbacks, ReadDoesNotConsume) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'))));
    const auto first = callbacks.read(state('a'));
    // 60 s is well inside the 120 s lifetime, so a missing record at the second read could only
    // mean that the first one had consumed it.
    clock.advance(60s);
    EXPECT_EQ(first, callback(state('a')).href());
    EXPECT_EQ(callbacks.read(state('a')), first);
}

// The limit is exclusive: a record is still there at 119,999 ms and gone at 120,000 ms. Reading
// and adding both prune, so each is tried on a store and clock of its own.
TEST(Callbacks, RecordLivesUnder120Seconds) {
    struct Case {
        std::chrono::milliseconds age;
        bool still_there;
    };
    const Case cases[] = {{0ms, true}, {119s, true}, {119'999ms, true}, {120s, false}, {300s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "age " << c.age.count() << " ms");
        // Seen by read...
        {
            support::ManualClock clock;
            Callbacks callbacks(clock);
            ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'))));
            clock.advance(c.age);
            EXPECT_EQ(callbacks.read(state('a')).has_value(), c.still_there);
            // Checked after the read, because looking at the queue does not prune. An expired
            // record leaves it only through an operation that does.
            EXPECT_EQ(callbacks.queue().size(), c.still_there ? 1U : 0U);
        }
        // ...and by add, which prunes first: an expired record no longer blocks its state.
        {
            support::ManualClock clock;
            Callbacks callbacks(clock);
            ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'), "first")));
            clock.advance(c.age);
            // While the first record lives, the state counts as a duplicate and add returns false.
            // Once it has expired, the second callback is stored, and its age counts from that
            // moment, so the read below finds it.
            EXPECT_EQ(callbacks.add(state('a'), callback(state('a'), "second")), !c.still_there);
            EXPECT_EQ(callbacks.read(state('a')),
                      callback(state('a'), c.still_there ? "first" : "second").href());
        }
    }
}

// A repeated state is refused and the stored link stays as it was, so a later callback cannot
// replace an earlier one.
TEST(Callbacks, FirstCallbackOfAStateWins) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'), "first")));
    EXPECT_FALSE(callbacks.add(state('a'), callback(state('a'), "second")));
    EXPECT_EQ(callbacks.read(state('a')), callback(state('a'), "first").href());
    EXPECT_EQ(callbacks.queue().size(), 1U);
}

// The store holds eight records. The loop adds the states for 'a' to 'i', and adding the ninth
// succeeds by pushing out 'a'. Only 9 s pass in total, far below the 120 s lifetime, so the loss
// of 'a' comes from the count and not from age.
TEST(Callbacks, NinthCallbackEvictsTheOldest) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    std::vector<std::string> expected;
    for (char c = 'a'; c < 'a' + 9; ++c) {
        ASSERT_TRUE(callbacks.add(state(c), callback(state(c))));
        expected.push_back(state(c));
        clock.advance(1s);
    }
    expected.erase(expected.begin());
    EXPECT_EQ(states_held(callbacks), expected);
    EXPECT_EQ(callbacks.read(state('a')), std::nullopt);
    EXPECT_EQ(callbacks.read(state('i')), callback(state('i')).href());
}

// An attempt younger than 600 s lets in only its own state. From 600 s on it no longer restricts
// anything, and add clears it, even when the incoming state is the attempt's own, as in the 700 s
// case.
TEST(Callbacks, AttemptDecidesWhichStatesAreAccepted) {
    struct Case {
        const char* name;
        std::chrono::seconds attempt_age;
        char incoming;
        bool stored;
        bool attempt_left;
    };
    const Case cases[] = {
        {"fresh attempt, its own state", 0s, 'a', true, true},
        {"fresh attempt, another state", 0s, 'b', false, true},
        {"599 s old attempt, another state", 599s, 'b', false, true},
        {"600 s old attempt, another state: attempt cleared", 600s, 'b', true, false},
        {"old attempt, its own state", 700s, 'a', true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::ManualClock clock;
        Callbacks callbacks(clock);
        callbacks.register_attempt(state('a'));
        clock.advance(c.attempt_age);
        EXPECT_EQ(callbacks.add(state(c.incoming), callback(state(c.incoming))), c.stored);
        EXPECT_EQ(callbacks.attempt().has_value(), c.attempt_left);
        // A refused callback is not kept for later either: reading its state finds nothing.
        EXPECT_EQ(callbacks.read(state(c.incoming)).has_value(), c.stored);
    }
}

TEST(Callbacks, RegisterAttemptKeepsOnlyItsOwnState) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    // The second 'b' is refused as a duplicate, so the queue holds a, b and c. The results are
    // discarded because only the final contents matter.
    for (char c : {'a', 'b', 'c', 'b'}) (void)callbacks.add(state(c), callback(state(c)));
    // Discards the records of other states but keeps one that already matches, so a callback that
    // arrived before its attempt was registered is not lost.
    callbacks.register_attempt(state('b'));
    EXPECT_EQ(states_held(callbacks), std::vector{state('b')});
    ASSERT_TRUE(callbacks.attempt());
    EXPECT_EQ(callbacks.attempt()->state, state('b'));
    EXPECT_EQ(callbacks.attempt()->started_at, clock.now());
}

TEST(Callbacks, RegisterAttemptDoesNotPruneByAge) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'))));
    // Far past the 120 s lifetime, yet the record survives register_attempt, which filters by
    // state only.
    clock.advance(500s);
    callbacks.register_attempt(state('a'));
    EXPECT_EQ(callbacks.queue().size(), 1U);
    // The next operation that prunes removes it.
    EXPECT_EQ(callbacks.read(state('a')), std::nullopt);
}

TEST(Callbacks, SecondAttemptReplacesTheFirstAtOnce) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    callbacks.register_attempt(state('a'));
    clock.advance(10s);
    callbacks.register_attempt(state('b'));
    EXPECT_FALSE(callbacks.add(state('a'), callback(state('a'))));
    EXPECT_TRUE(callbacks.add(state('b'), callback(state('b'))));
    // The replacement's age counts from its own registration.
    clock.advance(595s);
    // The second attempt is now 595 s old, still under 600 s, so it refuses 'c'. Counted from the
    // first registration the age would be 605 s, and 'c' would be let in.
    EXPECT_FALSE(callbacks.add(state('c'), callback(state('c'))));
}

TEST(Callbacks, ReadIgnoresTheAttempt) {
    support::ManualClock clock;
    Callbacks callbacks(clock);
    ASSERT_TRUE(callbacks.add(state('a'), callback(state('a'))));
    ASSERT_TRUE(callbacks.add(state('b'), callback(state('b'))));
    // The store compares bytes: a state differing only in letter case is another state.
    std::string upper = state('a');
    // Index 1 is the letter that varies between states, so the two differ in a single byte.
    upper[1] = 'A';
    EXPECT_EQ(callbacks.read(upper), std::nullopt);
    EXPECT_EQ(callbacks.read(state('b')), callback(state('b')).href());
}

TEST(PendingDeepLinks, StartsEmptyAndBreaksForGoodOnAFaultInside) {
    support::ManualClock clock;
    PendingDeepLinks pending(clock);
    {
        // The inner scope releases the lock before it is taken again below. Leaving it normally
        // does not break the wrapper.
        auto held = pending.lock();
        ASSERT_TRUE(held);
        EXPECT_TRUE((*held)->queue().empty());
        EXPECT_FALSE((*held)->attempt());
        (*held)->register_attempt(state('a'));
    }
    // The exception unwinds through the held guard, and that is what marks the wrapper as broken.
    EXPECT_THROW(
        {
            auto held = pending.lock();
            ASSERT_TRUE(held);
            throw std::runtime_error("fault midway");
        },
        std::runtime_error);
    EXPECT_TRUE(pending.is_broken());
    // Tried twice to show that a refused lock does not reset the broken state.
    EXPECT_FALSE(pending.lock());
    EXPECT_FALSE(pending.lock());
}

TEST(PendingDeepLinks, UsesTheSteadyClockByDefault) {
    PendingDeepLinks pending;
    auto held = pending.lock();
    ASSERT_TRUE(held);
    // Taken before the attempt is registered, so a start time from the same steady clock cannot be
    // earlier. Equality is allowed because the clock may not have ticked in between.
    const auto before = std::chrono::steady_clock::now();
    (*held)->register_attempt(state('a'));
    ASSERT_TRUE((*held)->attempt());
    EXPECT_GE((*held)->attempt()->started_at, before);
}

}  // namespace
}  // namespace quorvane::oauth

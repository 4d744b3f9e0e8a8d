#include "support/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane::support {
namespace {

TEST(Guarded, LockGivesAccessToTheValue) {
    Guarded<std::vector<int>> guarded;
    {
        auto held = guarded.lock();
        ASSERT_TRUE(held);
        (*held)->push_back(7);
    }
    auto held = guarded.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ((**held), std::vector<int>{7});
}

TEST(Guarded, ExceptionEscapingWhileHeldBreaksItForGood) {
    Guarded<int> guarded(1);
    EXPECT_THROW(
        {
            auto held = guarded.lock();
            ASSERT_TRUE(held);
            **held = 2;
            throw std::runtime_error("fault midway");
        },
        std::runtime_error);
    EXPECT_TRUE(guarded.is_broken());
    EXPECT_FALSE(guarded.lock());
    EXPECT_FALSE(guarded.with([](int& v) { return v; }));
}

TEST(Guarded, ExceptionCaughtInsideTheHolderDoesNotBreakIt) {
    Guarded<int> guarded(1);
    {
        auto held = guarded.lock();
        ASSERT_TRUE(held);
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(guarded.is_broken());
}

TEST(Guarded, LockTakenDuringUnwindingOfAnOuterExceptionIsNotBlamed) {
    Guarded<int> guarded(1);
    struct TouchOnUnwind {
        Guarded<int>& g;
        ~TouchOnUnwind() {
            auto held = g.lock();
            if (held) **held = 3;
        }
    };
    try {
        TouchOnUnwind touch{guarded};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(guarded.is_broken());
}

TEST(Guarded, SerialisesConcurrentHolders) {
    Guarded<long> guarded(0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) (void)guarded.with([](long& v) { ++v; });
        });
    threads.clear();
    EXPECT_EQ(*guarded.with([](long& v) { return v; }), 8000);
}

}  // namespace
}  // namespace quorvane::support

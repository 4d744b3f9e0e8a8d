#include "support/thread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/process.hpp"
#include "common/thread_facts.hpp"

namespace quorvane::support {
namespace {

TEST(RunOnThread, RunsOnANamedThreadWithTheStackAsked) {
    std::optional<std::string> name;
    std::size_t stack = 0;
    auto done = run_on_thread("config-builder", 8u << 20, [&] {
        name = test_support::current_thread_name();
        stack = test_support::current_thread_stack_size();
    });
    ASSERT_TRUE(done);
    EXPECT_GE(stack, std::size_t{8} << 20);
    if (test_support::running_under_wine()) GTEST_SKIP() << "wine keeps thread descriptions but does not tell them";
    EXPECT_EQ(name, "config-builder");
}

TEST(RunOnThread, ReportsAnEscapedExceptionAsPanicked) {
    auto done = run_on_thread("t", 1u << 20, [] { throw std::runtime_error("boom"); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ThreadError::Kind::Panicked);
}

TEST(RunOnThread, ReportsAStackItCannotHave) {
    auto done = run_on_thread("t", test_support::k_impossible_stack_size, [] {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ThreadError::Kind::CouldNotCreate);
    EXPECT_FALSE(done.error().system_error.empty());
}

}  // namespace
}  // namespace quorvane::support

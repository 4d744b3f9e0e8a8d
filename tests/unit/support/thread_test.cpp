#include "support/thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvane::support {
namespace {

TEST(RunOnThread, RunsOnANamedThreadWithTheStackAsked) {
    std::string name;
    std::size_t stack = 0;
    auto done = run_on_thread("config-builder", 8u << 20, [&] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(name, "config-builder");
    EXPECT_GE(stack, std::size_t{8} << 20);
}

TEST(RunOnThread, ReportsAnEscapedExceptionAsPanicked) {
    auto done = run_on_thread("t", 1u << 20, [] { throw std::runtime_error("boom"); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ThreadError::Kind::Panicked);
}

TEST(RunOnThread, ReportsAStackItCannotHave) {
    auto done = run_on_thread("t", 1, [] {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ThreadError::Kind::CouldNotCreate);
    EXPECT_FALSE(done.error().system_error.empty());
}

}  // namespace
}  // namespace quorvane::support

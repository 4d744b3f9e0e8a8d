#include "support/thread.hpp"

#include <pthread.h>

#include <cstring>

namespace quorvane::support {

namespace {

struct Job {
    const std::function<void()>* fn;
    std::string name;
    bool panicked = false;
};

extern "C" void* thread_main(void* raw) noexcept {
    auto* job = static_cast<Job*>(raw);
    pthread_setname_np(pthread_self(), job->name.c_str());
    try {
        (*job->fn)();
    } catch (...) {
        job->panicked = true;
    }
    return nullptr;
}

}  // namespace

std::expected<void, ThreadError> run_on_thread(const std::string& name, std::size_t stack_size,
                                               const std::function<void()>& job_fn) {
    Job job{&job_fn, name.substr(0, 15)};
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return std::unexpected(ThreadError{ThreadError::Kind::CouldNotCreate, std::strerror(rc)});
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(ThreadError{ThreadError::Kind::CouldNotCreate, std::strerror(rc)});
    pthread_join(thread, nullptr);
    if (job.panicked) return std::unexpected(ThreadError{ThreadError::Kind::Panicked, {}});
    return {};
}

}  // namespace quorvane::support

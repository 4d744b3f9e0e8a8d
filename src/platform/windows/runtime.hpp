#pragma once
// The asynchronous runtime of the Windows backend: tasks on threads of their own, each asked to
// stop through its token and joined when the loop has ended, and a small pool of threads for
// blocking work, drained and joined then too. Plain C++ threads (Win32 threads underneath).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvane::platform::windows {

class Runtime {
public:
    explicit Runtime(std::size_t pool_threads = 4) : m_pool_threads(pool_threads) {}
    ~Runtime() { stop(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // False once stop() has begun: the task is not run.
    bool spawn(std::function<void(std::stop_token)> task);
    // Jobs queued before stop() still run; later ones are refused (false).
    bool spawn_blocking(std::function<void()> job);
    // Asks every task to stop, lets the pool finish its queue, and joins every thread.
    void stop();

private:
    void pool_thread();

    const std::size_t m_pool_threads;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::vector<std::jthread> m_tasks;     // guarded by m_mutex
    std::vector<std::jthread> m_pool;      // guarded by m_mutex
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    std::size_t m_idle = 0;                // guarded by m_mutex
    bool m_closed = false;                 // guarded by m_mutex
};

}  // namespace quorvane::platform::windows

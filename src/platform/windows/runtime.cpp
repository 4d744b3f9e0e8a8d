#include "platform/windows/runtime.hpp"

#include <iostream>
#include <utility>

namespace quorvane::platform::windows {

bool Runtime::spawn(std::function<void(std::stop_token)> task) {
    std::scoped_lock lock(m_mutex);
    if (m_closed) return false;
    m_tasks.emplace_back([task = std::move(task)](std::stop_token stop) noexcept {
        try {
            task(std::move(stop));
        } catch (...) {
            std::cerr << "[platform] a background task failed\n";
        }
    });
    return true;
}

bool Runtime::spawn_blocking(std::function<void()> job) {
    std::scoped_lock lock(m_mutex);
    if (m_closed) return false;
    m_jobs.push_back(std::move(job));
    // A thread more while the pool is below its size and none is free for the job.
    if (m_idle == 0 && m_pool.size() < m_pool_threads) m_pool.emplace_back([this] { pool_thread(); });
    m_queued.notify_one();
    return true;
}

void Runtime::pool_thread() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_queued.wait(lock, [this] { return !m_jobs.empty() || m_closed; });
        --m_idle;
        if (m_jobs.empty()) return;  // closed and drained
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            std::cerr << "[platform] a background job failed\n";
        }
        lock.lock();
    }
}

void Runtime::stop() {
    std::vector<std::jthread> tasks;
    std::vector<std::jthread> pool;
    {
        std::scoped_lock lock(m_mutex);
        m_closed = true;
        tasks.swap(m_tasks);
        pool.swap(m_pool);
    }
    m_queued.notify_all();
    for (auto& task : tasks) task.request_stop();
    tasks.clear();  // joins each
    pool.clear();
}

}  // namespace quorvane::platform::windows

#pragma once
// A value behind a mutex that remembers a failure inside it.
//
// When an exception escapes while a lock is held, the guard marks itself broken; every later
// lock() answers `std::unexpected(Broken{})` so the subsystem owning the value can report it
// as unavailable for the rest of the run instead of working on half-updated data.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace quorvane::support {

struct Broken {};

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            // An exception thrown after this lock was taken and still in flight now means the
            // holder failed midway: the value may be inconsistent.
            if (m_owner && std::uncaught_exceptions() > m_exceptions) m_owner->m_broken = true;
        }

        T* operator->() { return &m_owner->m_value; }
        T& operator*() { return m_owner->m_value; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}

        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Takes the lock. A broken guard still releases it at once and says so.
    [[nodiscard]] std::expected<Lock, Broken> lock() {
        Lock held(*this);
        if (m_broken) return std::unexpected(Broken{});
        return held;
    }

    [[nodiscard]] bool is_broken() {
        std::scoped_lock held(m_mutex);
        return m_broken;
    }

    // Runs `fn` with the lock held and marks the guard broken if it throws; for callers
    // that prefer a closure to a lock object.
    template <class Fn>
    [[nodiscard]] auto with(Fn&& fn) -> std::expected<decltype(fn(std::declval<T&>())), Broken> {
        auto held = lock();
        if (!held) return std::unexpected(Broken{});
        if constexpr (std::is_void_v<decltype(fn(std::declval<T&>()))>) {
            fn(**held);
            return {};
        } else {
            return fn(**held);
        }
    }

private:
    std::mutex m_mutex;
    bool m_broken = false;  // guarded by m_mutex
    T m_value;
};

}  // namespace quorvane::support

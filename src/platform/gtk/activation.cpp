#include "platform/gtk/activation.hpp"

#include <mutex>
#include <utility>

namespace quorvane::platform::gtk {
namespace {

struct TokenSlot {
    std::mutex mutex;
    std::optional<std::string> token;  // guarded by mutex
};

TokenSlot& slot() {
    static TokenSlot instance;
    return instance;
}

}  // namespace

void remember_activation_token(std::string token) {
    auto& s = slot();
    std::scoped_lock held(s.mutex);
    s.token = std::move(token);
}

std::optional<std::string> take_activation_token() {
    auto& s = slot();
    std::scoped_lock held(s.mutex);
    return std::exchange(s.token, std::nullopt);
}

}  // namespace quorvane::platform::gtk

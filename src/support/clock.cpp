#include "support/clock.hpp"

namespace quorvane::support {

const Clock& steady_clock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace quorvane::support

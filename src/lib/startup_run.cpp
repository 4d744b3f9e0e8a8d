// The program's way in, kept apart from run_with so that tests, which bring their own builder,
// link without a platform backend.
#include <cstdlib>

#include "lib/startup.hpp"

namespace quorvane {

void run() { std::exit(run_with(platform::default_builder())); }

}  // namespace quorvane

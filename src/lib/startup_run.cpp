// The program's way in, kept apart from run_with so that tests, which bring their own builder,
// link without a platform backend.
#include <cstdlib>
#include <memory>
#include <utility>

#include "lib/startup.hpp"

namespace quorvane {

int run_program(std::unique_ptr<platform::Builder> builder) { return run_with(std::move(builder)); }

void run() { std::exit(run_program(platform::default_builder())); }

}  // namespace quorvane

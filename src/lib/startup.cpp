#include "lib/startup.hpp"

#include <cstdlib>

namespace quorvane {

int run_with(std::unique_ptr<platform::Builder>) { return 101; }

void run() { std::exit(run_with(platform::default_builder())); }

}  // namespace quorvane

#include "lib/startup.hpp"

int main() { quorvane::run(); }

#include "app/startup.hpp"

int main() { quorvane::run(); }

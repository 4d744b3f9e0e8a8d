#pragma once
// What the fuzz targets share: how a broken invariant ends the run, and the built-in
// configuration.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/context.hpp"
#include "rules/config.hpp"

namespace quorvane::fuzz {

// Says which invariant broke, and what of the input it broke on, then ends the run so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The built-in configuration, made once (it does not change within a run).
inline const platform::Context& built_in_context() {
    static const platform::Context context = [] {
        auto made = config::build_context();
        if (!made) fail("the built-in configuration does not build", made.error());
        return std::move(*made);
    }();
    return context;
}

}  // namespace quorvane::fuzz

#pragma once
// What self-update holds between a staged download and the program's end.

#include <variant>

#include "desktop_updates/check.hpp"
#include "desktop_updates/staged_file.hpp"
#include "support/guarded.hpp"

namespace quorvane::desktop_updates {

// Idle: nothing staged. Staged: a payload waits for the program's end. Installing: the payload
// went to the install job and the program is on its way out.
template <class Payload>
struct InstallState {
    struct Idle {};
    struct Staged {
        Payload payload;
    };
    struct Installing {};
    std::variant<Idle, Staged, Installing> state;
};

// A verified release and the open staged file with its bytes.
struct StagedPayload {
    Update update;
    StagedFile file;
};

// Managed state, placed by register_ when self-update may run.
struct StagedUpdate {
    support::Guarded<InstallState<StagedPayload>> guarded;
};

}  // namespace quorvane::desktop_updates

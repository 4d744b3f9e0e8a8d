#pragma once
// Events the platform's event loop reports to the run-event handler.

#include <optional>
#include <string>
#include <variant>

namespace quorvane::platform {

struct Ready {};

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved, PageLoaded };
    std::string label;
    Kind kind;
};

// Lets the handler hold an exit back; the backend owns the implementation.
class ExitControl {
public:
    virtual ~ExitControl() = default;
    virtual void prevent_exit() = 0;
};

// The loop is about to end: the last window closed (no status) or exit(status) was called.
struct ExitRequested {
    std::optional<int> code;
    ExitControl* control;
    void prevent_exit() const { control->prevent_exit(); }
};

// The loop has ended; the process ends after the handler returns.
struct Exit {};

using RunEvent = std::variant<Ready, WindowEvent, ExitRequested, Exit>;

}  // namespace quorvane::platform

#pragma once
// Taking a page command's arguments out of its JSON argument object, with the bridge's
// rejection texts for a missing key, a value of the wrong type, and a bytes payload.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/command.hpp"

namespace quorvane::json_args {

// A JSON string under `key`.
[[nodiscard]] std::expected<std::string, std::string> take_string(
    const platform::CommandPayload& payload, std::string_view command, std::string_view key);
// A JSON integer under `key` that fits in a signed 32-bit number.
[[nodiscard]] std::expected<std::int32_t, std::string> take_i32(
    const platform::CommandPayload& payload, std::string_view command, std::string_view key);

// What the JSON reader says of `value` when a string was wanted; nothing when it is one.
[[nodiscard]] std::string describe_not_string(const nlohmann::json& value);
// What the JSON reader says of `value` when an i32 was wanted; nothing when it is one.
[[nodiscard]] std::string describe_not_i32(const nlohmann::json& value);

// Message for a state type that start-up never placed; `state_key` names the argument.
[[nodiscard]] std::string state_not_managed(std::string_view command, std::string_view state_key);

// Managed state of type T, or the bridge's message naming `state_key` and the command.
template <class T>
[[nodiscard]] std::expected<T*, std::string> take_state(const platform::AppHandle& app,
                                                        std::string_view command,
                                                        std::string_view state_key) {
    if (T* state = app.state<T>()) return state;
    return std::unexpected(state_not_managed(command, state_key));
}

}  // namespace quorvane::json_args

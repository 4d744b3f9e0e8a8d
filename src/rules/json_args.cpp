#include "rules/json_args.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace quorvane::json_args {

namespace {

// How a JSON value shows in a description: the JSON reader's words for each kind.
std::string unexpected_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_float: {
            const double d = value.get<double>();
            if (std::isnan(d)) return "floating point `NaN`";
            if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
            char buffer[64];
            auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), d);
            std::string text(std::begin(buffer), ec == std::errc{} ? end : std::begin(buffer));
            // A float always shows as one, so that 5.0 is not mistaken for the integer 5.
            if (text.find_first_of(".e") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Type::string:
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        case Type::binary:
            return "byte array";
        case Type::discarded:
            return "unit value";
    }
    return "value";
}

// Looks `key` up; the value, or the missing-key / bytes-payload message.
std::expected<const nlohmann::json*, std::string> lookup(const platform::CommandPayload& payload,
                                                         std::string_view command,
                                                         std::string_view key) {
    const auto* object = std::get_if<nlohmann::json>(&payload);
    if (!object) {
        return std::unexpected("command " + std::string(command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
    }
    // A payload that is not an object has no keys at all.
    if (object->is_object()) {
        if (auto it = object->find(key); it != object->end()) return &*it;
    }
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(key));
}

std::string invalid_args(std::string_view command, std::string_view key,
                         const std::string& description) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + description;
}

}  // namespace

std::string describe_not_string(const nlohmann::json& value) {
    if (value.is_string()) return {};
    return "invalid type: " + unexpected_value(value) + ", expected a string";
}

std::string describe_not_i32(const nlohmann::json& value) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_integer()) {
        // nlohmann keeps non-negative integers as unsigned, negative ones as signed.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)
                              : value.get<std::int64_t>() >= lo && value.get<std::int64_t>() <= hi;
        if (fits) return {};
        return "invalid value: " + unexpected_value(value) + ", expected i32";
    }
    return "invalid type: " + unexpected_value(value) + ", expected i32";
}

std::expected<std::string, std::string> take_string(const platform::CommandPayload& payload,
                                                    std::string_view command,
                                                    std::string_view key) {
    auto found = lookup(payload, command, key);
    if (!found) return std::unexpected(std::move(found.error()));
    const nlohmann::json& value = **found;
    if (auto problem = describe_not_string(value); !problem.empty())
        return std::unexpected(invalid_args(command, key, problem));
    return value.get<std::string>();
}

std::expected<std::int32_t, std::string> take_i32(const platform::CommandPayload& payload,
                                                  std::string_view command,
                                                  std::string_view key) {
    auto found = lookup(payload, command, key);
    if (!found) return std::unexpected(std::move(found.error()));
    const nlohmann::json& value = **found;
    if (auto problem = describe_not_i32(value); !problem.empty())
        return std::unexpected(invalid_args(command, key, problem));
    return value.is_number_unsigned() ? static_cast<std::int32_t>(value.get<std::uint64_t>())
                                      : static_cast<std::int32_t>(value.get<std::int64_t>());
}

std::string state_not_managed(std::string_view command, std::string_view state_key) {
    return "state not managed for field `" + std::string(state_key) + "` on command `" +
           std::string(command) + "`";
}

}  // namespace quorvane::json_args

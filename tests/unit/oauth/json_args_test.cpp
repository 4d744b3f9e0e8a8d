#include "rules/json_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::json_args {
namespace {

using nlohmann::json;

TEST(JsonArgs, I32Table) {
    struct Case {
        std::string name;
        json value;
        std::string problem;  // empty: taken
        std::int32_t taken = 0;
    };
    const Case cases[] = {
        // Read from text, as the page's argument object is: non-negative integers come out
        // unsigned, negative ones signed.
        {"zero", json::parse("0"), "", 0},
        {"largest", json::parse("2147483647"), "", 2147483647},
        {"smallest", json::parse("-2147483648"), "", -2147483647 - 1},
        {"negative", json::parse("-7"), "", -7},
        {"one past the largest", json::parse("2147483648"),
         "invalid value: integer `2147483648`, expected i32"},
        {"one past the largest, held signed", json(2147483648LL),
         "invalid value: integer `2147483648`, expected i32"},
        {"one past the smallest", json::parse("-2147483649"),
         "invalid value: integer `-2147483649`, expected i32"},
        {"beyond 64 bits signed", json::parse("18446744073709551615"),
         "invalid value: integer `18446744073709551615`, expected i32"},
        {"string of digits", json("5"), "invalid type: string \"5\", expected i32"},
        {"string with a quote", json("a\"b"), "invalid type: string \"a\\\"b\", expected i32"},
        {"fraction", json(1.5), "invalid type: floating point `1.5`, expected i32"},
        {"whole float", json::parse("5.0"), "invalid type: floating point `5.0`, expected i32"},
        {"float in exponent form", json::parse("1e3"),
         "invalid type: floating point `1000.0`, expected i32"},
        {"boolean", json(false), "invalid type: boolean `false`, expected i32"},
        {"null", json(nullptr), "invalid type: null, expected i32"},
        {"list", json::array({1}), "invalid type: sequence, expected i32"},
        {"object", json::object(), "invalid type: map, expected i32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_not_i32(c.value), c.problem);
        auto taken = take_i32(json{{"id", c.value}}, "ack_desktop_notification", "id");
        if (c.problem.empty()) {
            ASSERT_TRUE(taken);
            EXPECT_EQ(*taken, c.taken);
        } else {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error(),
                      "invalid args `id` for command `ack_desktop_notification`: " + c.problem);
        }
    }
}

TEST(JsonArgs, StringTable) {
    struct Case {
        std::string name;
        json value;
        std::string problem;
    };
    const Case cases[] = {
        {"string", json("x"), ""},
        {"empty string", json(""), ""},
        {"integer", json(42), "invalid type: integer `42`, expected a string"},
        {"negative integer", json(-1), "invalid type: integer `-1`, expected a string"},
        {"float", json(0.25), "invalid type: floating point `0.25`, expected a string"},
        {"boolean", json(true), "invalid type: boolean `true`, expected a string"},
        {"null", json(nullptr), "invalid type: null, expected a string"},
        {"list", json::array(), "invalid type: sequence, expected a string"},
        {"object", json::object({{"a", 1}}), "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_not_string(c.value), c.problem);
        auto taken = take_string(json{{"binding", c.value}}, "read_desktop_notification", "binding");
        EXPECT_EQ(taken.has_value(), c.problem.empty());
        if (taken) {
            EXPECT_EQ(*taken, c.value.get<std::string>());
        }
    }
}

TEST(JsonArgs, KeysAreMatchedExactly) {
    const json args{{"messageId", "m"}, {"message_id", 5}};
    EXPECT_EQ(take_string(args, "show_desktop_notification", "messageId").value_or(""), "m");
    EXPECT_EQ(take_string(args, "show_desktop_notification", "messageid").error(),
              "command show_desktop_notification missing required key messageid");
    EXPECT_EQ(take_i32(std::vector<std::byte>{}, "ack_desktop_notification", "id").error(),
              "command ack_desktop_notification expected a value for key id but the IPC call used a "
              "bytes payload");
}

}  // namespace
}  // namespace quorvane::json_args

#include "support/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvane::support {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsDateTimesWithOffsets) {
    struct Case {
        const char* text;
        std::int64_t unix_seconds;
        std::int64_t nanos;
        int offset_minutes;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"2026-12-18T19:08:03Z", 1797620883, 0, 0},
        {"2026-12-18t19:08:03z", 1797620883, 0, 0},
        {"2026-12-18T20:08:03+01:00", 1797620883, 0, 60},
        {"2026-12-18T13:38:03-05:30", 1797620883, 0, -330},
        {"2026-12-18T19:08:03.5Z", 1797620883, 500'000'000, 0},
        {"2026-12-18T19:08:03.123456789123Z", 1797620883, 123'456'789, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
        {"2016-12-31T23:59:60Z", 1483228799, 0, 0},
        {"2000-01-01T00:00:00-00:00", 946684800, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(floor<seconds>(parsed->utc).time_since_epoch().count(), c.unix_seconds);
        EXPECT_EQ((parsed->utc - floor<seconds>(parsed->utc)).count(), c.nanos);
        EXPECT_EQ(parsed->offset.count(), c.offset_minutes);
    }
}

TEST(Rfc3339, RefusesWhatIsNotADateTimeWithOffset) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "the year is incomplete"},
        {"2026-12-18", "expected \"T\" and a time of day after the date"},
        {"2026-12-18T19:08:03", "expected an offset (\"Z\" or \"+hh:mm\" / \"-hh:mm\")"},
        {"2026-12-18 19:08:03Z", "expected \"T\" and a time of day after the date"},
        {"2026-13-01T00:00:00Z", "the month is out of range"},
        {"2026-00-01T00:00:00Z", "the month is out of range"},
        {"2025-02-29T00:00:00Z", "the day is out of range"},
        {"2026-04-31T00:00:00Z", "the day is out of range"},
        {"2026-12-00T00:00:00Z", "the day is out of range"},
        {"2026-12-18T24:00:00Z", "the hour is out of range"},
        {"2026-12-18T23:60:00Z", "the minute is out of range"},
        {"2026-12-18T22:59:60Z", "the second is out of range"},
        {"2026-12-18T19:08:03.Z", "expected digits after the decimal point"},
        {"2026-12-18T19:08:03+0100", "expected \":\" in the offset"},
        {"2026-12-18T19:08:03+24:00", "the offset is out of range"},
        {"2026-12-18T19:08:03Z ", "unexpected characters after the offset"},
        {"26-12-18T19:08:03Z", "the year is not a number"},
        {"2026-1-18T19:08:03Z", "the month is not a number"},
        {"2026-12-18T19:8:03Z", "the minute is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.reason);
    }
}

}  // namespace
}  // namespace quorvane::support

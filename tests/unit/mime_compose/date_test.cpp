// The Date header line: its format, and the zone offset in several time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "mime/compose/date.h"

namespace zem {
namespace {

TEST(ZoneOffset, SignHoursAndMinutes) {
    struct Row {
        int32_t minutes;
        const char *expected;
    };
    const Row rows[] = {
        {0, "+0000"},    {60, "+0100"},   {330, "+0530"}, {345, "+0545"},
        {-300, "-0500"}, {-210, "-0330"}, {-30, "-0030"}, {840, "+1400"},
        {-720, "-1200"}, {1, "+0001"},
    };
    for (const Row &row : rows) {
        char zone[kZoneOffsetChars + 1];
        FormatZoneOffset(row.minutes, zone);
        EXPECT_STREQ(zone, row.expected) << row.minutes;
    }
}

// Runs `check` with the process time zone set to `zone`, then puts the old one back.
class TimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", oldZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

const std::regex kDateLine(
    "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([1-9]|[12][0-9]|3[01]) "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
    "([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9] ([+-][0-9]{4})");

TEST_F(TimeZone, DateLineCarriesTheZoneOffset) {
    struct Row {
        const char *zone;
        const char *offset;
    };
    const Row rows[] = {{"Asia/Kolkata", "+0530"}, {"UTC", "+0000"}, {"Asia/Kathmandu", "+0545"},
                        {"America/Caracas", "-0400"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.zone);
        Use(row.zone);
        char line[128];
        const int32_t length = FormatDateHeader(line, sizeof line);
        std::cmatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, kDateLine)) << line;
        EXPECT_EQ(length, static_cast<int32_t>(std::string(line).size()));
        EXPECT_EQ(parts[5].str(), row.offset);
    }
}

TEST_F(TimeZone, DateLineShowsTheLocalTime) {
    Use("UTC");
    // Read the clock on both sides, so that a second boundary in between is seen.
    const time_t before = time(nullptr);
    char line[128];
    FormatDateHeader(line, sizeof line);
    const time_t after = time(nullptr);
    auto expected = [](time_t t) {
        tm parts{};
        gmtime_r(&t, &parts);
        char text[64];
        strftime(text, sizeof text, "%a, %-d %b %Y %H:%M:%S +0000", &parts);
        return "Date: " + std::string(text);
    };
    EXPECT_TRUE(line == expected(before) || line == expected(after)) << line;
}

TEST(DateLine, IsCutToTheBuffer) {
    char line[8];
    EXPECT_EQ(FormatDateHeader(line, sizeof line), 7);
    EXPECT_EQ(std::string(line).substr(0, 6), "Date: ");
    EXPECT_EQ(std::string(line).size(), 7u);
}

}  // namespace
}  // namespace zem

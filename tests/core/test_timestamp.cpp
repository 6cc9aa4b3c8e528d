#include "core/timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

struct Case {
    const char* text;
    bool parses;
    int month = 0;
    int microsecond = 0;
};

// Names the case in test listings by its text.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TimestampTest : public ::testing::TestWithParam<Case> {};

TEST_P(TimestampTest, ParsesExactlyTheServiceForm)
{
    const Case& c = GetParam();
    auto t = core::parse_service_timestamp(c.text);
    ASSERT_EQ(t.has_value(), c.parses) << c.text;
    if (t) {
        EXPECT_EQ(t->month, c.month) << c.text;
        EXPECT_EQ(t->microsecond, c.microsecond) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampTest,
    ::testing::Values(
        Case{"2024-03-05T09:07:41.123Z", true, 3, 123000},
        Case{"2023-12-31T23:30:00.000Z", true, 12, 0},
        Case{"2024-04-01T00:00:00.5Z", true, 4, 500000},
        Case{"2024-04-01T00:00:00.123456Z", true, 4, 123456},
        Case{"2024-4-1T0:0:0.1Z", true, 4, 100000},     // single digits
        Case{"2024-02-29T10:00:00.000Z", true, 2, 0},   // leap day
        Case{"2024-03-05t09:07:41.123z", true, 3, 123000},
        // A blank only before a single digit, in every field but the year and the fraction.
        Case{"2024- 3- 5T 9: 7: 1.25Z", true, 3, 250000},
        Case{"2024-03- 5T09:07:41.123Z", true, 3, 123000},
        Case{"2024- 3-05T09:07:41.123Z", true, 3, 123000},
        Case{"2024-03-05T09: 7:41.123Z", true, 3, 123000},
        Case{"2024-03- 15T09:07:41.123Z", false},      // a blank before two digits
        Case{"2024- 12-05T09:07:41.123Z", false},
        Case{"2024-03-05T 10:07:41.123Z", false},
        Case{"2024-03-05T09: 07:41.123Z", false},
        Case{"2024-03-05T09:07: 41.123Z", false},
        Case{"2024-03-  5T09:07:41.123Z", false},      // two blanks
        Case{"2024-03-05T09:07:41Z", false},            // no fraction
        Case{"2024-03-05T09:07:41.1234567Z", false},    // seven fraction digits
        Case{"2024-02-30T10:00:00.000Z", false},        // no such day
        Case{"2023-02-29T10:00:00.000Z", false},
        Case{"2024-13-01T10:00:00.000Z", false},
        Case{"2024-00-01T10:00:00.000Z", false},
        Case{"2024-01-01T24:00:00.000Z", false},
        Case{"2024-01-01T23:60:00.000Z", false},
        Case{"2024-01-01T23:59:60.000Z", false},
        Case{"0000-01-01T00:00:00.000Z", false},
        Case{"24-01-01T00:00:00.000Z", false},
        Case{" 2024-03-05T09:07:41.123Z", false},       // nothing before
        Case{"2024-03-05T09:07:41.123Z ", false},       // nothing after
        Case{"2024-03-05T09:07:41.123", false},
        Case{"2024-03-05 09:07:41.123Z", false},
        Case{"kein Aktualisierungsdatum", false},
        Case{"", false},
        Case{"UseDate", false}));

} // namespace

namespace {

// The service's usual form is read at fixed places; spelt with a small "t" it goes through the
// general reader. Both must agree on every value, in range or not.
TEST(TimestampUsualForm, ReadsAsTheGeneralReaderReadsIt)
{
    const char* const cases[] = {
        "2024-03-05T09:07:41.123Z", "2024-02-29T23:59:59.999Z", "2023-02-29T10:00:00.000Z", "2000-02-29T00:00:00.000Z",
        "1900-02-29T00:00:00.000Z", "0000-01-01T00:00:00.000Z", "2024-13-01T00:00:00.000Z", "2024-00-10T00:00:00.000Z",
        "2024-04-31T00:00:00.000Z", "2024-12-31T24:00:00.000Z", "2024-12-31T23:60:00.000Z", "2024-12-31T23:59:60.000Z",
        "9999-12-31T23:59:59.001Z", "2024-01-00T12:00:00.500Z",
    };
    std::vector<std::string> texts(std::begin(cases), std::end(cases));
    // Every byte of the usual form replaced by bytes next to digits and separators.
    const std::string base = cases[0];
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (char c : std::string("/:?a -TZ.0\x35\x39\xB5\x00", 15)) {
            if (i == 10)
                continue;
            std::string mutated = base;
            mutated[i] = c;
            texts.push_back(mutated);
        }
    }
    for (const std::string& text : texts) {
        std::string general = text;
        general[10] = 't';
        const auto usual = core::parse_service_timestamp(text);
        const auto other = core::parse_service_timestamp(general);
        ASSERT_EQ(usual.has_value(), other.has_value()) << text;
        if (!usual)
            continue;
        EXPECT_EQ(std::tie(usual->year, usual->month, usual->day, usual->hour, usual->minute, usual->second, usual->microsecond),
                  std::tie(other->year, other->month, other->day, other->hour, other->minute, other->second, other->microsecond))
            << text;
    }
}

} // namespace

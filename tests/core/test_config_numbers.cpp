// Whole numbers in the configuration: every value of the 64-bit range, and a clear error beyond it.

#include "core/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using core::ConfigError;
using core::IniConfig;

namespace {

TEST(IniConfigNumbers, TheWholeRangeReadsAndBeyondItIsAConfigError)
{
    struct Case {
        const char* value;
        std::optional<long long> number; // none: a ConfigError saying the value is out of range
    };
    // The lowest value is written as a subtraction because C++ has no negative literals:
    // 9223372036854775808 would not fit long long before the minus applied. The number of digits
    // must not decide, so a long run of zeros before 42 still reads as 42, while
    // 18446744073709551616, which is 2 to the 64th, has to fail although it would wrap round to 0.
    const Case cases[] = {
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"+0009223372036854775807", 9223372036854775807LL},
        {"00000000000000000000000000042", 42},
        {"-0", 0},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        // Parsing stays outside the try block: the range error is expected from getint, so one
        // thrown by parse would fail the test.
        const IniConfig config = IniConfig::parse(std::string("[W]\nn = ") + c.value + "\n");
        if (c.number) {
            EXPECT_EQ(config.getint("W", "n"), *c.number) << c.value;
            continue;
        }
        try {
            config.getint("W", "n");
            ADD_FAILURE() << c.value << " was read";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [W] beim Schlüssel "
                                  "\"n\" den Wert \"")
                          + c.value + "\", der außerhalb des Zahlenbereichs von -9223372036854775808 bis "
                                      "9223372036854775807 liegt.");
        }
    }
}

} // namespace

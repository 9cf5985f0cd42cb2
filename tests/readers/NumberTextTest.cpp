/*
 * Pins how text becomes a number, first as a double and then as an int. Both readers take the
 * leading part that makes sense and ignore the rest, and text with no number in it gives 0.
 */
#include "readers/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (NumberText, ReadsAsTheFrameworkDoesUnlessTheExponentWouldOverflowIt)
{
    constexpr double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* text;
        double value;
    };

    // Leading zeros do not make an exponent large: the long one here is still 2, giving 100.
    // Really huge exponents end at infinity or 0, with the sign kept.
    const Case cases[] = {
        { "60.0", 60.0 },
        { "  -2.5e1 dB", -25.0 },
        { "+.5E+0002", 50.0 },
        { "1e0000000000000000000002", 100.0 },
        { "6e", 6.0 },
        { "e5", 0.0 },
        { "1.2.3e1", 1.2 },
        { "-inf", -inf },
        { "1e400", inf },
        { "1e900000000000", inf },
        { "-1e900000000000", -inf },
        { "2.5e-900000000000", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readNumberText (c.text), c.value) << c.text;

    // NaN equals nothing, so it cannot stand in the table above.
    EXPECT_TRUE (std::isnan (readNumberText ("nan")));
}

TEST (NumberText, AWholeNumberIsHeldAtTheIntLimitsInsteadOfWrappingRound)
{
    struct Case
    {
        const char* text;
        int value;
    };

    // A plus sign is not accepted here, though readNumberText takes one. The lowest int is written
    // as a subtraction because 2147483648 does not fit in an int.
    const Case cases[] = {
        { " 3", 3 },
        { "-2x", -2 },
        { "+4", 0 },
        { "abc", 0 },
        { "", 0 },
        { "2147483647", 2147483647 },
        { "2147483648", 2147483647 },
        { "-2147483648", -2147483647 - 1 },
        { "-99999999999999999999999", -2147483647 - 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readWholeNumberText (c.text), c.value) << c.text;
}

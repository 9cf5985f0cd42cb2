/*
 * Runs byte sequences through the UTF-8 check, with valid ones of one to four bytes next to
 * overlong, surrogate, out-of-range and truncated ones.
 */
#include "readers/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

TEST (Utf8Text, OnlyWellFormedSequencesPass)
{
    struct Case
    {
        std::string bytes;
        bool wellFormed;
    };

    // A zero byte between characters ends the text, so the bad byte after it does not count. A
    // zero inside an unfinished sequence is still an error.
    const Case cases[] = {
        { "plain ASCII", true },
        { "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9A \xF4\x8F\xBF\xBF", true },
        { std::string ("ok\0\xFF after the zero byte", 24), true },
        { "\xC0\x80", false },         // overlong NUL
        { "A\xC1\x87", false },        // overlong 'G'
        { "\xE0\x80\xAF", false },     // overlong '/'
        { "\xF0\x80\x80\xAF", false }, // overlong '/'
        { "\xED\xA0\x80", false },     // a surrogate
        { "\xF4\x90\x80\x80", false }, // past U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\x80", false },     // a lone continuation byte
        { "\xE2\x82", false }, // cut short at the end
        { std::string ("\xE2\x82\0", 3), false },
        { "\xE2\x28\xA1", false },
    };

    // PrintToString escapes the bytes, so a failure message stays readable.
    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed) << testing::PrintToString (c.bytes);
}

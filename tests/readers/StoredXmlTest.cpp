#include "readers/StoredXml.h"

#include <gtest/gtest.h>

TEST (StoredXml, TextTheFrameworksReaderWouldHangOrOverrunOnIsRefusedUnread)
{
    struct Case
    {
        const char* text;
        bool readable;
    };

    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KLAM>\r\n  <PARAM id=\"mix\" "
          "value=\"40.0\"/>\r\n</KLAM>\r\n",
          true },
        { "<KLAM preset=\"A &lt;? B\"/>", true },
        { "  <?xml version=\"1.0\"?> <KLAM/>", true },
        // The framework's reader loops for ever on this one.
        { "<?xml version=\"1.0\"?>\n<KLAM>\n <?x y?>f\n</KLAM>", false },
        { "<KLAM><?pi?></KLAM>", false },
        { "<?xml version=\"1.0\"", false },
        // Entities of its own, which the reader would expand without limit.
        { "<!DOCTYPE KLAM [<!ENTITY a \"&lt;PARAM/>\">]><KLAM>&a;</KLAM>", false },
        { "<!doctype KLAM><KLAM/>", false },
        { "<KLAM preset=\"&#x41;&#X42;\"/>", true },
        { "<KLAM preset=\"&#xZ", true },
        // The reader steps over the terminating zero of a reference whose digits reach the end.
        { "<KLAM preset=\"y&#x", false },
        { "<KLAM>&#X1F", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isReadableStoredXmlText (c.text), c.readable) << c.text;

        if (!c.readable)
        {
            EXPECT_EQ (parseStoredXml (c.text), nullptr) << c.text;
        }
    }
}

TEST (StoredXml, NestingDeeperThanAnythingStoredIsRefusedUnread)
{
    const auto nested = [] (int levels, const juce::String& open)
    {
        return "<KLAM>" + juce::String::repeatedString (open, levels) + juce::String::repeatedString ("</A>", levels)
               + "</KLAM>";
    };

    EXPECT_TRUE (isReadableStoredXmlText (nested (63, "<A>")));
    EXPECT_FALSE (isReadableStoredXmlText (nested (64, "<A>")));
    // Self-closing tags and "/>" or '>' inside quoted values do not nest.
    EXPECT_TRUE (isReadableStoredXmlText ("<KLAM>" + juce::String::repeatedString ("<A v=\"/>\"/>", 500) + "</KLAM>"));
    EXPECT_FALSE (isReadableStoredXmlText (nested (100, "<A v=\"/>\">")));
    // Closing tags in comments or character data close nothing.
    EXPECT_FALSE (isReadableStoredXmlText (nested (100, "<A><!-- </A> -->")));
    EXPECT_FALSE (isReadableStoredXmlText (nested (100, "<A><![CDATA[</A>]]>")));
    EXPECT_TRUE (isReadableStoredXmlText ("<KLAM><!-- <A><A><A> --></KLAM>"));

    // Deep enough to overflow the stack in the framework's reader.
    EXPECT_EQ (parseStoredXml (nested (300000, "<A>")), nullptr);
}

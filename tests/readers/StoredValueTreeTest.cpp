/*
 * Checks the test that stored bytes must pass before the framework's own tree reader may have
 * them. Good input is made by letting the framework write real trees. Bad input is made by cutting
 * those short, by adding to them or by writing damaged bytes by hand.
 */
#include "readers/StoredValueTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
using Bytes = std::string;

// The length is passed along because the bytes contain zeros, at which a plain C string would end.
Bytes written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return Bytes (static_cast<const char*> (out.getData()), out.getDataSize());
}

bool readable (const Bytes& bytes)
{
    return isReadableValueTree (bytes.data(), bytes.size());
}

/** The tree the VST3 wrapper stores, and one with every kind of value the framework writes. */
juce::ValueTree bypassTree()
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", true, nullptr);
    return tree;
}

juce::ValueTree richTree()
{
    juce::ValueTree tree ("ROOT");
    juce::Array<juce::var> list{ 1, "two", juce::Array<juce::var>{ 3.0 } };
    tree.setProperty ("int", 7, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 0.25, nullptr);
    tree.setProperty ("off", false, nullptr);
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // of "er" is one.
    tree.setProperty ("text",
                      juce::String::fromUTF8 ("gr\xc3\xb6\xc3\x9f"
                                              "er"),
                      nullptr);
    // The explicit size keeps the leading zero byte in the block.
    tree.setProperty ("blob", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    tree.setProperty ("list", list, nullptr);
    tree.setProperty ("nothing", juce::var(), nullptr);
    juce::ValueTree child ("CHILD");
    child.appendChild (juce::ValueTree ("GRANDCHILD"), nullptr);
    tree.appendChild (child, nullptr);
    return tree;
}
} // namespace

TEST (StoredValueTree, AcceptsWhatTheFrameworkWritesAndNothingCutShort)
{
    for (const auto& tree : { bypassTree(), richTree() })
    {
        const auto bytes = written (tree);
        EXPECT_TRUE (readable (bytes)) << tree.getType().toString();

        // Tries each proper prefix, the empty one included, so a missing bounds check at any field
        // shows up.
        for (size_t length = 0; length < bytes.size(); ++length)
            EXPECT_FALSE (readable (bytes.substr (0, length))) << "first " << length << " bytes";

        EXPECT_FALSE (readable (bytes + '\0')) << "a byte after the tree";
    }
}

TEST (StoredValueTree, RefusesDamageTheFrameworkReaderWouldTrust)
{
    // A valid type name with its terminating zero. Most cases add to it, so that the damage lies
    // in what follows the name.
    const Bytes type = Bytes ("T\0", 2);

    struct Case
    {
        const char* what;
        Bytes bytes;
    };

    // For example, length byte 4 followed by ff ff ff 7f is a count of 2147483647. Explicit
    // lengths are needed throughout, as the literals contain zeros.
    const Case cases[] = {
        // Counts are a length byte and that many little-endian bytes; the high bit makes them negative.
        { "two billion properties", type + Bytes ("\4\xff\xff\xff\x7f", 5) + Bytes (1, '\0') },
        { "two billion children", type + Bytes (1, '\0') + Bytes ("\4\xff\xff\xff\x7f", 5) },
        { "a negative count", type + Bytes ("\x81\1", 2) + Bytes (1, '\0') },
        { "a count of five bytes", type + Bytes ("\5\1\0\0\0\0", 6) + Bytes (1, '\0') },
        { "an empty type", Bytes ("\0\0\0", 3) },
        { "a type that is not UTF-8", Bytes ("\xf0\x28\0\0\0", 5) },
        { "a property name that is not UTF-8", type + Bytes ("\1\1\xc3\0\1\1\2\0", 8) },
        { "text that is not UTF-8", type + Bytes ("\1\1p\0\1\3\5\xe2\0\0", 10) },
        { "an int of two bytes", type + Bytes ("\1\1p\0\1\3\1\1\2\0", 10) },
        { "a value longer than the data", type + Bytes ("\1\1p\0\1\x40\5ab\0", 10) },
        { "an unknown value kind", type + Bytes ("\1\1p\0\1\1\x63\0", 8) },
        { "an array of a billion", type + Bytes ("\1\1p\0\1\6\7\4\0\0\0\x40\0", 13) },
        { "text without its end", Bytes ("TYPE", 4) },
        // The framework would hand memcmp an empty block's missing data pointer when the name repeats.
        { "an empty binary value", type + Bytes ("\1\1p\0\1\1\x08\0", 8) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (readable (c.bytes)) << c.what;

    // Nesting deeper than anything stored is damage, and the framework's reader would recurse on it.
    juce::ValueTree deep ("LEVEL");
    // Each round puts the tree so far inside a new parent, which ends at 41 levels. The framework
    // writes it, so its depth is the one thing wrong with it.
    for (int level = 0; level < 40; ++level)
    {
        juce::ValueTree parent ("LEVEL");
        parent.appendChild (deep, nullptr);
        deep = parent;
    }

    EXPECT_FALSE (readable (written (deep)));

    // Called directly because a std::string, which readable() takes, has no null data to pass on.
    EXPECT_FALSE (isReadableValueTree (nullptr, 0));
}

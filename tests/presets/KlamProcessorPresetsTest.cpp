/*
 * Checks how the processor saves and restores its state and how that affects later program
 * changes. The helpers build two kinds of blob: blobFromXml() lets JUCE write a correct header,
 * while rawBlob() takes any header, so it can disagree with its text. The program tests rest on
 * two rules: after a restore, one change to the restored program is swallowed as an echo, and a
 * change made on another thread is parked until the processor's timer runs on the message loop.
 */
#include "ParameterAccess.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
juce::MemoryBlock stateOf (KlamProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

void restore (KlamProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

// The text must be well-formed XML, since the result of parseXML() is dereferenced at once and is
// null for text it cannot parse.
juce::MemoryBlock blobFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), blob);
    return blob;
}

// Lays out magic, length and text by hand, in the machine's byte order and without the closing
// zero that JUCE adds. Nothing ties the length to the text, which is what the damaged cases need.
juce::MemoryBlock rawBlob (juce::uint32 magic, juce::int32 length, const std::string& bytes)
{
    juce::MemoryBlock blob;
    blob.append (&magic, 4);
    blob.append (&length, 4);
    blob.append (bytes.data(), bytes.size());
    return blob;
}

/** Pumps the message loop long enough for the processor's 50 ms timer to tick. */
void runTimerTicks()
{
    // 120 ms leaves room for two ticks of 50 ms. Without this call the timer does not fire in
    // these tests, as nothing else runs the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
}

// Names program 2 but holds other values than that preset, such as a threshold of -30 against -22,
// so a test can tell restored values from a preset applied over them. The cases below edit it by
// text replacement: program="2" and value="60.0" must each stay spelled this way and occur once,
// or a case would silently test the unedited text or change a second entry.
const juce::String fullState = "<KLAM preset=\"DRUM BUS PUNCH\" program=\"2\">"
                               "<PARAM id=\"attack\" value=\"1.0\"/><PARAM id=\"hpf\" value=\"42.0\"/>"
                               "<PARAM id=\"makeup\" value=\"2.5\"/><PARAM id=\"mix\" value=\"60.0\"/>"
                               "<PARAM id=\"ratio\" value=\"2.0\"/><PARAM id=\"release\" value=\"3.0\"/>"
                               "<PARAM id=\"threshold\" value=\"-30.0\"/></KLAM>";
} // namespace

TEST (State, AFreshInstanceWritesTheExactBlob)
{
    KlamProcessor p;
    const auto blob = stateOf (p);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());

    // The entries are in alphabetical order of their ids and the numbers keep one decimal; the
    // comparison is byte for byte, so a change in either fails here.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KLAM preset=\"DEFAULT\" program=\"0\">"
        "<PARAM id=\"attack\" value=\"5.0\"/><PARAM id=\"hpf\" value=\"0.0\"/><PARAM id=\"makeup\" value=\"0.0\"/>"
        "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"ratio\" value=\"0.0\"/><PARAM id=\"release\" value=\"4.0\"/>"
        "<PARAM id=\"threshold\" value=\"-12.5\"/></KLAM>";

    // Nine bytes surround the text: four of magic, four of length and a closing zero.
    ASSERT_EQ (blob.getSize(), static_cast<size_t> (expected.getNumBytesAsUTF8()) + 9);
    // The magic 0x21324356, lowest byte first.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The stored length counts the text alone, without the header or the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<juce::uint32> (blob.getSize() - 9));
    EXPECT_EQ (
        juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (blob.getSize() - 9)),
        expected);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);
}

TEST (State, ARoundTripKeepsValuesThatDifferFromTheNamedPreset)
{
    KlamProcessor source;
    source.applyPreset (3);
    setRaw (source, ParameterIds::threshold, -27.3f);
    setRaw (source, ParameterIds::attack, 1.0f);
    setRaw (source, ParameterIds::hpf, 120.0f);
    setRaw (source, ParameterIds::mix, 61.0f);
    // Makes sure the source counts as modified, so that the unmodified target at the end is an
    // effect of the restore and not carried over.
    ASSERT_TRUE (source.isPresetModified());

    KlamProcessor target;
    restore (target, stateOf (source));

    for (const auto* id : ParameterIds::all)
        EXPECT_FLOAT_EQ (raw (target, id), raw (source, id)) << id;

    EXPECT_EQ (target.getCurrentPresetName(), "MASTER TOUCH");
    EXPECT_EQ (target.getCurrentProgram(), 3);
    // The restored values become the new reference: the target counts as unmodified although its
    // threshold of -27.3 is not that of the preset it names.
    EXPECT_FALSE (target.isPresetModified());
}

TEST (State, DataThatIsNotAStateBlobChangesNothing)
{
    // A usable state in itself, so the cases with a wrong magic or length can be refused for their
    // header alone.
    const juce::String klamText = "<?xml version=\"1.0\"?><KLAM preset=\"X\" program=\"1\"/>";
    const juce::MemoryBlock proper = blobFromXml (fullState);

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };

    // Each blob fails at a different stage. The eight bytes are a proper header with no text after
    // it, the wrong magic is off by one in its lowest byte, and a length of 20 ends the text
    // inside the preset name, after "DRUM B". The last two are sound blobs whose root merely has
    // another name, one of them starting with KLAM.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (proper.getData(), 8) },
        { "wrong magic", rawBlob (0x21324357, klamText.length(), klamText.toStdString()) },
        { "length zero", rawBlob (0x21324356, 0, klamText.toStdString()) },
        { "negative length", rawBlob (0x21324356, -5, klamText.toStdString()) },
        { "not XML", rawBlob (0x21324356, 20, "this is not xml at all") },
        { "cut short by its length", rawBlob (0x21324356, 20, fullState.toStdString()) },
        { "broken UTF-8",
          rawBlob (0x21324356, 40, fullState.substring (0, 30).toStdString() + std::string (10, '\xff')) },
        { "another root", blobFromXml ("<PRESET preset=\"X\"><PARAM id=\"mix\" value=\"5\"/></PRESET>") },
        { "a longer root", blobFromXml ("<KLAMX preset=\"X\"><PARAM id=\"mix\" value=\"5\"/></KLAMX>") },
    };

    for (const auto& c : cases)
    {
        KlamProcessor p;
        // Preset 1 with a mix of 40 matches neither a fresh processor nor any of the blobs, so
        // even a partial restore or a reset to defaults would show.
        p.applyPreset (1);
        setRaw (p, ParameterIds::mix, 40.0f);
        restore (p, c.blob);

        EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 40.0f) << c.what;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::makeup), 1.5f) << c.what;
        EXPECT_EQ (p.getCurrentPresetName(), "MIX BUS KLAM") << c.what;
        EXPECT_EQ (p.getCurrentProgram(), 1) << c.what;
        EXPECT_TRUE (p.isPresetModified()) << c.what;

        // No echo was armed: the same program applies at once.
        p.setCurrentProgram (1);
        // Preset 1 has a mix of 100. A refused blob that still armed the echo would have swallowed
        // the call and left 40.
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 100.0f) << c.what;
    }
}

TEST (State, ALengthBeyondTheDataIsCutToTheData)
{
    const auto text = fullState;
    KlamProcessor p;
    // The header claims 1048576 bytes, far more than follow it. Unlike a length of zero or less,
    // this is not a reason to refuse the blob: the text is read up to the end of the data.
    restore (p, rawBlob (0x21324356, 1 << 20, text.toStdString()));

    EXPECT_EQ (p.getCurrentPresetName(), "DRUM BUS PUNCH");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -30.0f);
}

TEST (State, RestoreFillsGapsByTheRules)
{
    struct Case
    {
        const char* what;
        juce::String xml;
        juce::String name;
        int program;
        float mix;
    };

    // The mix tells where a value came from, as it is 33 before the restore, 60 in the text and
    // 100 by default. An entry without a usable value therefore gives 100, while a missing entry
    // leaves 33. Infinity is treated differently from NaN: it is clamped to the end of the range
    // on its side, here 0.
    const Case cases[] = {
        { "program 9 is clamped", fullState.replace ("program=\"2\"", "program=\"9\""), "DRUM BUS PUNCH", 4, 60.0f },
        { "a program beyond any int is held at the limit and clamped",
          fullState.replace ("program=\"2\"", "program=\"-2147483648\""), "DRUM BUS PUNCH", 0, 60.0f },
        { "a program that is not a number reads as 0", fullState.replace ("program=\"2\"", "program=\"x\""),
          "DRUM BUS PUNCH", 0, 60.0f },
        { "no preset gives DEFAULT", fullState.replace ("preset=\"DRUM BUS PUNCH\" ", ""), "DEFAULT", 2, 60.0f },
        { "an unknown name is kept", fullState.replace ("DRUM BUS PUNCH", "MY &amp; YOURS"), "MY & YOURS", 2, 60.0f },
        { "a mix entry without a value gives its default",
          fullState.replace ("<PARAM id=\"mix\" value=\"60.0\"/>", "<PARAM id=\"mix\"/>"), "DRUM BUS PUNCH", 2,
          100.0f },
        { "no mix entry at all keeps the current mix", fullState.replace ("<PARAM id=\"mix\" value=\"60.0\"/>", ""),
          "DRUM BUS PUNCH", 2, 33.0f },
        { "out of range is brought into range", fullState.replace ("value=\"60.0\"", "value=\"250\""), "DRUM BUS PUNCH",
          2, 100.0f },
        { "off-step is snapped", fullState.replace ("value=\"60.0\"", "value=\"59.7\""), "DRUM BUS PUNCH", 2, 60.0f },
        { "NaN counts as no value", fullState.replace ("value=\"60.0\"", "value=\"nan\""), "DRUM BUS PUNCH", 2,
          100.0f },
        { "an exponent longer than any number reads as infinity, brought into range",
          fullState.replace ("value=\"60.0\"", "value=\"-1e900000000000\""), "DRUM BUS PUNCH", 2, 0.0f },
        { "a long negative exponent reads as zero",
          fullState.replace ("value=\"60.0\"", "value=\"7e-00000000000000009\""), "DRUM BUS PUNCH", 2, 0.0f },
        { "unknown entries and attributes are ignored",
          fullState.replace ("<PARAM id=\"mix\"", "<PARAM id=\"bogus\" value=\"1\"/><PARAM extra=\"1\" id=\"mix\""),
          "DRUM BUS PUNCH", 2, 60.0f },
        { "a lower-case root is accepted", fullState.replace ("<KLAM", "<klam").replace ("</KLAM>", "</klam>"),
          "DRUM BUS PUNCH", 2, 60.0f },
    };

    for (const auto& c : cases)
    {
        KlamProcessor p;
        setRaw (p, ParameterIds::mix, 33.0f);
        restore (p, blobFromXml (c.xml));

        EXPECT_EQ (p.getCurrentPresetName(), c.name) << c.what;
        EXPECT_EQ (p.getCurrentProgram(), c.program) << c.what;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), c.mix) << c.what;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -30.0f) << c.what;
        // Holds even where a value was clamped, filled in or kept, and where the name belongs to
        // no built-in preset.
        EXPECT_FALSE (p.isPresetModified()) << c.what;

        // The next blob is well formed again, under the upper-case root, with all seven entries.
        const auto again = stateOf (p);
        // Saving again shows that the gaps do not survive in the stored tree: a lower-case root or
        // a missing entry must not reach the next session.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), static_cast<int> (again.getSize()));
        ASSERT_NE (xml, nullptr) << c.what;
        EXPECT_EQ (xml->getTagName(), "KLAM") << c.what;

        for (const auto* id : ParameterIds::all)
            EXPECT_NE (xml->getChildByAttribute ("id", id), nullptr) << c.what << " " << id;
    }
}

TEST (State, AParameterMissingFromTheStoredTreeIsAppendedWithItsCurrentValue)
{
    KlamProcessor p;
    setRaw (p, ParameterIds::mix, 33.0f);
    restore (p, blobFromXml (fullState.replace ("<PARAM id=\"mix\" value=\"60.0\"/>", "")));

    const auto blob = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    // Six entries come from the text and one is added on saving.
    ASSERT_EQ (xml->getNumChildElements(), 7);
    // In the full text mix is the fourth entry; finding it at index 6, the last place, shows that
    // it was appended and not put back in order.
    EXPECT_EQ (xml->getChildElement (6)->getStringAttribute ("id"), "mix");
    EXPECT_DOUBLE_EQ (xml->getChildElement (6)->getDoubleAttribute ("value"), 33.0);
}

//==============================================================================
TEST (Programs, NamesAreClampedToTheTable)
{
    KlamProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 5);
    EXPECT_EQ (p.getProgramName (-1), "DEFAULT");
    EXPECT_EQ (p.getProgramName (5), "PARALLEL SMASH");
}

TEST (Programs, AfterARestoreTheFirstChangeToTheRestoredProgramIsIgnored)
{
    KlamProcessor p;
    restore (p, blobFromXml (fullState));

    // A host may report the program it has just loaded. Applying it would replace the restored
    // threshold of -30 with the preset's -22, so the first matching call is dropped.
    p.setCurrentProgram (2);
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -30.0f);
    EXPECT_FALSE (p.isPresetModified());

    // The echo is used up by one call, so the same program is now a real request and loads the
    // preset.
    p.setCurrentProgram (2);
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -22.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "DRUM BUS PUNCH");
}

TEST (Programs, AfterARestoreAnotherProgramAppliesAtOnce)
{
    KlamProcessor p;
    restore (p, blobFromXml (fullState));

    // A program other than the restored 2 cannot be an echo; it is applied and also ends the wait
    // for one.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentPresetName(), "MASTER TOUCH");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -9.0f);

    // The echo is spent: program 3 again is a plain reapply.
    setRaw (p, ParameterIds::threshold, -20.0f);
    // The threshold was moved to -20 first, so a swallowed call would show as -20 instead of -9.
    p.setCurrentProgram (3);
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -9.0f);
}

TEST (Programs, AChangeFromAnotherThreadWaitsForTheTimerAndOnlyTheLastCounts)
{
    KlamProcessor p;

    std::thread host (
        [&p]
        {
            p.setCurrentProgram (1);
            p.setCurrentProgram (3);
        });
    // Both calls have returned by now, but the message loop has not run, so the checks that follow
    // must still find the old preset.
    host.join();

    EXPECT_EQ (p.getCurrentPresetName(), "DEFAULT");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    runTimerTicks();
    EXPECT_EQ (p.getCurrentPresetName(), "MASTER TOUCH");
    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::makeup), 0.5f);

    // A second round of ticks shows that the overwritten request for program 1 does not turn up
    // late.
    runTimerTicks();
    EXPECT_EQ (p.getCurrentPresetName(), "MASTER TOUCH");
}

TEST (Programs, TheTimerKeepsTheEchoRuleForAParkedChange)
{
    KlamProcessor p;
    restore (p, blobFromXml (fullState));

    // The parked change goes through the same echo check when the timer takes it up, so the
    // restored -30 stays.
    std::thread host ([&p] { p.setCurrentProgram (2); });
    host.join();
    // The ticks must run before the second thread starts. Otherwise the two requests would merge
    // into one, as only the last parked program counts, and that one would be dropped as the echo.
    runTimerTicks();
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -30.0f);

    std::thread again ([&p] { p.setCurrentProgram (2); });
    again.join();
    runTimerTicks();
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), -22.0f);
}

/*
 * Exercises a row of choice buttons against a real processor: layout, labels, clicks, changes from
 * the host and colours. A click travels from the button through the message loop to the parameter,
 * where a listener records what a host would see. The lit state takes the opposite way and stays
 * as it was until refreshSelection reads the parameter, so tests call that before they check which
 * segment is lit.
 */
#include "look/Pills.h"

#include "LookTestSupport.h"

#include <vector>

namespace
{
// Records what a host would see of one parameter: gestures and values, in order.
struct HostRecorder final : public juce::AudioProcessorParameter::Listener
{
    std::vector<juce::String> events;

    // Four decimals on both sides let a test compare whole event lists as text, without a float
    // tolerance.
    void parameterValueChanged (int, float value) override { events.push_back ("set " + juce::String (value, 4)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

class PillsTest : public LookFixture
{
protected:
    // New for each test, so parameters start at their defaults; within one test, values carry over
    // from case to case.
    KlamProcessor processor;

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    // A click as the user makes it: the button posts it and the message loop delivers it.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        // Runs the loop for 20 ms; without it the click would still be queued when the
        // expectations are checked.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    static std::vector<bool> lit (Pills& pills)
    {
        std::vector<bool> states;
        for (int i = 0; i < pills.getNumSegments(); ++i)
            states.push_back (pills.getSegment (i).getToggleState());
        return states;
    }
};
} // namespace

TEST_F (PillsTest, SegmentsAreLaidOutInARowWithSixPixelGaps)
{
    // Width is (total - 6 * gaps) / segments, cut to whole pixels: 552 gives (552 - 30) / 6 = 87,
    // and 460 gives 436 / 5 = 87.2, so 87 with one pixel left over at the right.
    const struct
    {
        const char* id;
        int width;
        int segmentWidth;
        std::vector<int> xs;
    } cases[] = {
        { "ratio", 276, 88, { 0, 94, 188 } },
        { "attack", 552, 87, { 0, 93, 186, 279, 372, 465 } },
        { "release", 460, 87, { 0, 93, 186, 279, 372 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        Pills pills (processor, c.id, "CAPTION", fonts, currentTheme);
        pills.setBounds (0, 0, c.width, 79);
        ASSERT_EQ (pills.getNumSegments(), (int) c.xs.size());
        for (int i = 0; i < pills.getNumSegments(); ++i)
            EXPECT_EQ (pills.getSegment (i).getBounds(),
                       juce::Rectangle<int> (c.xs[(size_t) i], 32, c.segmentWidth, 38));
    }
}

TEST_F (PillsTest, SegmentsShowTheChoicesUpperCased)
{
    Pills attack (processor, "attack", "ATTACK", fonts, currentTheme);
    EXPECT_EQ (attack.getSegment (0).getButtonText(), "0.1 MS");
    EXPECT_EQ (attack.getSegment (5).getButtonText(), "30 MS");

    Pills release (processor, "release", "RELEASE", fonts, currentTheme);
    EXPECT_EQ (release.getSegment (4).getButtonText(), "AUTO");
}

TEST_F (PillsTest, AClickSendsOneGestureAndTheSegmentLightsAtTheNextRefresh)
{
    const struct
    {
        const char* id;
        int index;
        // The index divided by the last index: attack 2 of 0 to 5 is 0.4, release 1 of 0 to 4 is
        // 0.25.
        float normalised;
    } cases[] = {
        // The second ratio 0 clicks the segment already lit: it still sends its gesture.
        { "ratio", 1, 0.5f },  { "ratio", 0, 0.0f },    { "ratio", 0, 0.0f },   { "attack", 2, 0.4f },
        { "attack", 5, 1.0f }, { "release", 1, 0.25f }, { "release", 4, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.index));
        Pills pills (processor, c.id, "CAPTION", fonts, currentTheme);
        const auto before = lit (pills);

        // Listens around the click alone, so construction adds no events, and is removed before it
        // goes out of scope, because the parameter outlives it.
        HostRecorder host;
        parameter (c.id).addListener (&host);
        click (pills.getSegment (c.index));
        parameter (c.id).removeListener (&host);

        // Comparing the whole list also catches a second value or an unclosed gesture.
        const std::vector<juce::String> expected{ "begin", "set " + juce::String (c.normalised, 4), "end" };
        EXPECT_EQ (host.events, expected);
        EXPECT_FLOAT_EQ (parameter (c.id).getValue(), c.normalised);
        EXPECT_EQ (lit (pills), before);

        pills.refreshSelection();
        for (int i = 0; i < pills.getNumSegments(); ++i)
            EXPECT_EQ (pills.getSegment (i).getToggleState(), i == c.index) << "segment " << i;
    }
}

TEST_F (PillsTest, AHostChangeLightsTheMatchingSegmentAtRefreshWithoutAClick)
{
    Pills release (processor, "release", "RELEASE", fonts, currentTheme);
    parameter ("release").setValueNotifyingHost (0.0f);
    release.refreshSelection();
    EXPECT_EQ (lit (release), (std::vector<bool>{ true, false, false, false, false }));

    parameter ("release").setValueNotifyingHost (1.0f);
    // The parameter has already moved to the last choice, but the old segment stays lit until the
    // refresh.
    EXPECT_TRUE (release.getSegment (0).getToggleState());
    release.refreshSelection();
    EXPECT_EQ (lit (release), (std::vector<bool>{ false, false, false, false, true }));
}

TEST_F (PillsTest, ThePressedSegmentIsTheOnlyOneLitInEveryTheme)
{
    Pills ratio (processor, "ratio", "RATIO", fonts, currentTheme);
    ratio.setBounds (0, 0, 276, 79);
    // 0.5 is the middle of three choices, the segment that starts at x 94.
    parameter ("ratio").setValueNotifyingHost (0.5f);
    ratio.refreshSelection();

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.name);
        currentTheme = &theme;
        look.applyThemeColours();
        const auto image = render (ratio);
        saveArtifact (image, juce::String ("pills-") + theme.name);
        // Small text rarely has a pixel in its full colour at scale 1, so the caption is looked
        // for in an image three times as large.
        const auto large = render (ratio, 3.0f);

        // Points 10 pixels inside a segment's left edge and half-way down its 38 pixels: the lit
        // one is filled with the text colour, the others with the surface colour.
        EXPECT_EQ (argbAt (image, 94 + 10, 32 + 19), theme.text().getARGB());
        EXPECT_EQ (argbAt (image, 0 + 10, 32 + 19), theme.surface().getARGB());
        EXPECT_EQ (argbAt (image, 188 + 10, 32 + 19), theme.surface().getARGB());
        // The caption sits left-aligned in the top 20 pixels, in the label colour.
        EXPECT_LE (nearestDistanceIn (large, { 0, 0, 36, 60 }, theme.label()), 4);
        // Pixel row 65 at scale 3 is about 21.7 units down, between caption and segments; it is
        // transparent because the control paints no background of its own.
        EXPECT_EQ (large.getPixelAt (0, 65).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (200, 10).getAlpha(), 0);
    }
}

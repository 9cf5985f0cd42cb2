/*
 * Checks the link between a Knob and its parameter in both directions. Typed text is parsed,
 * clamped, snapped and written to the parameter, and a parameter change comes back as the slider's
 * value and as formatted text. Formatting and parsing are also tested by themselves, without a
 * processor. The remaining tests take a fresh processor from the fixture, so they start from the
 * parameters' defaults, and cover layout, drawn pixels and the change of theme.
 */
#include "look/Knob.h"

#include "LookTestSupport.h"

namespace
{
// A test's Knob is a local variable and so is destroyed before the processor, the fonts and the
// theme pointer it was built with, which belong to the fixture.
class KnobTest : public LookFixture
{
protected:
    KlamProcessor processor;

    // Gives the value in the parameter's own units, such as decibels, not in the host's 0 to 1.
    // The ID must be that of an existing parameter, since the pointer is used unchecked.
    float rawValue (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // Finds the box by its type among the slider's children, as Slider offers no access to it. A
    // slider may rebuild the box when its look changes, so call this again rather than keep the
    // reference. The exception makes the running test fail with a message.
    static juce::Label& valueBox (Knob& knob)
    {
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        throw std::runtime_error ("slider has no value box");
    }

    // Enters text in the value box as the user does, with the box's own change notification.
    static void type (Knob& knob, const juce::String& text)
    {
        // The synchronous notification carries the text through to the parameter before this
        // returns, so the tests can check the result without running a message loop.
        valueBox (knob).setText (text, juce::sendNotificationSync);
    }
};
} // namespace

// The table holds the edges of the formats. Frequencies are cut, not rounded (35.7 gives 35), and
// read OFF below 1, while the mix is rounded (34.5 gives 35). Decibels have one decimal, and no
// minus is left on a value shown as zero. The plus sign is absent at 0.04 but present at 0.045,
// though both read 0.0.
TEST (KnobFormat, ValueTextsFollowEachParametersFormat)
{
    const struct
    {
        const char* id;
        double value;
        const char* text;
    } cases[] = {
        { "hpf", 0.0, "OFF" },
        { "hpf", 0.99, "OFF" },
        { "hpf", 1.0, "1 HZ" },
        { "hpf", 35.7, "35 HZ" },
        { "hpf", 300.0, "300 HZ" },
        { "mix", 100.0, "100%" },
        { "mix", 34.5, "35%" },
        { "mix", 34.49, "34%" },
        { "mix", 0.0, "0%" },
        { "threshold", -12.34, "-12.3 DB" },
        { "makeup", 2.0, "+2.0 DB" },
        { "makeup", 0.0, "0.0 DB" },
        { "makeup", 0.03, "0.0 DB" },
        { "makeup", 0.04, "0.0 DB" },
        { "makeup", 0.045, "+0.0 DB" },
        { "threshold", -0.01, "0.0 DB" },
        { "threshold", -40.0, "-40.0 DB" },
        { "makeup", 15.0, "+15.0 DB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Knob::formatValue (c.id, c.value), c.text) << c.id << " " << c.value;
}

// Text that begins with "off", whatever its case and leading spaces, is 0 even if a number
// follows. Otherwise characters that cannot belong to a number are dropped, which joins "4 0" into
// 40 and turns "x-6" into -6. Reading stops at a second point, so "1.5.2" is 1.5, and text without
// a number gives 0.
TEST (KnobParse, TypedTextKeepsOnlyTheNumber)
{
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        { "off", 0.0 },   { "  OFF ", 0.0 },     { "Off 120", 0.0 }, { "120 hz", 120.0 },
        { "+3 dB", 3.0 }, { "-12.5 DB", -12.5 }, { "abc", 0.0 },     { "", 0.0 },
        { "4 0", 40.0 },  { "1.5.2", 1.5 },      { "x-6", -6.0 },    { "50%", 50.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (Knob::parseValue (c.text), c.value) << '"' << c.text << '"';
}

TEST_F (KnobTest, TypedTextReachesTheParameterClampedAndSnapped)
{
    const struct
    {
        const char* id;
        const char* typed;
        float value;
        const char* shown;
    } cases[] = {
        { "hpf", "off", 0.0f, "OFF" },          { "hpf", "120 hz", 120.0f, "120 HZ" },
        { "hpf", "999", 300.0f, "300 HZ" },     { "makeup", "+3 dB", 3.0f, "+3.0 DB" },
        { "makeup", "abc", 0.0f, "0.0 DB" },    { "makeup", "3.33", 3.3f, "+3.3 DB" },
        { "threshold", "abc", 0.0f, "0.0 DB" }, { "threshold", "-100", -40.0f, "-40.0 DB" },
        { "mix", "150 %", 100.0f, "100%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.typed);
        // The knob is new in each round but the processor is not, so a case starts from the value
        // the one before it left. That gives "abc" for makeup its meaning: it has to bring the 3
        // dB just typed back to 0.
        Knob knob (processor, c.id, "CAPTION", fonts, currentTheme);
        knob.setBounds (0, 0, 138, 210);
        type (knob, c.typed);
        EXPECT_NEAR (rawValue (c.id), c.value, 1.0e-3f);
        EXPECT_EQ (valueBox (knob).getText(), c.shown);
    }
}

TEST_F (KnobTest, ShowsItsParameterInItsOwnFormatFromTheStart)
{
    Knob knob (processor, "threshold", "THRESHOLD", fonts, currentTheme);
    EXPECT_EQ (valueBox (knob).getText(), "-12.5 DB");

    // This call takes the host's scale of 0 to 1. Halfway through the range of -40 to 0 dB is -20,
    // which must have reached the slider and its text by the time the call returns, as no messages
    // are dispatched in between.
    processor.parameters.getParameter ("threshold")->setValueNotifyingHost (0.5f);
    EXPECT_EQ (knob.slider.getValue(), -20.0);
    EXPECT_EQ (valueBox (knob).getText(), "-20.0 DB");
}

TEST_F (KnobTest, ADoubleClickReturnsMixToItsDefault)
{
    Knob knob (processor, "mix", "MIX", fonts, currentTheme);
    knob.setBounds (0, 0, 138, 210);
    // Moves the mix away from its default of 100 first; otherwise the double click would have
    // nothing to restore.
    knob.slider.setValue (40.0, juce::sendNotificationSync);
    ASSERT_EQ (rawValue ("mix"), 40.0f);

    const auto now = juce::Time::getCurrentTime();
    // Built by hand and passed directly to the slider's handler, so no real mouse or window is
    // involved. The 2 near the end is the number of clicks.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), { 69.0f, 60.0f }, {},
                                        juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &knob.slider,
                                        &knob.slider, now, { 69.0f, 60.0f }, now, 2, false);
    knob.slider.mouseDoubleClick (doubleClick);

    EXPECT_EQ (rawValue ("mix"), 100.0f);
    EXPECT_EQ (valueBox (knob).getText(), "100%");
}

TEST_F (KnobTest, LaysOutCaptionSliderAndDialAtTheDefaultSize)
{
    Knob knob (processor, "makeup", "MAKEUP", fonts, currentTheme);
    knob.setBounds (0, 0, 138, 210);
    // The caption part takes the top 26 pixels. The slider's height follows from the width, 138 +
    // 14 = 152, and leaves 32 pixels unused at the bottom.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 26, 138, 152));

    // The slider gets the look directly for this one query and then gives it up, so that it goes
    // back to inheriting the look that render sets on the whole knob.
    knob.slider.setLookAndFeel (&look);
    const auto layout = look.getSliderLayout (knob.slider);
    knob.slider.setLookAndFeel (nullptr);
    // The box is centred, (138 - 110) / 2 = 14, and fills the slider's last 26 rows. The 126 rows
    // above it are the dial's, whose centre is thus at 26 + 63 = 89 in the knob.
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (14, 126, 110, 26));
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 0, 138, 126));

    // Makeup at 0 dB sits at a quarter of its range: the value arc ends short of twelve o'clock.
    const auto image = render (knob);
    saveArtifact (image, "knob-GOLD");

    // Dial centre (69, 89) in the knob: R 57, track radius 54, body radius 37.05.
    const auto& gold = themes[0];
    // The four points go from the track inwards and out again: the top of the track, the clear
    // ring between track and body at radius 46, the body at about 29, and just beyond the body's
    // edge at 39.
    EXPECT_EQ (argbAt (image, 69, 89 - 54), gold.outline().getARGB());
    EXPECT_EQ (image.getPixelAt (69, 89 - 46).getAlpha(), 0);
    EXPECT_EQ (argbAt (image, 69 + 25, 89 + 15), gold.surface().getARGB());
    EXPECT_EQ (image.getPixelAt (69, 89 + 39).getAlpha(), 0);

    // Lower left of the dial is inside the value arc, dimmed over the track while the mouse is elsewhere.
    const auto valuePoint = juce::Point<float> (69.0f, 89.0f)
                                .getPointOnCircumference (54.0f, 1.25f * juce::MathConstants<float>::pi + 0.2f);
    // JUCE measures these angles clockwise from twelve o'clock, so 1.25 pi is at the lower left
    // and the added 0.2 moves a little way along the arc. The expected colour is the text colour
    // at alpha 0xD9, about 85 percent, laid over the track's.
    EXPECT_LE (colourDistance (image.getPixelAt ((int) valuePoint.x, (int) valuePoint.y),
                               gold.outline().overlaidWith (gold.text().withAlpha ((juce::uint8) 0xD9))),
               6);
}

TEST_F (KnobTest, AShortKnobGivesTheCaptionAllItsHeight)
{
    Knob knob (processor, "mix", "MIX", fonts, currentTheme);
    knob.setBounds (0, 0, 138, 20);
    // With a height of 20 there is no room for the dial: the slider starts below the knob's bottom
    // edge with height 0, not a negative one.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 22, 138, 0));

    knob.setBounds (0, 0, 100, 400);
    // Extra height does not enlarge the slider, which keeps to the width: 100 + 14 = 114.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 26, 100, 114));
}

TEST_F (KnobTest, ALookAndFeelChangeRecoloursTheValueBox)
{
    Knob knob (processor, "mix", "MIX", fonts, currentTheme);
    EXPECT_EQ (knob.slider.findColour (juce::Slider::textBoxTextColourId), themes[0].text());

    currentTheme = &themes[5];
    // Moving the pointer does not recolour anything by itself; this call makes the knob read the
    // theme again. No look is set on the knob here, so the new colours come from the knob's own
    // handling of the change.
    knob.sendLookAndFeelChange();
    EXPECT_EQ (knob.slider.findColour (juce::Slider::textBoxTextColourId), themes[5].text());
    EXPECT_EQ (knob.slider.findColour (juce::Slider::textBoxHighlightColourId), themes[5].outline());
    // The slider's colours alone would not prove the change visible: the label inside it has a
    // text colour of its own, which must follow too.
    EXPECT_EQ (valueBox (knob).findColour (juce::Label::textColourId), themes[5].text());
}

/*
 * Checks the theme table itself, then renders the meter, knobs, button rows, plain buttons and a
 * combo box together in each theme. One gallery component owns the controls and stays alive while
 * the theme pointer moves along the table. Before each render the look-and-feel takes the new
 * colours and the change is broadcast, and afterwards a few pixels are compared with the theme.
 */
#include "look/Knob.h"
#include "look/Meter.h"
#include "look/Pills.h"

#include "LookTestSupport.h"

TEST (Themes, AreOpaqueAndOnlyLightPairsDarkTextWithALightBackground)
{
    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.name);
        for (const auto argb : theme.argb)
            EXPECT_EQ (argb >> 24, 0xFFu);

        // Light means that the background is brighter than the text.
        const auto light = theme.background().getPerceivedBrightness() > theme.text().getPerceivedBrightness();
        EXPECT_EQ (light, juce::String (theme.name) == "LIGHT");
    }
    // Positions matter as well as names, because settings store the index: 0 is the fallback and 5
    // the upper limit.
    EXPECT_STREQ (themes[0].name, "GOLD");
    EXPECT_STREQ (themes[5].name, "LIGHT");
}

namespace
{
// All the controls side by side as the editor shows them, in one window-sized component.
struct Gallery final : public juce::Component
{
    // Takes a reference to the pointer, not the theme, so the controls follow when the test
    // assigns another one.
    Gallery (KlamProcessor& p, const EditorFonts& fonts, const Theme* const& theme)
        : meter (fonts, theme), threshold (p, "threshold", "THRESHOLD", fonts, theme),
          hpf (p, "hpf", "SIDECHAIN HPF", fonts, theme), ratio (p, "ratio", "RATIO", fonts, theme),
          release (p, "release", "RELEASE", fonts, theme), plain ("save"), toggled ("LISTEN"), info ("i")
    {
        for (auto* c : std::initializer_list<juce::Component*>{ &meter, &threshold, &hpf, &ratio, &release, &plain,
                                                                &toggled, &info, &presets })
            addAndMakeVisible (c);

        meter.gainReductionDb = 7.4f;
        meter.inputDb = -9.0f;
        meter.outputDb = -14.2f;
        // Set without notification, so that building the gallery triggers no callbacks.
        toggled.setToggleState (true, juce::dontSendNotification);
        presets.addItem ("MIX BUS KLAM", 1);
        presets.setSelectedId (1, juce::dontSendNotification);

        meter.setBounds (20, 20, 420, 460);
        threshold.setBounds (460, 20, 138, 210);
        hpf.setBounds (610, 20, 138, 210);
        ratio.setBounds (460, 250, 276, 79);
        release.setBounds (460, 340, 460, 79);
        plain.setBounds (460, 440, 88, 38);
        toggled.setBounds (560, 440, 110, 38);
        info.setBounds (680, 440, 38, 38);
        presets.setBounds (730, 440, 190, 38);
        setSize (940, 500);
    }

    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }

    Meter meter;
    Knob threshold, hpf;
    Pills ratio, release;
    juce::TextButton plain, toggled, info;
    juce::ComboBox presets;
};
} // namespace

TEST_F (LookFixture, EveryControlIsDrawnInEveryTheme)
{
    KlamProcessor processor;
    // Moves the filter knob off its end position, so that it is drawn part-way.
    processor.parameters.getParameter ("hpf")->setValueNotifyingHost (0.5f);
    Gallery gallery (processor, fonts, currentTheme);

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.name);
        currentTheme = &theme;
        look.applyThemeColours();
        // Gallery::paint looks up this colour, so it has to be set before the render.
        look.setColour (juce::ResizableWindow::backgroundColourId, theme.background());
        gallery.setLookAndFeel (&look);
        // From the second theme on, setLookAndFeel gets the pointer it already holds and does
        // nothing, so the change is announced explicitly.
        gallery.sendLookAndFeelChange();
        const auto image = render (gallery);
        saveArtifact (image, juce::String ("controls-") + theme.name);

        EXPECT_EQ (argbAt (image, 5, 5), theme.background().getARGB());
        // Point (20, 230) inside the meter, in its left margin.
        EXPECT_EQ (argbAt (image, 40, 250), theme.panel().getARGB());
        EXPECT_EQ (argbAt (image, 560 + 10, 440 + 19), theme.text().getARGB());
        EXPECT_EQ (argbAt (image, 460 + 10, 440 + 19), theme.surface().getARGB());
    }
    // Detached while both objects are alive; JUCE expects no component to use a look-and-feel when
    // it is destroyed.
    gallery.setLookAndFeel (nullptr);
}

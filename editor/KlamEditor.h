#pragma once

#include "editor/Overlay.h"
#include "look/EditorFonts.h"
#include "look/KlamLook.h"
#include "look/Knob.h"
#include "look/Meter.h"
#include "look/NamedComboBox.h"
#include "look/Pills.h"
#include "look/Theme.h"
#include "look/ValueButton.h"
#include "processor/KlamProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in's window: every control on a 1040 x 600 design canvas drawn through one scale transform. */
class KlamEditor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    /** Builds the window for `processor`; only createEditor calls it. */
    explicit KlamEditor (KlamProcessor& processor);
    ~KlamEditor() override;

    static constexpr int designWidth = 1040;
    static constexpr int designHeight = 600;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Space presses the focused button or opens the focused preset box; Escape closes the help page. Every
        other key the controls leave is the host's. */
    bool keyPressed (const juce::KeyPress&) override;

    /** A key shows the focused control's ring. */
    bool keyStateChanged (bool isKeyDown) override;

    /** A click, anywhere in the window, hides the focus ring until the next key. */
    void mouseDown (const juce::MouseEvent&) override;

    /** Polls the processor: meter, choice rows, LISTEN, the preset box and the status line. */
    void timerCallback() override;

    /** Refills the preset box from the built-in table and the user preset folder and selects the current preset. */
    void rebuildPresetMenu();

    /** Opens or closes the help page. */
    void setHelpShown (bool shown);

    /** Opens the colour menu at the COLOR button. */
    void showColourMenu();

    /** The colour menu as it is shown: a heading and one item per theme, the one in use ticked. */
    juce::PopupMenu createColourMenu();

    /** Handles a colour menu result: 0 (dismissed) changes nothing, 1..6 picks and saves that theme. */
    void applyThemeChoice (int menuItemId);

    /** Opens the SAVE PRESET dialog unless one is open already. */
    void openSaveDialog();

    /** A control's bounds in design units, undoing its scale transform. */
    static juce::Rectangle<int> designBoundsOf (const juce::Component& control);

    /** The status line for the given parameters, LISTEN state, target and message. */
    static juce::String composeStatusText (const Settings& s, bool listenActive, float listenTargetDb,
                                           const juce::String& listenMessage);

    /** The part of the window the status line is drawn in at the current size, the only part a status
        change repaints. A host may give the window any size, so this is not always the bottom strip. */
    juce::Rectangle<int> statusRepaintArea() const;

    /** The name the save dialog proposes for the current preset name. */
    static juce::String proposedPresetName (const juce::String& currentPresetName);

private:
    KlamProcessor& processor;
    EditorFonts fonts;
    const Theme* currentTheme = nullptr;
    KlamLook look;

public:
    // The controls are reachable so that tests can drive the window as a user would.
    Meter meter;
    Knob thresholdKnob, makeupKnob, mixKnob, hpfKnob;
    Pills ratioPills, attackPills, releasePills;
    NamedComboBox presetBox;
    Overlay overlay;
    juce::TextButton helpButton, saveButton;
    ValueButton listenButton;
    juce::TextButton colourButton;
    juce::String statusText;
    juce::String shownStatusText;
    std::unique_ptr<juce::AlertWindow> saveDialog;

    /** The look the controls draw with. */
    const KlamLook& getLook() const noexcept { return look; }

    /** The theme this window draws with. */
    const Theme& getCurrentTheme() const noexcept { return *currentTheme; }

    /** Window width over the design width, set by resized. */
    float getUiScale() const noexcept { return uiScale; }

    /** Whether the help page is open. */
    bool isHelpShown() const noexcept { return helpShown; }

    /** Says a text once, politely, to a screen reader; tests replace it to hear what is said. */
    std::function<void (const juce::String&)> announce;

    /** What LISTEN's button says it is doing: "listening, 40 %" or "not listening". */
    juce::String listenValueText() const;

private:
    int builtInItemCount = 0;
    bool helpShown = false;
    float uiScale = 1.0f;
    bool colourMenuShown = false;
    juce::String spokenPresetName, spokenListenMessage;
    bool listenWasBusy = false;

#if JUCE_WINDOWS
    // The framework's Windows window keeps every repaint until the display reports a vertical blank. Where none
    // is reported (Wine, some remote desktops and virtual machines) the refresh timer paints them itself.
    static constexpr juce::uint32 vBlankWaitMs = 100;
    juce::uint32 lastVBlankMs = 0;
    juce::VBlankAttachment vBlankWatch{ this, [this] { lastVBlankMs = juce::Time::getMillisecondCounter(); } };

    void paintWhenNoVBlankComes();
#endif

    void describeControls();
    void announceChanges (bool listenActive);

    // What the status line was last composed from; ratio -1 until the first tick.
    struct StatusInputs
    {
        int ratio = -1;
        float attackMs = 0.0f, releaseSeconds = 0.0f;
        bool listenActive = false;
        float listenTargetDb = 0.0f;
        juce::String listenMessage;

        bool operator== (const StatusInputs& other) const;
    };
    StatusInputs statusInputs;

    void choosePreset();
    void finishSaveDialog (int result);
    void paintHelpPage (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KlamEditor)
};

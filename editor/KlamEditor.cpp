#include "editor/KlamEditor.h"

#include "editor/HelpPage.h"
#include "look/SharedSettings.h"
#include "presets/BuiltInPresets.h"

namespace
{
constexpr float needleSmoothing = 0.35f;
constexpr float levelFloorDb = -120.0f;
constexpr float levelDisplayFloorDb = -60.0f;
constexpr double statusStripHeight = 48.0;

const juce::Rectangle<int> meterBounds{ 24, 92, 420, 460 };
const juce::Rectangle<int> ratioBounds{ 464, 314, 276, 79 };
const juce::Rectangle<int> attackBounds{ 464, 393, 552, 79 };
const juce::Rectangle<int> releaseBounds{ 464, 472, 460, 79 };
const juce::Rectangle<int> presetBoxBounds{ 376, 20, 230, 40 };
const juce::Rectangle<int> helpButtonBounds{ 24, 22, 36, 36 };
const juce::Rectangle<int> saveButtonBounds{ 616, 20, 90, 40 };
const juce::Rectangle<int> listenButtonBounds{ 716, 20, 190, 40 };
const juce::Rectangle<int> colourButtonBounds{ 916, 20, 100, 40 };

const juce::Rectangle<float> titleArea{ 76.0f, 0.0f, 110.0f, 80.0f };
const juce::Rectangle<float> subtitleArea{ 176.0f, 8.0f, 200.0f, 80.0f };
const juce::Rectangle<float> statusArea{ 24.0f, 552.0f, 992.0f, 48.0f };

float peakToDisplayDb (float peak)
{
    const float db = peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), levelFloorDb) : levelFloorDb;
    return juce::jmax (db, levelDisplayFloorDb);
}
} // namespace

KlamEditor::KlamEditor (KlamProcessor& p)
    : AudioProcessorEditor (p), processor (p), currentTheme (&loadSavedTheme()), look (fonts, currentTheme),
      meter (fonts, currentTheme), thresholdKnob (p, "threshold", "THRESHOLD", fonts, currentTheme),
      makeupKnob (p, "makeup", "MAKEUP", fonts, currentTheme), mixKnob (p, "mix", "MIX", fonts, currentTheme),
      hpfKnob (p, "hpf", "SIDECHAIN HPF", fonts, currentTheme), ratioPills (p, "ratio", "RATIO", fonts, currentTheme),
      attackPills (p, "attack", "ATTACK", fonts, currentTheme),
      releasePills (p, "release", "RELEASE", fonts, currentTheme), helpButton ("i"), saveButton ("SAVE"),
      listenButton ("LISTEN", "Listen"), colourButton ("COLOR")
{
    setLookAndFeel (&look);
    setTitle ("Klam");

    for (auto* control : std::initializer_list<juce::Component*>{
             &meter, &thresholdKnob, &makeupKnob, &mixKnob, &hpfKnob, &ratioPills, &attackPills, &releasePills,
             &presetBox, &helpButton, &saveButton, &listenButton, &colourButton })
        addAndMakeVisible (control);

    rebuildPresetMenu();

    presetBox.onChange = [this] { choosePreset(); };
    // The help button's toggle state only mirrors helpShown.
    helpButton.setClickingTogglesState (false);
    helpButton.onClick = [this] { setHelpShown (!helpShown); };
    saveButton.onClick = [this] { openSaveDialog(); };
    listenButton.onClick = [this] { processor.startListen(); };
    colourButton.onClick = [this] { showColourMenu(); };
    overlay.painter = [this] (juce::Graphics& g) { paintHelpPage (g); };
    overlay.onClick = [this] { setHelpShown (false); };

    // Added last and hidden, so that once shown it lies above every other control.
    addChildComponent (overlay);

    describeControls();
    announce = [] (const juce::String& text)
    { juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::low); };
    spokenPresetName = processor.getCurrentPresetName();
    spokenListenMessage = processor.getListenMessage();

    setResizable (true, true);
    setResizeLimits (780, 450, 2080, 1200);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / static_cast<double> (designHeight));
    setSize (designWidth, designHeight);
    // The framework's corner is a mouse grip only; the host sizes the window for keyboard users.
    if (resizableCorner != nullptr)
        resizableCorner->setAccessible (false);

    startTimer (33);
}

void KlamEditor::describeControls()
{
    meter.setTitle ("Gain reduction");
    meter.setDescription (HelpPage::topRowText ("NEEDLE"));
    helpButton.setTitle ("Help");
    helpButton.setDescription ("Explains every control. Escape closes it.");
    presetBox.setTitle ("Preset");
    presetBox.setDescription (HelpPage::topRowText ("PRESETS"));
    saveButton.setTitle ("Save preset");
    saveButton.setDescription (HelpPage::topRowText ("SAVE"));
    listenButton.setDescription (HelpPage::topRowText ("LISTEN"));
    listenButton.valueText = [this] { return listenValueText(); };
    colourButton.setTitle ("Colors");
    colourButton.setDescription (HelpPage::topRowText ("COLOR"));
    overlay.setTitle ("Help page");
    overlay.spokenText = HelpPage::spokenText();

    // The help cards come in the order meter, four knobs, three rows.
    Knob* const knobs[] = { &thresholdKnob, &makeupKnob, &mixKnob, &hpfKnob };
    for (size_t i = 0; i < 4; ++i)
        knobs[i]->slider.setDescription (HelpPage::cards[i + 1].body);
    Pills* const rows[] = { &ratioPills, &attackPills, &releasePills };
    for (size_t i = 0; i < 3; ++i)
        rows[i]->setDescription (HelpPage::cards[i + 5].body);

    // Only the controls take the focus: a click on the meter, the page or the background leaves the keys where they
    // were (with the host, until a control is clicked or tabbed into). Tab and Shift+Tab go round the window.
    for (auto* surface : std::initializer_list<juce::Component*>{ this, &meter, &overlay })
        surface->setMouseClickGrabsKeyboardFocus (false);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addMouseListener (this, true);

    // Reading order, top row first: the framework would sort the top row by its few units of height.
    int order = 0;
    for (auto* control : std::initializer_list<juce::Component*>{
             &helpButton, &presetBox, &saveButton, &listenButton, &colourButton, &meter, &thresholdKnob, &makeupKnob,
             &mixKnob, &hpfKnob, &ratioPills, &attackPills, &releasePills })
        control->setExplicitFocusOrder (++order);
}

bool KlamEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && helpShown)
    {
        setHelpShown (false);
        return true;
    }

    // The framework's buttons and combo box take Return but not Space, which the platforms press them with too.
    if (key == juce::KeyPress::spaceKey)
    {
        auto* focused = getCurrentlyFocusedComponent();
        if (focused == nullptr || !isParentOf (focused))
            return false;
        if (auto* button = dynamic_cast<juce::Button*> (focused))
        {
            button->triggerClick();
            return true;
        }
        if (auto* box = dynamic_cast<juce::ComboBox*> (focused))
        {
            box->showPopup();
            return true;
        }
    }
    return false;
}

bool KlamEditor::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown && !look.isKeyboardFocusShown())
    {
        look.setKeyboardFocusShown (true);
        if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
            focused->repaint();
    }
    return false;
}

void KlamEditor::mouseDown (const juce::MouseEvent&)
{
    if (look.isKeyboardFocusShown())
    {
        look.setKeyboardFocusShown (false);
        if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
            focused->repaint();
    }
}

juce::String KlamEditor::listenValueText() const
{
    if (!(processor.listenCapturing.load() || processor.listenRequested.load()))
        return "not listening";

    const int length = processor.listenLength.load();
    const int percent = length > 0 ? static_cast<int> (static_cast<float> (processor.listenPosition.load())
                                                       / static_cast<float> (length) * 100.0f)
                                   : 0;
    return "listening, " + juce::String (percent) + " %";
}

void KlamEditor::announceChanges (bool listenActive)
{
    // Each change of what the status line tells is said once, when it first shows.
    // Done stays set from the end of the capture until its threshold is set.
    const bool listenBusy = listenActive || processor.listenDone.load();
    const auto& message = processor.getListenMessage();
    if (listenActive && !listenWasBusy)
        announce ("LISTENING: PLAY THE LOUD PART FOR 6 SECONDS");
    else if (message != spokenListenMessage && message.isNotEmpty())
        announce (message);
    else if (listenWasBusy && !listenBusy && message.isEmpty())
        announce ("LISTEN SET THE THRESHOLD TO " + juce::String (processor.getSettings().thresholdDb, 1) + " DB");
    listenWasBusy = listenBusy;
    spokenListenMessage = message;

    const auto presetName = processor.getCurrentPresetName();
    if (presetName != spokenPresetName)
    {
        announce ("PRESET " + presetName);
        spokenPresetName = presetName;
    }
}

KlamEditor::~KlamEditor()
{
    stopTimer();

    // A menu left open would outlive its window; like the preset box's own menu it goes with the editor.
    if (colourMenuShown)
        juce::PopupMenu::dismissAllActiveMenus();

    if (saveDialog != nullptr)
    {
        // Dismissed with result 0; its callback arrives after this editor is gone and does nothing.
        saveDialog->exitModalState (0);
        saveDialog->setLookAndFeel (nullptr);
        saveDialog.reset();
    }

    setLookAndFeel (nullptr);
}

//==============================================================================
void KlamEditor::paint (juce::Graphics& g)
{
    const auto& theme = *currentTheme;

    // The opaque meter covers its own area. The framework leaves an opaque child out of its parent's painting
    // only while the child has no transform, so at other scales the pixels it covers whole are left out here.
    const auto meterArea = meter.getBounds().toFloat().transformedBy (meter.getTransform());
    g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom (
        static_cast<int> (std::ceil (meterArea.getX())), static_cast<int> (std::ceil (meterArea.getY())),
        static_cast<int> (std::floor (meterArea.getRight())), static_cast<int> (std::floor (meterArea.getBottom()))));
    if (g.isClipEmpty())
        return;

    g.fillAll (theme.background());
    g.addTransform (juce::AffineTransform::scale (uiScale));

    g.setFont (makeFont (fonts.interExtraBold, 30.0f));
    g.setColour (theme.text());
    g.drawText ("KLAM", titleArea, juce::Justification::centredLeft, true);

    g.setFont (makeFont (fonts.spaceMonoRegular, 11.0f));
    g.setColour (theme.dimText());
    g.drawText (juce::String ("BUS COMPRESSOR  ") + JucePlugin_VersionString, subtitleArea,
                juce::Justification::centredLeft, true);

    g.setFont (makeFont (fonts.spaceMonoRegular, 12.0f));
    g.setColour (theme.label());
    g.drawText (statusText, statusArea, juce::Justification::centredLeft, true);
}

void KlamEditor::resized()
{
    uiScale = static_cast<float> (getWidth()) / static_cast<float> (designWidth);

    helpButton.setBounds (helpButtonBounds);
    colourButton.setBounds (colourButtonBounds);
    listenButton.setBounds (listenButtonBounds);
    saveButton.setBounds (saveButtonBounds);
    presetBox.setBounds (presetBoxBounds);
    meter.setBounds (meterBounds);

    // One row of knobs from x 464; each takes 138 units or what is left of the row.
    int knobX = 464;
    int rowLeft = 552;
    for (auto* knob : { &thresholdKnob, &makeupKnob, &mixKnob, &hpfKnob })
    {
        const int width = juce::jmin (138, rowLeft);
        knob->setBounds (knobX, 92, width, 210);
        knobX += width;
        rowLeft -= width;
    }

    ratioPills.setBounds (ratioBounds);
    attackPills.setBounds (attackBounds);
    releasePills.setBounds (releaseBounds);

    // The controls keep their design size and are scaled as a whole; setTransform repaints, so only on a change.
    // The framework's corner resizer is placed in window pixels, like the overlay, and keeps no transform.
    const auto scale = juce::AffineTransform::scale (uiScale);
    for (auto* child : getChildren())
        if (child != &overlay && child != resizableCorner.get() && child->getTransform() != scale)
            child->setTransform (scale);

    overlay.setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
void KlamEditor::timerCallback()
{
    const float gr = processor.gainReductionHoldDb.exchange (0.0f);
    const float inDb = peakToDisplayDb (processor.inputPeakHold.exchange (0.0f));
    const float outDb = peakToDisplayDb (processor.outputPeakHold.exchange (0.0f));

    ratioPills.refreshSelection();
    attackPills.refreshSelection();
    releasePills.refreshSelection();

    meter.gainReductionDb += (gr - meter.gainReductionDb) * needleSmoothing;
    meter.inputDb = inDb;
    meter.outputDb = outDb;
    // An unchanged picture is not drawn again: a settled needle and silence cost no painting.
    meter.repaintChanges();

    const bool listenActive = processor.listenCapturing.load() || processor.listenRequested.load();
    if (listenActive)
    {
        listenButton.setToggleState (true, juce::dontSendNotification);
        const int length = processor.listenLength.load();
        const float progress =
            length > 0 ? static_cast<float> (processor.listenPosition.load()) / static_cast<float> (length) : 0.0f;
        const int percent = static_cast<int> (progress * 100.0f);
        listenButton.setButtonText ("LISTENING " + juce::String (percent) + "%");
    }
    else
    {
        listenButton.setToggleState (false, juce::dontSendNotification);
        // Compared before it is set: a text made from the literal every tick cost a settled window an allocation.
        if (listenButton.getButtonText() != "LISTEN")
            listenButton.setButtonText ("LISTEN");
    }

    // The box's text against the name and mark it should show, without joining them every tick.
    const bool modified = processor.isPresetModified();
    const auto name = processor.getCurrentPresetName();
    const auto shown = presetBox.getText();
    const bool showsWanted =
        modified ? shown.length() == name.length() + 2 && shown.startsWith (name) && shown.endsWith (" *")
                 : shown == name;
    if (!showsWanted)
    {
        rebuildPresetMenu();
        if (processor.isPresetModified())
            presetBox.setText (name + " *", juce::dontSendNotification);
    }

    announceChanges (listenActive);

    // Composed only when what it says changes: building the text every tick cost a settled window more than
    // the rest of the tick.
    const auto settings = processor.getSettings();
    StatusInputs inputs{ settings.ratio, settings.attackMs,           settings.releaseSeconds,
                         listenActive,   processor.getListenTarget(), processor.getListenMessage() };
    if (!(inputs == statusInputs))
    {
        statusText = composeStatusText (settings, inputs.listenActive, inputs.listenTargetDb, inputs.listenMessage);
        statusInputs = std::move (inputs);
    }
    if (statusText != shownStatusText)
        repaint (statusRepaintArea());
    shownStatusText = statusText;

#if JUCE_WINDOWS
    // Last in the tick: the peer's look at the message queue can deliver messages that other threads sent.
    paintWhenNoVBlankComes();
#endif
}

#if JUCE_WINDOWS
void KlamEditor::paintWhenNoVBlankComes()
{
    // Only when the vertical blanks have stopped, so a display that reports them keeps the framework's pacing.
    // The peer paints only what is invalid; with nothing queued it costs one message-queue look.
    if (juce::Time::getMillisecondCounter() - lastVBlankMs < vBlankWaitMs)
        return;

    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}
#endif

juce::Rectangle<int> KlamEditor::statusRepaintArea() const
{
    // The whole width of the strip the status line sits in, in window pixels, with a pixel to spare below for
    // antialiased edges. It starts at the first row wholly below the meter, which the text never reaches, so
    // a status change does not repaint the meter's last row.
    const auto strip = juce::Rectangle<float> (0.0f, statusArea.getY(), static_cast<float> (designWidth),
                                               static_cast<float> (statusStripHeight))
                           .transformedBy (juce::AffineTransform::scale (uiScale));
    const auto top = static_cast<int> (std::ceil (strip.getY()));
    const auto bottom = static_cast<int> (std::ceil (strip.getBottom())) + 1;
    return juce::Rectangle<int> (0, top, getWidth(), bottom - top).getIntersection (getLocalBounds());
}

bool KlamEditor::StatusInputs::operator== (const StatusInputs& other) const
{
    return ratio == other.ratio && attackMs == other.attackMs && releaseSeconds == other.releaseSeconds
           && listenActive == other.listenActive && listenTargetDb == other.listenTargetDb
           && listenMessage == other.listenMessage;
}

juce::String KlamEditor::composeStatusText (const Settings& s, bool listenActive, float listenTargetDb,
                                            const juce::String& listenMessage)
{
    juce::String tail;
    if (listenActive)
        tail = "   LISTENING: PLAY THE LOUD PART FOR 6 SECONDS, IT SETS THE THRESHOLD FOR "
               + juce::String (listenTargetDb, 1) + " DB OF KLAM";
    else if (listenMessage.isNotEmpty())
        tail = "   " + listenMessage;

    const auto releaseText =
        s.releaseSeconds < 0.0f ? juce::String ("AUTO") : juce::String (s.releaseSeconds, 1) + " S";
    // Below 1 ms one decimal; the whole numbers above it print without one.
    const auto attackText = s.attackMs < 1.0f ? juce::String (s.attackMs, 1) : juce::String (s.attackMs);

    return "RATIO " + juce::String (s.ratio) + ":1   ATTACK " + attackText + " MS   RELEASE " + releaseText + tail;
}

//==============================================================================
void KlamEditor::rebuildPresetMenu()
{
    presetBox.clear (juce::dontSendNotification);
    builtInItemCount = static_cast<int> (builtInPresets.size());

    presetBox.addSectionHeading ("BUILT IN");
    for (int i = 0; i < builtInItemCount; ++i)
        presetBox.addItem (builtInPresets[static_cast<size_t> (i)].name, i + 1);

    const auto names = KlamProcessor::listUserPresets();
    if (!names.isEmpty())
    {
        presetBox.addSectionHeading ("YOURS");
        for (int i = 0; i < names.size(); ++i)
            presetBox.addItem (names[i], 1001 + i);
    }

    // No early exit: when a user preset carries a built-in name, its own (later) item is the one selected.
    const auto current = processor.getCurrentPresetName();
    for (int i = 0; i < presetBox.getNumItems(); ++i)
        if (presetBox.getItemText (i) == current)
            presetBox.setSelectedId (presetBox.getItemId (i), juce::dontSendNotification);

    if (presetBox.getSelectedId() == 0)
        presetBox.setText (current, juce::dontSendNotification);
}

void KlamEditor::choosePreset()
{
    const int id = presetBox.getSelectedId();
    if (id <= 0)
        return;

    if (id <= builtInItemCount)
        processor.applyPreset (id - 1);
    else if (id > 1000)
        processor.loadUserPreset (presetBox.getItemText (presetBox.indexOfItemId (id)));
}

juce::String KlamEditor::proposedPresetName (const juce::String& currentPresetName)
{
    return currentPresetName.startsWith ("MY ") ? currentPresetName : juce::String ("MY KLAM");
}

void KlamEditor::openSaveDialog()
{
    if (saveDialog != nullptr)
        return;

    saveDialog = std::make_unique<juce::AlertWindow> ("SAVE PRESET", "Name it. It shows up under YOURS in every Klam.",
                                                      juce::MessageBoxIconType::NoIcon, this);
    saveDialog->setLookAndFeel (&look);
    saveDialog->addTextEditor ("name", proposedPresetName (processor.getCurrentPresetName()), {});
    saveDialog->addButton ("SAVE", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The framework puts its buttons first in the focus order, so the dialog, and a window manager that focuses
    // it later, would hand the focus to SAVE and typing would go nowhere. The field comes first instead: it takes
    // the focus whenever the dialog does, with its text selected, so typing replaces the name and Return saves.
    auto* field = saveDialog->getTextEditor ("name");
    field->setTitle ("Preset name");
    field->setExplicitFocusOrder (1);
    for (auto* child : saveDialog->getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            child->setExplicitFocusOrder (2);

    // The editor owns the dialog and may be deleted before the callback arrives.
    saveDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [safe = juce::Component::SafePointer<KlamEditor> (this)] (int result)
                                     {
                                         if (safe != nullptr)
                                             safe->finishSaveDialog (result);
                                     }),
                                 false);
}

void KlamEditor::finishSaveDialog (int result)
{
    if (saveDialog == nullptr)
        return;

    const auto typed = saveDialog->getTextEditorContents ("name");
    saveDialog->setLookAndFeel (nullptr);
    saveDialog.reset();

    if (result == 1 && processor.saveUserPreset (typed))
    {
        rebuildPresetMenu();
        spokenPresetName = processor.getCurrentPresetName();
        announce ("SAVED PRESET " + spokenPresetName);
    }
}

//==============================================================================
void KlamEditor::setHelpShown (bool shown)
{
    helpShown = shown;
    helpButton.setToggleState (shown, juce::dontSendNotification);
    overlay.setVisible (shown);
    if (shown)
        overlay.toFront (false);
    // The button stays above the page so that a second click on it closes the page.
    helpButton.toFront (false);
}

juce::Rectangle<int> KlamEditor::designBoundsOf (const juce::Component& control)
{
    return control.getBoundsInParent().transformedBy (control.getTransform().inverted());
}

void KlamEditor::paintHelpPage (juce::Graphics& g)
{
    const auto& theme = *currentTheme;
    g.fillAll (HelpPage::backdropColour (theme));
    g.addTransform (juce::AffineTransform::scale (uiScale));

    const juce::Component* const controls[] = { &meter,   &thresholdKnob, &makeupKnob,  &mixKnob,
                                                &hpfKnob, &ratioPills,    &attackPills, &releasePills };
    for (size_t i = 0; i < HelpPage::cards.size(); ++i)
        HelpPage::drawCard (g, designBoundsOf (*controls[i]), HelpPage::cards[i], fonts, theme);
}

juce::PopupMenu KlamEditor::createColourMenu()
{
    juce::PopupMenu menu;
    // A menu shown with only a target component would be drawn by the framework's default look.
    menu.setLookAndFeel (&look);
    menu.addSectionHeader ("COLORS");
    for (size_t i = 0; i < themes.size(); ++i)
        menu.addItem (static_cast<int> (i) + 1, themes[i].name, true, currentTheme == &themes[i]);
    return menu;
}

void KlamEditor::showColourMenu()
{
    colourMenuShown = true;
    createColourMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&colourButton),
                                      [safe = juce::Component::SafePointer<KlamEditor> (this)] (int result)
                                      {
                                          if (safe != nullptr)
                                          {
                                              safe->colourMenuShown = false;
                                              safe->applyThemeChoice (result);
                                          }
                                      });
}

void KlamEditor::applyThemeChoice (int menuItemId)
{
    if (menuItemId < 1)
        return;

    const int index = juce::jmin (menuItemId - 1, static_cast<int> (themes.size()) - 1);
    currentTheme = &themes[static_cast<size_t> (index)];
    saveThemeIndex (index);
    look.applyThemeColours();
    sendLookAndFeelChange();
    repaint();
}

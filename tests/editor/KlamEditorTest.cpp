/*
 * Drives an editor together with a live processor and checks what a user would see: layout, texts,
 * menus, dialogs, themes and repaints. The base fixture gives a test its own home folder,
 * processor and editor; the test then changes one side and reads the other, mostly after calling
 * timerCallback by hand, because that tick carries processor state into the controls. Clicks made
 * with triggerClick and the callbacks of closed dialogs arrive as messages, so they take effect
 * while pump or pumpUntil runs. The derived paint fixture opens the editor as a real window and
 * lays counting children over it and its controls; its counts mean something once the window has
 * gone quiet and they were reset.
 */
#include "editor/KlamEditor.h"
#include "host/MessagePump.h"
#include "look/SharedSettings.h"
#include "presets/BuiltInPresets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
// Outside a standalone program the framework leaves Xlib's default error handler in place, which ends
// the process on the first error; a bare test display has no window manager, so some of the atoms the
// framework asks for do not exist there. Errors are ignored instead, as a host would.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    // Xlib is looked up at run time, so the tests need not link to it. If the library or the
    // function is not found, nothing is installed and the tests go on. The handle stays open,
    // which keeps the library loaded.
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

// Takes a value in the parameter's own units; the notifying call wants it normalised to 0..1,
// hence the conversion. The id must be one the processor has, because the pointer is used
// unchecked.
void setParameter (KlamProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Builds a single left press without a drag: the current position and the press position are the
// same point, as are the two times. The event can be handed straight to a component's mouseDown,
// past the window system and any hit testing.
juce::MouseEvent mouseDownEvent (juce::Component& target, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             position,
             now,
             1,
             false };
}

// The part of a menu item that the tests compare. Headings appear with id 0, which no choosable
// item here uses.
struct MenuEntry
{
    juce::String text;
    int id;
    bool heading;

    // Lets whole menus be compared as vectors, so a wrong order or an extra entry fails as surely
    // as a wrong text.
    bool operator== (const MenuEntry& other) const
    {
        return text == other.text && id == other.id && heading == other.heading;
    }
};

// Flattens the top level of a menu in display order, headings included. The iterator does not
// descend into submenus unless asked to.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text, item.itemID, item.isSectionHeader });
    }
    return entries;
}

// Derived from the executable's place and not from HOME, so the images outlive the home folder
// that TearDown deletes.
juce::File artifactFolder()
{
    // <build dir>/tests/KlamTests -> <build dir>/artifacts/editor
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("artifacts")
        .getChildFile ("editor");
}

/** Counts the paints of the component it is put on: a child over all of it that draws nothing and takes no
    clicks, so it is painted exactly when some part of its parent is, with the part painted as its clip. */
class PaintProbe final : public juce::Component
{
public:
    // The size is taken once, here. If the parent is resized later the probe no longer covers it
    // exactly, so tests that use probes keep the window at one size.
    explicit PaintProbe (juce::Component& parent)
    {
        setInterceptsMouseClicks (false, false);
        setBounds (parent.getLocalBounds());
        parent.addAndMakeVisible (this);
    }

    // A parent destroyed earlier has already let go of its children, in which case there is
    // nothing to leave.
    ~PaintProbe() override
    {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        // The probe sits at the parent's origin, so its clip needs no conversion. Several paints
        // merge into one bounding box: 10 x 10 areas at (0, 0) and (50, 50) give 60 x 60 at the
        // origin, so the result can include pixels that were not painted.
        painted = painted.isEmpty() ? g.getClipBounds() : painted.getUnion (g.getClipBounds());
    }

    void reset()
    {
        paints = 0;
        painted = {};
    }

    int paints = 0;
    juce::Rectangle<int> painted; // in the parent's coordinates
};

// The assertions end this helper and not the calling test: a failed write is recorded as a
// failure, but the caller carries on.
void saveImage (const juce::Image& image, const juce::String& name)
{
    auto folder = artifactFolder();
    ASSERT_TRUE (folder.createDirectory());
    auto file = folder.getChildFile (name + ".png");
    // A FileOutputStream opened on an existing file appends to it, so an image left by an earlier
    // run has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// The largest difference in one channel, with alpha ignored. For (10, 20, 30) and (15, 60, 25) the
// channels differ by 5, 40 and 5, so the distance is 40.
int colourDistance (juce::Colour a, juce::Colour b)
{
    const auto d = [] (juce::uint8 x, juce::uint8 y) { return std::abs (static_cast<int> (x) - static_cast<int> (y)); };
    return juce::jmax (d (a.getRed(), b.getRed()), d (a.getGreen(), b.getGreen()), d (a.getBlue(), b.getBlue()));
}

// Rendered at scale 1, so one image pixel stands for one unit of the component, whatever the
// display's own scale.
void saveSnapshot (juce::Component& component, const juce::String& name)
{
    saveImage (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), name);
}

// Finds a popup menu by the name the framework gives its window component. Null means that no menu
// is showing, so tests can wait on it for both opening and closing.
juce::Component* shownMenuWindow()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c->isVisible() && c->getName() == "menu")
            return c;
    return nullptr;
}
} // namespace

// Every test gets a home folder of its own, so parallel test processes never share presets or the theme.
class KlamEditorTest : public ::testing::Test
{
protected:
    // HOME has to point to the new folder before the processor and editor exist, because a new
    // editor starts with the saved theme. The X error handler likewise has to be in place before a
    // test opens a window.
    void SetUp() override
    {
        const char* inherited = std::getenv ("HOME");
        previousHome = inherited != nullptr ? inherited : "";
        // The process id separates parallel test processes, and the Uuid separates tests that run
        // one after another in the same process.
        home =
            juce::File (previousHome.isNotEmpty() ? previousHome : juce::String ("/tmp"))
                .getChildFile ("editor-" + juce::String (static_cast<int> (getpid())) + "-" + juce::Uuid().toString());
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        ignoreXErrors();
        processor = std::make_unique<KlamProcessor>();
        editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
    }

    // The order matters: the editor goes before the processor it works on, and the messages both
    // leave behind are delivered while HOME still points to the private folder. Only then is HOME
    // put back and the folder deleted.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        processor.reset();
        pump (20);
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // Calls createEditor directly, so the processor does not register the result as its active
    // editor and the caller owns it. Should the editor be of another type the result is null,
    // which SetUp checks.
    static std::unique_ptr<KlamEditor> openEditor (KlamProcessor& p)
    {
        return std::unique_ptr<KlamEditor> (dynamic_cast<KlamEditor*> (p.createEditor()));
    }

    juce::File presetFolder() const { return KlamProcessor::getUserPresetFolder(); }

    // Writes a user preset file under exactly `fileName`, whatever its case.
    void writeUserPresetFile (const juce::String& fileName)
    {
        // Read before the save, which makes TEMPLATE the current preset. Only a start from DEFAULT
        // is restored below, so callers use this helper while DEFAULT is current.
        const auto currentName = processor->getCurrentPresetName();
        ASSERT_TRUE (processor->saveUserPreset ("TEMPLATE"));
        // The content comes from a real save, so the file is one the processor itself wrote.
        // Renaming it afterwards gives a name in any case, which typing it in the dialog would
        // not.
        ASSERT_TRUE (presetFolder()
                         .getChildFile ("TEMPLATE.klam")
                         .moveFileTo (presetFolder().getChildFile (fileName + ".klam")));
        // Put the preset bookkeeping back to where it was before the helper ran.
        if (currentName == "DEFAULT")
            processor->applyPreset (0);
    }

    juce::String previousHome;
    juce::File home;
    std::unique_ptr<KlamProcessor> processor;
    // Declared after the processor, so that it is destroyed first even if TearDown did not get as
    // far as resetting it.
    std::unique_ptr<KlamEditor> editor;
};

//==============================================================================
TEST_F (KlamEditorTest, ControlsSitAtTheirDesignBoundsAndScaleTogetherWithTheWidth)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_FLOAT_EQ (editor->getUiScale(), 1.0f);
    // 33 ms between ticks is about 30 refreshes a second.
    EXPECT_EQ (editor->getTimerInterval(), 33);

    struct Placement
    {
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // All in design units of a 1040 x 600 window. The four knobs start at 464 and are 138 wide, so
    // the last ends at 464 + 4 * 138 = 1016, leaving the same margin of 24 as on the left. The
    // meter ends at 92 + 460 = 552, where the status line begins.
    const Placement placements[] = {
        { &editor->meter, { 24, 92, 420, 460 } },        { &editor->thresholdKnob, { 464, 92, 138, 210 } },
        { &editor->makeupKnob, { 602, 92, 138, 210 } },  { &editor->mixKnob, { 740, 92, 138, 210 } },
        { &editor->hpfKnob, { 878, 92, 138, 210 } },     { &editor->ratioPills, { 464, 314, 276, 79 } },
        { &editor->attackPills, { 464, 393, 552, 79 } }, { &editor->releasePills, { 464, 472, 460, 79 } },
        { &editor->presetBox, { 376, 20, 230, 40 } },    { &editor->helpButton, { 24, 22, 36, 36 } },
        { &editor->saveButton, { 616, 20, 90, 40 } },    { &editor->listenButton, { 716, 20, 190, 40 } },
        { &editor->colourButton, { 916, 20, 100, 40 } },
    };

    for (const auto& p : placements)
    {
        EXPECT_EQ (p.control->getBounds(), p.bounds) << p.control->getName();
        EXPECT_EQ (KlamEditor::designBoundsOf (*p.control), p.bounds);
    }
    // The overlay comes after every control, so once shown it lies above them all.
    for (const auto& p : placements)
        EXPECT_LT (editor->getIndexOfChildComponent (p.control), editor->getIndexOfChildComponent (&editor->overlay));
    EXPECT_FALSE (editor->overlay.isVisible());

    struct Resize
    {
        juce::Rectangle<int> requested;
        int width, height;
        float scale;
    };
    // The scale is the width divided by 1040. A request for 1560 x 600 keeps its width, giving a
    // scale of 1.5, and gets the height that belongs to it: 600 * 1.5 = 900.
    const Resize resizes[] = {
        { { 0, 0, 780, 450 }, 780, 450, 0.75f },    { { 0, 0, 2080, 1200 }, 2080, 1200, 2.0f },
        { { 0, 0, 4000, 3000 }, 2080, 1200, 2.0f }, // beyond the maximum: clamped
        { { 0, 0, 100, 100 }, 780, 450, 0.75f },    // below the minimum: clamped
        { { 0, 0, 1560, 600 }, 1560, 900, 1.5f },   // another shape: brought to 1040 : 600
    };

    for (const auto& r : resizes)
    {
        // Goes through the editor's constrainer, which applies the size limits and the fixed
        // shape. A plain setSize would bypass both.
        editor->setBoundsConstrained (r.requested);
        EXPECT_EQ (editor->getWidth(), r.width) << r.requested.toString();
        EXPECT_EQ (editor->getHeight(), r.height) << r.requested.toString();
        EXPECT_FLOAT_EQ (editor->getUiScale(), r.scale);

        const auto scale = juce::AffineTransform::scale (r.scale);
        for (const auto& p : placements)
        {
            // Controls keep their layout in design units and carry the window's scale as a
            // transform, so one and the same transform is expected on all of them.
            EXPECT_TRUE (p.control->getTransform() == scale)
                << p.control->getTransform().mat00 << " " << r.requested.toString();
            // Each conversion rounds outwards, so a card may be one unit larger to the right and below.
            const auto design = KlamEditor::designBoundsOf (*p.control);
            EXPECT_TRUE (design.contains (p.bounds)) << design.toString();
            EXPECT_LE (design.getRight(), p.bounds.getRight() + 1);
            EXPECT_LE (design.getBottom(), p.bounds.getBottom() + 1);
        }
        // The overlay is the exception to the scaling: it has no transform and is laid out in
        // window units, so its bounds must follow the window itself.
        EXPECT_TRUE (editor->overlay.getTransform().isIdentity());
        EXPECT_EQ (editor->overlay.getBounds(), editor->getLocalBounds());
        // The framework's resize corner stays in the window's bottom right corner at every scale.
        auto* corner = editor->getChildComponent (editor->getNumChildComponents() - 1);
        // As the last child the corner lies above the overlay too, so it can be reached while the
        // help page is open.
        ASSERT_NE (dynamic_cast<juce::ResizableCornerComponent*> (corner), nullptr);
        EXPECT_EQ (corner->getBoundsInParent().getBottomRight(), editor->getLocalBounds().getBottomRight());
    }
}

TEST_F (KlamEditorTest, StatusLineSumsUpRatioAttackAndReleaseOfThePreset)
{
    // These are preset indexes counted from 0; the preset box uses the index plus 1 as its item
    // id. The texts also fix the number format: 30 and 10 without decimals, 0.1 and 0.3 with one.
    const std::pair<int, const char*> cases[] = {
        { 0, "RATIO 2:1   ATTACK 30 MS   RELEASE AUTO" },
        { 4, "RATIO 10:1   ATTACK 0.1 MS   RELEASE 0.1 S" },
        { 2, "RATIO 4:1   ATTACK 10 MS   RELEASE 0.3 S" },
    };

    for (const auto& [preset, expected] : cases)
    {
        processor->applyPreset (preset);
        editor->timerCallback();
        EXPECT_EQ (editor->statusText, expected);
        EXPECT_EQ (editor->shownStatusText, expected);
    }

    Settings s;
    s.ratio = 4;
    s.attackMs = 1.0f;
    s.releaseSeconds = 1.2f;
    // While not listening, the message is appended and the target of 3 dB leaves no trace in the
    // text. While listening, as in the next call, the instruction takes the message's place and
    // shows the target with one decimal, 5.0.
    EXPECT_EQ (KlamEditor::composeStatusText (s, false, 3.0f, "TOO QUIET"),
               "RATIO 4:1   ATTACK 1 MS   RELEASE 1.2 S   TOO QUIET");
    EXPECT_EQ (KlamEditor::composeStatusText (s, true, 5.0f, "TOO QUIET"),
               "RATIO 4:1   ATTACK 1 MS   RELEASE 1.2 S   LISTENING: PLAY THE LOUD PART FOR 6 SECONDS, IT SETS THE "
               "THRESHOLD FOR 5.0 DB OF KLAM");
}

// A host may size the window without asking the editor's constraints; the status line is drawn at 552
// design units down whatever the height, and a change must repaint it there.
TEST_F (KlamEditorTest, AStatusChangeRepaintsTheStatusLineWhereverTheHostSizedTheWindow)
{
    // Includes shapes other than 1040 : 600 and, with 1111, a scale that is not a round number, so
    // that rounding errors in the repaint area show up.
    const std::pair<int, int> sizes[] = { { 1040, 600 }, { 1560, 900 }, { 1040, 800 }, { 1300, 700 }, { 1111, 641 } };

    for (const auto& [width, height] : sizes)
    {
        // Uses setSize on purpose in place of the constrained call, to act like a host that picks
        // any size.
        editor->setSize (width, height);
        const float scale = static_cast<float> (width) / 1040.0f;
        // The text is 12 units high, centred in the 48-unit strip at 552; the repaint must take all of it and
        // leave the meter above alone.
        const auto textRows =
            juce::Rectangle<float> (24.0f, 552.0f, 992.0f, 48.0f).withSizeKeepingCentre (992.0f, 16.0f) * scale;
        // At 1300 x 700 the scale is 1.25 and the text rows, 568 to 584 in design units, land on
        // 710 to 730. That is below the window's edge, so nothing is visible and the next check
        // has nothing to demand.
        const auto visible = textRows.getIntersection (editor->getLocalBounds().toFloat());
        EXPECT_TRUE (visible.isEmpty() || editor->statusRepaintArea().toFloat().contains (visible))
            << width << " x " << height;
        // The meter ends on the very row where the strip starts. At a fractional scale, rounding
        // the top of the repaint area outwards would already overlap the meter and redraw it with
        // every status change.
        EXPECT_FALSE (editor->statusRepaintArea().intersects (editor->meter.getBoundsInParent()))
            << width << " x " << height;
        // Two rows of slack allow for rounding at the top and the bottom edge. At a scale of 1.5
        // the strip is 72 rows high, so at most 74 may be repainted.
        EXPECT_LE (editor->statusRepaintArea().getHeight(), juce::roundToInt (48.0f * scale) + 2)
            << width << " x " << height;
    }
}

TEST_F (KlamEditorTest, NeedleCoversAThirdOfTheWayPerTickAndLevelsStopAtTheDisplayFloor)
{
    // A tick takes the held values and clears them. With the timer running, one of its ticks could
    // take them before the call under test does.
    editor->stopTimer();
    processor->gainReductionHoldDb = 10.0f;
    processor->inputPeakHold = 1.0f;
    processor->outputPeakHold = 0.0f;
    editor->timerCallback();

    // The needle starts at 0 and covers 35 percent of the distance to 10, which gives 3.5. A peak
    // of 1.0 is 0 dB, and a peak of 0, which has no finite level in dB, shows as the floor of -60.
    EXPECT_FLOAT_EQ (editor->meter.gainReductionDb, 3.5f);
    EXPECT_FLOAT_EQ (editor->meter.inputDb, 0.0f);
    EXPECT_FLOAT_EQ (editor->meter.outputDb, -60.0f);
    EXPECT_EQ (processor->gainReductionHoldDb.load(), 0.0f); // taken, not copied

    // With nothing new held the needle falls towards 0. Keeping 65 percent per tick, 10 becomes
    // about 0.13 after ten ticks and 0.09 after eleven, so the eleventh is the first to pass the
    // limit below.
    editor->meter.gainReductionDb = 10.0f;
    for (int tick = 0; tick < 11; ++tick)
        editor->timerCallback();
    EXPECT_LT (editor->meter.gainReductionDb, 0.1f);
    EXPECT_GT (editor->meter.gainReductionDb, 0.0f);
}

TEST_F (KlamEditorTest, PresetBoxMarksAMovedParameterWithinOneTickAndDropsTheMarkWhenMovedBack)
{
    editor->stopTimer();
    processor->applyPreset (1);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MIX BUS KLAM");
    // Item id 2 belongs to preset index 1.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 2);

    setParameter (*processor, "makeup", 4.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MIX BUS KLAM *");
    // The marked text matches no item of the menu, so the box reports id 0, meaning no selection.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);

    // With no item selected, picking the preset's own item applies it again and discards the change.
    editor->presetBox.setSelectedId (2, juce::sendNotificationSync);
    // The value travels through the normalised range and back, so it is compared with a small
    // tolerance.
    EXPECT_NEAR (processor->getSettings().makeupDb, 1.5f, 1.0e-4f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MIX BUS KLAM");

    setParameter (*processor, "threshold", -30.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MIX BUS KLAM *");
    // Restoring the value by hand has to clear the mark as well: it depends on whether the
    // parameters match the preset, not on whether one was ever touched.
    setParameter (*processor, "threshold", builtInPresets[1].threshold);
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MIX BUS KLAM");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 2);
}

TEST_F (KlamEditorTest, ListenWithoutAudioShowsProgressThenAsksToPressPlay)
{
    // triggerClick posts a message and returns at once, so the request shows up only while the
    // message loop runs.
    editor->listenButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return processor->listenRequested.load(); }, 1000));
    editor->timerCallback();

    EXPECT_TRUE (editor->listenButton.getToggleState());
    EXPECT_EQ (editor->listenButton.getButtonText(), "LISTENING 0%");
    EXPECT_TRUE (editor->statusText.endsWith ("IT SETS THE THRESHOLD FOR 3.0 DB OF KLAM")) << editor->statusText;

    // The processor gives up after about two seconds without a processed sample.
    ASSERT_TRUE (pumpUntil ([this] { return !processor->listenRequested.load(); }, 4000));
    editor->timerCallback();
    EXPECT_FALSE (editor->listenButton.getToggleState());
    EXPECT_EQ (editor->listenButton.getButtonText(), "LISTEN");
    EXPECT_EQ (editor->statusText, "RATIO 2:1   ATTACK 30 MS   RELEASE AUTO   PRESS PLAY FIRST, THEN LISTEN");

    // The percentage is truncated toward zero.
    processor->listenLength = 1000;
    // Sets the progress fields directly to imitate a capture near its end: 999 of 1000 samples are
    // 99.9 percent, and rounding would show 100 before the capture is complete.
    processor->listenPosition = 999;
    processor->listenCapturing = true;
    editor->timerCallback();
    EXPECT_EQ (editor->listenButton.getButtonText(), "LISTENING 99%");
    // No real capture is running that would clear this flag, so the test does it before the editor
    // and processor are torn down.
    processor->listenCapturing = false;
}

TEST_F (KlamEditorTest, PresetMenuListsBuiltInsThenUserPresetsAndSelectsTheLastMatch)
{
    // Built-in presets have ids from 1 upwards in list order, and the heading has id 0.
    const std::vector<MenuEntry> builtIns{ { "BUILT IN", 0, true },      { "DEFAULT", 1, false },
                                           { "MIX BUS KLAM", 2, false }, { "DRUM BUS PUNCH", 3, false },
                                           { "MASTER TOUCH", 4, false }, { "PARALLEL SMASH", 5, false } };
    EXPECT_EQ (entriesOf (*editor->presetBox.getRootMenu()), builtIns);
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1);

    writeUserPresetFile ("GAMMA");
    writeUserPresetFile ("alpha");
    writeUserPresetFile ("Beta");
    writeUserPresetFile ("DEFAULT");
    // The files were put there by renaming, not through the SAVE button, so the test asks for a
    // fresh menu itself.
    editor->rebuildPresetMenu();

    auto expected = builtIns;
    // User presets are numbered from 1001, clear of the built-in ids, and sorted without regard to
    // case. A plain character sort would put the lower-case alpha after GAMMA.
    expected.insert (expected.end(), { { "YOURS", 0, true },
                                       { "alpha", 1001, false },
                                       { "Beta", 1002, false },
                                       { "DEFAULT", 1003, false },
                                       { "GAMMA", 1004, false } });
    EXPECT_EQ (entriesOf (*editor->presetBox.getRootMenu()), expected);
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1003); // the user's DEFAULT, listed after the built-in one

    // With synchronous notification the box's change handler runs inside this call, so the
    // processor can be checked on the next line without pumping messages.
    editor->presetBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentPresetName(), "PARALLEL SMASH");
    EXPECT_EQ (processor->getSettings().ratio, 10);

    editor->presetBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentPresetName(), "alpha");
    // The user files were saved while DEFAULT was in force, so choosing one brings back its ratio
    // of 2 in place of the 10 just loaded.
    EXPECT_EQ (processor->getSettings().ratio, 2);
}

TEST_F (KlamEditorTest, ChoosingAUserPresetWhoseFileIsGoneChangesNothingAndTheBoxRecovers)
{
    editor->stopTimer();
    writeUserPresetFile ("GONE");
    processor->applyPreset (4);
    editor->timerCallback();
    ASSERT_EQ (editor->presetBox.getSelectedId(), 5);

    // The file disappears behind the editor's back, so the choice below refers to a preset that
    // can no longer be loaded.
    ASSERT_TRUE (presetFolder().getChildFile ("GONE.klam").deleteFile());
    editor->presetBox.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentPresetName(), "PARALLEL SMASH");
    EXPECT_EQ (processor->getSettings().ratio, 10);

    // One tick must bring the box back in line with the processor, which still holds PARALLEL
    // SMASH, and drop the entry whose file is gone.
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "PARALLEL SMASH");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 5);
    EXPECT_EQ (editor->presetBox.indexOfItemId (1001), -1);
}

TEST_F (KlamEditorTest, SaveDialogProposesAMyNameAndSavesTheTypedNameTrimmedAndUpperCased)
{
    // Of these names the first alone is proposed again: it starts with an upper-case MY followed
    // by a space. MYMIX lacks the space and my mix the capitals, so both fall back to MY KLAM.
    EXPECT_EQ (KlamEditor::proposedPresetName ("MY MIX"), "MY MIX");
    EXPECT_EQ (KlamEditor::proposedPresetName ("DEFAULT"), "MY KLAM");
    EXPECT_EQ (KlamEditor::proposedPresetName ("MYMIX"), "MY KLAM");
    EXPECT_EQ (KlamEditor::proposedPresetName ("my mix"), "MY KLAM");

    editor->stopTimer();
    editor->saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog != nullptr; }, 1000));
    auto* dialog = editor->saveDialog.get();
    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "MY KLAM");
    EXPECT_TRUE (dialog->isCurrentlyModal());

    // triggerClick does not pass through mouse input, so the modal dialog does not block it. The
    // editor itself has to refuse a second dialog, and the pump gives the click time to arrive.
    editor->saveButton.triggerClick();
    pump (30);
    EXPECT_EQ (editor->saveDialog.get(), dialog); // one dialog at a time

    // The first typed character replaces the selection, so the proposed name does not end up in
    // front of the typed one.
    field->selectAll();
    for (auto c : juce::String (" my mix "))
        field->keyPressed (juce::KeyPress (0, juce::ModifierKeys(), c));
    EXPECT_EQ (field->getText(), " my mix ");
    // The field hands Return on to the dialog, whose SAVE button owns that key.
    EXPECT_FALSE (field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // Calls through the base class; the method is virtual, so the dialog's own key handling still
    // runs.
    EXPECT_TRUE (static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 1000));

    // The typed name had a space at both ends and small letters; the file name has neither.
    EXPECT_TRUE (presetFolder().getChildFile ("MY MIX.klam").existsAsFile());
    EXPECT_EQ (editor->presetBox.getText(), "MY MIX");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1001);
    // A further tick must not add the mark for changed parameters: the preset just saved equals
    // the current settings.
    editor->timerCallback();
    EXPECT_EQ (editor->presetBox.getText(), "MY MIX");

    // Only spaces: the dialog closes and nothing is saved.
    editor->openSaveDialog();
    ASSERT_NE (editor->saveDialog, nullptr);
    field = editor->saveDialog->getTextEditor ("name");
    EXPECT_EQ (field->getText(), "MY MIX");
    field->setText ("   ");
    // The dialog offers its buttons as plain children, so SAVE is found by type and name.
    for (auto* child : editor->saveDialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "SAVE")
            button->triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 1000));
    // The one file is MY MIX.klam from the first half of the test; the name made of spaces added
    // none.
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (processor->getCurrentPresetName(), "MY MIX");
}

// Keys come through XTEST to whichever window has the X focus, so this runs on a display of its own (the
// SaveDialogTakesTypingOnAPrivateDisplay test), where no other test's window can take the focus.
TEST_F (KlamEditorTest, TheSaveDialogOpensWithItsFieldFocusedAndSelectedSoTypingAtOnceNamesThePreset)
{
    if (std::getenv ("KLAM_PRIVATE_DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display of its own";

    editor->stopTimer();
    editor->saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog != nullptr; }, 1000));
    auto* field = editor->saveDialog->getTextEditor ("name");
    // Keyboard focus is granted by the window system some time after the dialog opens, so it has
    // to be waited for.
    ASSERT_TRUE (pumpUntil ([field] { return field->hasKeyboardFocus (false); }, 3000));
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, field->getText().length()));

    const auto typeKeys = [] (const juce::StringArray& arguments)
    {
        juce::StringArray command ("xdotool");
        command.addArray (arguments);
        juce::ChildProcess xdotool;
        // Flags of 0 ask for none of the tool's output, so there is no pipe that has to be read
        // while it runs.
        ASSERT_TRUE (xdotool.start (command, 0));
        // Waits by pumping, because the keys the tool sends arrive as events of this very process.
        // A blocking wait would leave them unhandled until the tool had finished.
        ASSERT_TRUE (pumpUntil ([&xdotool] { return !xdotool.isRunning(); }, 10000));
        EXPECT_EQ (xdotool.getExitCode(), 0u);
    };
    typeKeys ({ "type", "--delay", "20", "drum bus" });
    // The text must be exactly what was typed: a leftover of the proposed name would mean that it
    // was not selected when the first key came.
    ASSERT_TRUE (pumpUntil ([field] { return field->getText() == "drum bus"; }, 3000)) << field->getText();
    typeKeys ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 3000));
    EXPECT_TRUE (presetFolder().getChildFile ("DRUM BUS.klam").existsAsFile());
    EXPECT_EQ (processor->getCurrentPresetName(), "DRUM BUS");

    // A window manager focuses a new window after it is shown: the focus that then arrives goes to the field too.
    editor->openSaveDialog();
    ASSERT_NE (editor->saveDialog, nullptr);
    field = editor->saveDialog->getTextEditor ("name");
    ASSERT_TRUE (pumpUntil ([field] { return field->hasKeyboardFocus (false); }, 3000));
    // Takes the focus away first, so that the focus found later can only come from the peer's
    // notice below.
    juce::Component::unfocusAllComponents();
    ASSERT_FALSE (field->hasKeyboardFocus (false));
    auto* peer = editor->saveDialog->getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleFocusGain();
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, field->getText().length()));
    // Closes the dialog with the result 0, which saves nothing. The editor's pointer is cleared by
    // a callback that arrives as a message, hence the wait.
    editor->saveDialog->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 1000));
}

TEST_F (KlamEditorTest, ClosingTheWindowWithTheSaveDialogOpenSavesNothing)
{
    editor->openSaveDialog();
    ASSERT_NE (editor->saveDialog, nullptr);
    editor->saveDialog->getTextEditor ("name")->setText ("MY CLOSED MIX");

    // Deletes the editor while the dialog is modal and holds a valid name, so a save made by
    // mistake would leave a file behind.
    editor.reset();
    pump (100); // the dismissed dialog's callback arrives now and must find nothing to do

    // The preset folder may not exist at all, which is just as good as an empty one.
    EXPECT_FALSE (presetFolder().exists() && presetFolder().getNumberOfChildFiles (juce::File::findFiles) > 0);
    // A modal component left behind would go on blocking input to other windows of the process.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (processor->getCurrentPresetName(), "DEFAULT");
}

TEST_F (KlamEditorTest, HelpPageOpensOverTheControlsCatchesTheNextClickAndCloses)
{
    editor->helpButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return editor->isHelpShown(); }, 1000));
    EXPECT_TRUE (editor->overlay.isVisible());
    EXPECT_TRUE (editor->helpButton.getToggleState());

    // Over the preset box and SAVE the overlay takes the click; "i" stays on top of it.
    for (auto point : { juce::Point<int> (490, 40), juce::Point<int> (660, 40), juce::Point<int> (200, 300) })
        EXPECT_EQ (editor->getComponentAt (point), &editor->overlay) << point.toString();
    // The button spans 36 units from (24, 22), so (42, 40) is its centre. It has to stay reachable
    // because it also closes the page.
    EXPECT_EQ (editor->getComponentAt (juce::Point<int> (42, 40)), &editor->helpButton);

    // Card 2 lies over the threshold knob: surface inside, accent outline at its left edge.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto& theme = editor->getCurrentTheme();
    EXPECT_EQ (image.getPixelAt (530, 290).getARGB(), theme.surface().getARGB());
    // Between two cards the dimmed background shows (blending may round by one step).
    const auto between = image.getPixelAt (455, 200);
    EXPECT_NEAR (between.getRed(), theme.background().getRed(), 1);
    EXPECT_NEAR (between.getBlue(), theme.background().getBlue(), 1);
    EXPECT_GT (image.getPixelAt (467, 200).getRed(), 0x80); // the accent outline

    // The point lies on the preset box underneath. The click must close the page and go no
    // further, which is why the current preset is checked afterwards.
    editor->overlay.mouseDown (mouseDownEvent (editor->overlay, { 490.0f, 40.0f }));
    EXPECT_FALSE (editor->isHelpShown());
    EXPECT_FALSE (editor->overlay.isVisible());
    EXPECT_FALSE (editor->helpButton.getToggleState());
    EXPECT_EQ (processor->getCurrentPresetName(), "DEFAULT");

    editor->helpButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return editor->isHelpShown(); }, 1000));
    editor->helpButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return !editor->isHelpShown(); }, 1000));
    EXPECT_FALSE (editor->helpButton.getToggleState());
}

TEST_F (KlamEditorTest, ColourMenuTicksTheThemeInUseAndAChoiceRecoloursAndIsRemembered)
{
    // Builds the menu anew for each call, so the ticks reflect the theme in use at that moment.
    auto tickedNames = [this]
    {
        juce::StringArray names;
        const auto menu = editor->createColourMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isTicked)
                names.add (it.getItem().text);
        return names;
    };

    const std::vector<MenuEntry> expected{ { "COLORS", 0, true }, { "GOLD", 1, false }, { "ICE", 2, false },
                                           { "RED", 3, false },   { "MINT", 4, false }, { "VIOLET", 5, false },
                                           { "LIGHT", 6, false } };
    EXPECT_EQ (entriesOf (editor->createColourMenu()), expected);
    EXPECT_EQ (tickedNames(), juce::StringArray ("GOLD"));

    // Opened before any theme is chosen, so this editor can show that a choice made in another
    // window does not reach it.
    auto otherProcessor = std::make_unique<KlamProcessor>();
    auto otherEditor = openEditor (*otherProcessor);

    // A popup menu reports 0 when it is dismissed without a choice, so 0 must leave the theme
    // alone.
    editor->applyThemeChoice (0);
    EXPECT_STREQ (editor->getCurrentTheme().name, "GOLD");

    // Menu ids are the theme's index plus 1: id 6 is themes[5], as the checks below expect.
    editor->applyThemeChoice (6);
    EXPECT_STREQ (editor->getCurrentTheme().name, "LIGHT");
    EXPECT_EQ (tickedNames(), juce::StringArray ("LIGHT"));
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // The point (5, 5) lies outside every control, since the topmost begin at y = 20, so it shows
    // the bare background.
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), themes[5].background().getARGB());
    EXPECT_EQ (themeIndexOf (loadSavedTheme()), 5);

    EXPECT_STREQ (otherEditor->getCurrentTheme().name, "GOLD"); // open editors keep their theme
    otherEditor.reset();
    otherEditor = openEditor (*otherProcessor);
    EXPECT_STREQ (otherEditor->getCurrentTheme().name, "LIGHT"); // a new one starts with the saved theme

    otherEditor->applyThemeChoice (99); // clamped to the last theme
    EXPECT_STREQ (otherEditor->getCurrentTheme().name, "LIGHT");
    otherEditor->applyThemeChoice (2);
    EXPECT_STREQ (otherEditor->getCurrentTheme().name, "ICE");
    EXPECT_STREQ (editor->getCurrentTheme().name, "LIGHT");
}

TEST_F (KlamEditorTest, ClosingTheWindowWithTheColourMenuShownChangesNoTheme)
{
    // The editor is visible but was not put on the desktop, so it is not counted here; the menu's
    // window is the one expected.
    const auto visibleWindows = []
    {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            count += juce::Desktop::getInstance().getComponent (i)->isVisible() ? 1 : 0;
        return count;
    };

    editor->colourButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return visibleWindows() == 1; }, 1000)); // the menu's window

    editor.reset();
    EXPECT_EQ (visibleWindows(), 0); // the menu went with the editor
    pump (100);                      // its callback arrives now and finds no editor

    // Index 0 is the default theme: the dismissed menu must not have stored a choice.
    EXPECT_EQ (themeIndexOf (loadSavedTheme()), 0);
    editor = openEditor (*processor);
    EXPECT_STREQ (editor->getCurrentTheme().name, "GOLD");
}

TEST_F (KlamEditorTest, OpeningAndClosingTheWindowManyTimesLeavesTheProcessorWorking)
{
    editor.reset();
    for (int i = 0; i < 25; ++i)
    {
        // Unlike createEditor, this registers the result as the processor's active editor, which
        // the next checks and the one after the loop rely on.
        auto* opened = processor->createEditorIfNeeded();
        ASSERT_NE (dynamic_cast<KlamEditor*> (opened), nullptr);
        EXPECT_EQ (processor->getActiveEditor(), opened);
        // Five of the 25 rounds, from 0 to 20 in steps of five, close the window while the save
        // dialog is open.
        if (i % 5 == 0)
            dynamic_cast<KlamEditor*> (opened)->openSaveDialog();
        pump (5);
        // The base class's destructor reports the deletion to the processor, which then forgets
        // its active editor.
        delete opened;
    }
    pump (50);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);

    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    // A sine at half of full scale. At 0.05 radians per sample one period takes about 126 samples,
    // so the block holds two of them.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));
    buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
    // The peak is still there to read because no editor is open whose tick would take it.
    EXPECT_GT (processor->inputPeakHold.load(), 0.0f);
}

TEST_F (KlamEditorTest, ScreenshotsOfEveryThemeTheHelpPageAndTheSizeLimits)
{
    editor->stopTimer();
    processor->gainReductionHoldDb = 4.0f;
    processor->inputPeakHold = 0.5f;
    processor->outputPeakHold = 0.3f;
    for (int tick = 0; tick < 12; ++tick)
    {
        // Every tick empties the holds, so they are filled again before each one. After twelve
        // ticks towards 4 the needle stands at about 3.98, close enough to rest for a steady
        // picture.
        processor->gainReductionHoldDb = 4.0f;
        processor->inputPeakHold = 0.5f;
        processor->outputPeakHold = 0.3f;
        editor->timerCallback();
    }

    for (int index = 0; index < static_cast<int> (themes.size()); ++index)
    {
        editor->applyThemeChoice (index + 1);
        saveSnapshot (*editor, "theme-" + juce::String (themes[static_cast<size_t> (index)].name).toLowerCase());
    }

    // Returns to the first theme, so the help, dialog and size pictures do not depend on the last
    // one in the list.
    editor->applyThemeChoice (1);
    editor->setHelpShown (true);
    saveSnapshot (*editor, "help");
    editor->setHelpShown (false);

    editor->openSaveDialog();
    ASSERT_NE (editor->saveDialog, nullptr);
    saveSnapshot (*editor->saveDialog, "save-dialog");
    editor->saveDialog->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 1000));

    editor->setBoundsConstrained ({ 0, 0, 780, 450 });
    saveSnapshot (*editor, "minimum");
    editor->setHelpShown (true);
    saveSnapshot (*editor, "help-minimum");
    editor->setHelpShown (false);
    editor->setBoundsConstrained ({ 0, 0, 2080, 1200 });
    saveSnapshot (*editor, "maximum");

    EXPECT_TRUE (artifactFolder().getChildFile ("maximum.png").getSize() > 0);
}

//==============================================================================
// Painting is counted on the real window on the display: what the framework paints after the ticks.
class KlamEditorPaintTest : public KlamEditorTest
{
protected:
    void SetUp() override
    {
        // The base fixture must run first, as it creates the editor. Its timer is then stopped, so
        // that ticks come from tick() alone and can be counted.
        KlamEditorTest::SetUp();
        editor->stopTimer();
        // Without a native window the framework would paint nothing and the probes would stay at
        // zero.
        editor->addToDesktop (0);
        // This probe covers the whole editor, so it counts a paint of any control as well as of
        // the window's own drawing. The probes below tell the controls apart.
        window = std::make_unique<PaintProbe> (*editor);
        for (auto* control : std::initializer_list<juce::Component*>{
                 &editor->meter, &editor->thresholdKnob, &editor->makeupKnob, &editor->mixKnob, &editor->hpfKnob,
                 &editor->ratioPills, &editor->attackPills, &editor->releasePills, &editor->presetBox,
                 &editor->helpButton, &editor->saveButton, &editor->listenButton, &editor->colourButton })
            probes.emplace_back (control, std::make_unique<PaintProbe> (*control));
        ASSERT_TRUE (pumpUntil ([this] { return window->paints > 0; }, 10000)) << "the window was never drawn";

        waitUntilQuiet();
    }

    void TearDown() override
    {
        // The probes go while the controls they sit on still exist; the base fixture then destroys
        // the editor.
        probes.clear();
        window.reset();
        KlamEditorTest::TearDown();
    }

    // Pumping after each tick gives the window a chance to paint in between, as it would with the
    // timer running.
    void tick (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            editor->timerCallback();
            pump (5);
        }
    }

    // Paints every repaint asked for now, however busy the machine; the refresh timer is stopped, so nothing
    // else asks for one. The window skips a paint while the display has not finished the previous one.
    void paintPending()
    {
        for (int i = 0; i < 10; ++i)
        {
            pump (20);
            // The peer is the native window and is null for a component that is not on the
            // desktop.
            if (auto* peer = editor->getPeer())
                peer->performAnyPendingRepaintsNow();
        }
    }

    // The window system may expose a window and have it drawn whole now and then, a new one more than once;
    // the counts start once nothing has been drawn for half a second.
    void waitUntilQuiet()
    {
        // One round takes at least half a second, 10 * 20 ms in paintPending and 300 ms here.
        // After 40 rounds it returns without a failure, so a window that keeps painting shows up
        // in the counts of the test itself.
        for (int i = 0; i < 40; ++i)
        {
            const auto paintsBefore = window->paints;
            paintPending();
            pump (300);
            if (window->paints == paintsBefore)
                return;
        }
    }

    void resetCounts()
    {
        // Waiting comes before clearing: a late expose that arrived after the reset would be
        // counted against the test.
        waitUntilQuiet();
        window->reset();
        for (auto& [control, probe] : probes)
            probe->reset();
    }

    // Throws when the control has no probe, so a mistake in a test ends as a failure and not as a
    // null reference.
    PaintProbe& probeOf (juce::Component& control)
    {
        for (auto& [c, probe] : probes)
            if (c == &control)
                return *probe;
        throw std::logic_error ("no probe on that control");
    }

    // Every control that painted, by its place in the list of probes, for readable failures.
    std::vector<juce::Component*> paintedControls()
    {
        std::vector<juce::Component*> painted;
        for (auto& [control, probe] : probes)
            if (probe->paints > 0)
                painted.push_back (control);
        return painted;
    }

    std::unique_ptr<PaintProbe> window;
    // The control pointers do not own anything; they are the keys for probeOf. The order given in
    // SetUp is also the order in which paintedControls reports.
    std::vector<std::pair<juce::Component*, std::unique_ptr<PaintProbe>>> probes;
};

TEST_F (KlamEditorPaintTest, ASettledWindowWithNoAudioPaintsNothingAndNewMeterValuesPaintOnlyTheMeter)
{
    // The needle swings out and settles back; the levels drop to the floor.
    processor->gainReductionHoldDb = 10.0f;
    processor->inputPeakHold = 0.5f;
    processor->outputPeakHold = 0.25f;
    // Sixty ticks bring the needle so close to zero that nothing on the screen can still move.
    tick (60);
    resetCounts();

    // Ticks without new values must ask for no repaint at all; otherwise an idle window would be
    // redrawn some 30 times a second.
    tick (30);
    paintPending();
    EXPECT_EQ (window->paints, 0) << window->painted.toString();
    EXPECT_EQ (probeOf (editor->meter).paints, 0);

    const auto meterBounds = editor->meter.getBounds();
    const auto layout = editor->meter.getLayout();
    // The layout is in the meter's own coordinates while the window's probe records in the
    // editor's, so the row is moved by the meter's position. This holds at scale 1, the size these
    // tests use.
    const auto inputRow = layout.input.row.getSmallestIntegerContainer() + meterBounds.getPosition();

    // The last field is the largest area a change may repaint: the whole meter for the needle, but
    // just the input row with two units of slack for a level.
    const struct
    {
        const char* what;
        float gainReductionDb, inputPeak;
        juce::Rectangle<int> within;
    } changes[] = {
        { "a gain-reduction hold", 6.0f, 0.0f, meterBounds },
        { "an input level", 0.0f, 0.5f, inputRow.expanded (2) },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        processor->gainReductionHoldDb = c.gainReductionDb;
        processor->inputPeakHold = c.inputPeak;
        tick (1);
        ASSERT_TRUE (pumpUntil ([this] { return probeOf (editor->meter).paints > 0; }, 10000));
        paintPending();
        // A control beside the meter would appear in this list even if the painted area happened
        // to stay within the limit.
        EXPECT_EQ (paintedControls(), std::vector<juce::Component*>{ &editor->meter });
        EXPECT_TRUE (c.within.contains (window->painted)) << window->painted.toString();

        // Left alone again, it settles and stops painting.
        tick (60);
        resetCounts();
        tick (10);
        paintPending();
        EXPECT_EQ (window->paints, 0) << window->painted.toString();
    }
}

TEST_F (KlamEditorPaintTest, AParameterChangeRepaintsItsOwnControlAndNoOther)
{
    tick (2);
    resetCounts();

    // The values have to differ from the current ones. An unchanged parameter would repaint
    // nothing, and the wait in the loop would run out.
    const struct
    {
        const char* id;
        float value;
        juce::Component* control;
    } changes[] = {
        { "threshold", -20.0f, &editor->thresholdKnob },
        { "hpf", 90.0f, &editor->hpfKnob },
        { "ratio", 1.0f, &editor->ratioPills },
        { "release", 2.0f, &editor->releasePills },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.id);
        setParameter (*processor, c.id, c.value);
        tick (1);
        ASSERT_TRUE (pumpUntil ([&] { return probeOf (*c.control).paints > 0; }, 10000));
        paintPending();
        // The preset box marks the preset as changed the first time; the status line is the window's own.
        auto painted = paintedControls();
        // Removed in every round, so the check holds whether or not the preset box happened to
        // paint.
        painted.erase (std::remove (painted.begin(), painted.end(), &editor->presetBox), painted.end());
        EXPECT_EQ (painted, std::vector<juce::Component*>{ c.control }) << window->painted.toString();
        // Starts the next change from zero; otherwise this control's paints would be held against
        // the next one.
        resetCounts();
    }
}

TEST_F (KlamEditorTest, TheColourMenuIsDrawnByTheLookInEveryTheme)
{
    // GOLD and LIGHT, one dark and one light theme, so letters are checked both brighter and
    // darker than the body.
    for (const int id : { 1, 6 })
    {
        editor->applyThemeChoice (id);
        const auto& theme = editor->getCurrentTheme();
        SCOPED_TRACE (theme.name);

        editor->colourButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return shownMenuWindow() != nullptr; }, 2000));
        auto* menuWindow = shownMenuWindow();
        // The window can be visible before it has its full size, and a snapshot taken then would
        // miss rows.
        ASSERT_TRUE (pumpUntil ([&] { return menuWindow->getHeight() > 100; }, 2000));
        const auto image = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds(), true, 1.0f);
        saveImage (image, "colour-menu-" + juce::String (theme.name).toLowerCase());

        // The body is the surface; inside the frame, the rows that hold text are the header, then the items.
        const auto inner = image.getBounds().reduced (4);
        // The right and bottom edges of a rectangle lie just outside it, hence the - 1. This
        // corner is free of text, so it shows the plain body colour.
        EXPECT_EQ (image.getPixelAt (inner.getRight() - 1, inner.getBottom() - 1).getARGB(), theme.surface().getARGB());

        std::vector<std::pair<int, int>> lines; // first and last row of each line of text
        for (int y = inner.getY(); y < inner.getBottom(); ++y)
        {
            bool ink = false;
            // The scan of a row ends at its first clear pixel. The threshold of 40 leaves out
            // faint differences from the body.
            for (int x = inner.getX(); x < inner.getRight() && !ink; ++x)
                ink = colourDistance (image.getPixelAt (x, y), theme.surface()) > 40;
            // A row with ink opens a new line unless the row above had ink too. Ink on rows 10 to
            // 18 and 26 to 34 gives the pairs (10, 18) and (26, 34). Capital letters leave no
            // empty row within a line, so a name is not split.
            if (ink && (lines.empty() || lines.back().second != y - 1))
                lines.emplace_back (y, y);
            else if (ink)
                lines.back().second = y;
        }
        ASSERT_EQ (lines.size(), 7u); // "COLORS" and six themes

        // The strongest pixel of each line is its colour: the header in dimText, the items in text.
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // Starts from the body colour, at distance 0, so any pixel of a letter replaces it.
            auto strongest = theme.surface();
            for (int y = lines[i].first; y <= lines[i].second; ++y)
                for (int x = inner.getX(); x < inner.getRight(); ++x)
                    if (colourDistance (image.getPixelAt (x, y), theme.surface())
                        > colourDistance (strongest, theme.surface()))
                        strongest = image.getPixelAt (x, y);
            // Dark letters on a light body keep a little more of the body than light ones on a dark body.
            const auto expected = i == 0 ? theme.dimText() : theme.text();
            const auto other = i == 0 ? theme.text() : theme.dimText();
            // Smoothed letters seldom reach their full colour, so some distance is allowed. The
            // next check rules out a mix-up of the two text colours, which the tolerance alone
            // might let through.
            EXPECT_LE (colourDistance (strongest, expected), 48) << "line " << i;
            EXPECT_LT (colourDistance (strongest, expected), colourDistance (strongest, other)) << "line " << i;
        }

        // The menu has to be gone before the next theme, or shownMenuWindow could return this one
        // again.
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([] { return shownMenuWindow() == nullptr; }, 2000));
    }
}

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "readers/StoredXml.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
#if !JUCE_WINDOWS
// Set from a signal handler, so it must be a lock-free atomic and nothing more.
std::atomic<bool> quitRequestedBySignal{ false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void requestQuitFromSignal (int)
{
    quitRequestedBySignal.store (true);
}

void installQuitSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = requestQuitFromSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    // Replaces the framework's own SIGINT handler, which quits without storing the processor state.
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}
#else
// A Windows desktop program is asked to quit through its window messages, which reach systemRequestedQuit.
std::atomic<bool> quitRequestedBySignal{ false };

void installQuitSignalHandlers() {}
#endif

/** Moves the window wholly into the user area of the display it mostly lies on. */
void keepOnScreen (juce::Component& window)
{
    const auto bounds = window.getBounds();

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
    {
        const auto area = display->userArea;
        window.setTopLeftPosition (
            juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX()),
            juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - bounds.getHeight()), bounds.getY()));
    }
}
} // namespace

/** The standalone program: the framework's filter window and plug-in holder, with quitting on signals that stores
    the processor state like the close button, and a plain refusal to start when there is no display. */
class KlamStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    KlamStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        // The framework's usual place on Linux: ~/.config/Klam.settings.
        options.folderName = "~/.config";
#endif
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        appProperties.setStorageParameters (options);

        // A settings file that the framework's reader would hang or overrun on is kept aside unread,
        // and the program starts as on a first run.
        const auto file = options.getDefaultFile();

        if (file.existsAsFile() && !isReadableStoredXmlFile (file))
            file.moveFileTo (file.withFileExtension (".settings-unreadable"));
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Without a display the framework's window code would crash; say why and stop instead.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::fputs ("Klam: no display could be opened (is DISPLAY set?); the program needs a graphical "
                        "desktop.\n",
                        stderr);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        installQuitSignalHandlers();
        startTimer (100);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);

        // The framework clamps a remembered position before the resizable border is added, which can leave the
        // window's edge off a display that has since shrunk or gone.
        keepOnScreen (*mainWindow);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        stopTimer();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Dialogs that are still open would otherwise outlive the window they belong to.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    void timerCallback() override
    {
        if (quitRequestedBySignal.exchange (false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KlamStandaloneApp();
}

#pragma once

#include "presets/BuiltInPresets.h"
#include "presets/PresetLocks.h"
#include "processor/ListenCapture.h"
#include "processor/LiveValues.h"
#include "processor/Settings.h"
#include "processor/SignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

/** The stereo bus compressor: parameters, signal path, meters, LISTEN, presets and state. */
class KlamProcessor final : public juce::AudioProcessor, private juce::Timer
{
public:
    KlamProcessor();
    ~KlamProcessor() override;

    const juce::String getName() const override { return "Klam"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return numPrograms; }
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The parameters of ParameterTable, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The parameters in engineering units; any thread may call it. */
    Settings getSettings() const noexcept;

    //==============================================================================
    /** Makes built-in preset `index` (clamped to 0..4) current, as a program change does. */
    void applyPreset (int index);

    /** Records the current normalised parameter values as the unmodified state. */
    void recordPresetReference();

    /** True when any parameter has moved away from the recorded reference. */
    bool isPresetModified() const;

    /** The gain reduction in dB that LISTEN aims at for the preset in use. */
    float getListenTarget() const;

    /** The name of the preset in use, built-in or user; safe against a restore on another thread. */
    juce::String getCurrentPresetName() const;

    //==============================================================================
    /** Asks the audio thread to record six seconds of detector level from its next block. Makes the
        capture on first use. Message thread. */
    void startListen();

    /** The loudest level of the last complete capture in dB, at least -120 (-120 after prepareToPlay). */
    float getListenPeakDb() const;

    /** The text the editor shows after a LISTEN failure; empty otherwise. Message thread. */
    const juce::String& getListenMessage() const noexcept { return listenMessage; }

    /** The 50 ms tick: applies a parked host program change and moves LISTEN along. Message thread. */
    void timerCallback() override;

    //==============================================================================
    /** The folder that holds the user preset files. */
    static juce::File getUserPresetFolder();

    /** The user preset names in the folder, sorted without regard to case. */
    static juce::StringArray listUserPresets();

    /** The name a typed text is saved under: trimmed, upper case, a legal file name. */
    static juce::String normalisePresetName (const juce::String& typed);

    /** Saves the current parameters under the name made from `typed`; true when the file was written. */
    bool saveUserPreset (const juce::String& typed);

    /** Makes the user preset `name` current; does nothing when it cannot be read. */
    void loadUserPreset (const juce::String& name);

private:
    juce::String listenMessage;
    juce::String currentPresetName;

public:
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<bool> listenDone{ false };
    std::atomic<float> gainReductionHoldDb{ 0.0f };
    std::atomic<float> inputPeakHold{ 0.0f };
    std::atomic<float> outputPeakHold{ 0.0f };

private:
    SignalPath signalPath;

public:
    // The capture's length at the prepared rate, whether or not the capture has been made yet. Read by
    // the editor while prepareToPlay may change it on a host thread.
    std::atomic<int> listenLength{ 0 };

private:
    // The capture: empty until the first startListen, then listenLength levels (every page written),
    // until a solve takes it over. Guarded by listen's lock; the audio thread reaches it only through
    // listen's handover.
    std::vector<float> listenBuffer;

public:
    std::atomic<int> listenPosition{ 0 };
    std::atomic<bool> listenCapturing{ false };
    std::atomic<bool> listenRequested{ false };

private:
    // Written under the values lock of presetLocks; atomic so that a host may read the program from any thread.
    std::atomic<int> currentProgram{ 0 };
    int listenLastProgress = -1;
    int listenStallTicks = 0;
    std::atomic<int> pendingProgram{ -1 };
    // The message thread as the timer last saw it. Hosts change programs on the audio thread, where
    // asking the framework which thread this is would take its lock.
    std::atomic<juce::Thread::ThreadID> messageThread{ nullptr };
    bool programEchoPending = false;
    std::vector<float> presetReference;

    // Keep a preset change whole against a state restore on a host thread.
    PresetLocks presetLocks;

    // LISTEN's handover, lock, rate, peak and solve.
    ListenCapture listen;

    // The parameters' values as blocks play them, host values and parked programs included.
    LiveValues liveValues;

    static constexpr const char* stateType = "KLAM";
    static constexpr int numPrograms = static_cast<int> (builtInPresets.size());
    static constexpr int maxChannels = SignalPath::maxChannels; // the side-chain filters there, one a channel

    /** The settings of parked built-in preset `program` (or of the parameters when negative), with pending host
        values over them. */
    Settings settingsOver (int program) const noexcept;

    void applyPendingProgram();
    void applyProgramChange (int index);
    void beginListenSolve();
    void captureListenLevels (const float* levelsDb, int count) noexcept;
    void replaceParameterState (juce::ValueTree tree);

    /** Takes a complete capture from the audio thread for its solve, with the rate it was taken at; empty when
        there is none, or when it is too quiet to solve (listenMessage then says so). Message thread. */
    std::vector<float> takeListenCapture (double& rate);

    /** Sets the threshold a solve found, unless the LISTEN it belongs to no longer counts. Message thread. */
    void finishListen (float thresholdDb);

    //==============================================================================
    // For the shell, the tool and the tests named below, which need more than the framework's interfaces give.

    // The LV2 shell, whose host sets port values on the audio thread and reads the gain reduction per block.
    friend class KlamLv2Plugin;
    void setHostValue (int index, float plainValue) noexcept { liveValues.setHostValue (index, plainValue); }
    void applyHostValues() { liveValues.applyHostValues(); }
    float getBlockGainReductionDb() const noexcept { return signalPath.getGainReductionMaxDb(); }

    // klam-render, which runs no message loop: the timer's LISTEN solve, here and now, once a capture is done.
    friend class Renderer;
    void solveListenNow();

    // The tests, which watch a solve on its worker and play host values as the LV2 shell does.
    friend struct ProcessorProbe;
    bool isSolvingListen() const noexcept { return listen.isSolving(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KlamProcessor)
};

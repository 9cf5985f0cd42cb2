#pragma once

#include "presets/PresetLocks.h"
#include "processor/ListenCapture.h"
#include "processor/ParameterTable.h"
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

    /** Plays `plainValue` (in the parameter's own units) for parameter `index` (host order) from the
        next block on, snapped and clamped as the parameter would store it, until the timer has made
        it the parameter's value. For shells whose hosts set values on the audio thread, which may
        neither lock nor notify listeners. Audio thread; a bad index is ignored. */
    void setHostValue (int index, float plainValue) noexcept;

    /** Makes the values set by setHostValue the parameters' own. The timer calls it; a shell also
        calls it before saving state. Not on the audio thread. */
    void applyHostValues();

    /** The largest smoothed gain reduction in dB of the last processed block. Audio thread. */
    float getBlockGainReductionDb() const noexcept { return signalPath.getGainReductionMaxDb(); }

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

    /** True while a finished capture is being solved on its worker thread. Message thread. */
    bool isSolvingListen() const noexcept;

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

    /** The file loadUserPreset reads for `name`, or an invalid File when there is none. */
    static juce::File findUserPresetFile (const juce::String& name);

    //==============================================================================
    static constexpr int numPrograms = 5;
    static constexpr int maxChannels = SignalPath::maxChannels; // the side-chain filters there, one a channel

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

    static constexpr const char* stateType = "KLAM";

    static constexpr size_t numParameters = ParameterTable::all.size();

    // Values a shell set on the audio thread, waiting for the timer: one is played while its
    // written count is ahead of its applied count. Only the audio thread writes a value and its
    // count; only the timer writes the applied count.
    struct HostValue
    {
        std::atomic<float> plain{ 0.0f };
        std::atomic<uint32_t> written{ 0 };
        std::atomic<uint32_t> applied{ 0 };
    };
    std::array<HostValue, numParameters> hostValues;
    // The parameters and their raw values, in host order.
    std::array<juce::RangedAudioParameter*, numParameters> rangedParameters{};
    std::array<std::atomic<float>*, numParameters> rawValues{};

    // Each built-in preset's raw values as its parameters hold them once applied, so that a parked
    // program change plays exactly what the timer will apply.
    using RawValues = std::array<float, numParameters>;
    std::array<RawValues, numPrograms> builtInValues{};

    /** The settings of `base` (or of the parameters when null), with pending host values over them. */
    Settings settingsOver (const RawValues* base) const noexcept;

    void applyPendingProgram();
    void applyProgramChange (int index);
    void beginListenSolve();
    void finishListenSolve();
    void captureListenLevels (const float* levelsDb, int count) noexcept;
    void replaceParameterState (juce::ValueTree tree);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KlamProcessor)
};

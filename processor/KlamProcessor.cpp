#include "processor/KlamProcessor.h"

#include "editor/KlamEditor.h"
#include "presets/BuiltInPresets.h"
#include "processor/ListenSolver.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "readers/NumberText.h"

#include <algorithm>
#include <cmath>

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterEntry& p)
{
    if (p.isChoice())
    {
        juce::StringArray choices;
        for (int i = 0; i < p.numChoices; ++i)
            choices.add (p.choices[static_cast<size_t> (i)]);
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ p.id, 1 }, p.name, choices,
                                                             static_cast<int> (p.defaultValue));
    }

    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ p.id, 1 }, p.name, juce::NormalisableRange<float>{ p.start, p.end, p.step, p.skew },
        p.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (p.unit).withValueFromStringFunction (
            // A host hands the text its user typed; the framework's own reader overflows on a long exponent.
            [] (const juce::String& text) { return static_cast<float> (readNumberText (text)); }));
}

/** What the raw value of the parameter at host index `index` means; the index is found when compiling, so a
    block looks up no identifier. */
template <int index>
float meaningAt (const std::array<float, ParameterTable::size>& raw) noexcept
{
    static_assert (index >= 0, "not an identifier of the parameter table");
    return ParameterTable::meaning (ParameterTable::all[index], raw[index]);
}

/** The raw values in host order, in their own units, as a block's settings. */
Settings settingsFrom (const std::array<float, ParameterTable::size>& raw) noexcept
{
    using T = ParameterTable;
    Settings s;
    s.thresholdDb = meaningAt<T::indexOf (ParameterIds::threshold)> (raw);
    s.ratio = static_cast<int> (meaningAt<T::indexOf (ParameterIds::ratio)> (raw));
    s.attackMs = meaningAt<T::indexOf (ParameterIds::attack)> (raw);
    s.releaseSeconds = meaningAt<T::indexOf (ParameterIds::release)> (raw);
    s.makeupDb = meaningAt<T::indexOf (ParameterIds::makeup)> (raw);
    s.hpfHz = meaningAt<T::indexOf (ParameterIds::hpf)> (raw);
    s.mix = meaningAt<T::indexOf (ParameterIds::mix)> (raw);
    return s;
}

void raiseHold (std::atomic<float>& hold, float value) noexcept
{
    // A load, a compare and a store: the editor's exchange may occasionally drop one block's value.
    if (value > hold.load())
        hold.store (value);
}
} // namespace

//==============================================================================
KlamProcessor::KlamProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "KLAM", createParameterLayout()), liveValues (parameters)
{
    currentPresetName = "DEFAULT";
    recordPresetReference();

    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
        messageThread.store (juce::Thread::getCurrentThreadId());

    startTimer (50);
}

KlamProcessor::~KlamProcessor()
{
    // A solve under way is abandoned with listen, after the timer has stopped.
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout KlamProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& p : ParameterTable::all)
        layout.add (makeParameter (p));
    return layout;
}

Settings KlamProcessor::getSettings() const noexcept
{
    return settingsOver (-1);
}

Settings KlamProcessor::settingsOver (int program) const noexcept
{
    return settingsFrom (liveValues.over (program));
}

bool KlamProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet() == out
           && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void KlamProcessor::prepareToPlay (double sampleRate, int)
{
    signalPath.prepare (sampleRate);

    listenCapturing.store (false);
    listenRequested.store (false);
    listenPosition.store (0);

    {
        const juce::ScopedLock lock (listen.getLock());
        const int length = static_cast<int> (sampleRate * 6.0);
        listenLength.store (length);
        listen.prepare (sampleRate);

        // A capture that was complete but not yet solved, or being solved, is thrown away here: its
        // LISTEN starts over at the new rate rather than end as if it had heard silence.
        const bool restart = listenDone.exchange (false);

        // Only a capture that exists is sized for the new rate; a host that never uses LISTEN never has one.
        if (!listenBuffer.empty() || restart)
        {
            const auto size = static_cast<size_t> (juce::jmax (0, length));

            if (listenBuffer.size() == size)
                std::fill (listenBuffer.begin(), listenBuffer.end(), -120.0f);
            else
                std::vector<float> (size, -120.0f).swap (listenBuffer);

            listen.handOver (listenBuffer.data());
        }

        if (restart)
            listenRequested.store (true);
    }

    setLatencySamples (0);
}

void KlamProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels(), maxChannels);

    for (int channel = getTotalNumInputChannels(); channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    // A parked program change plays from this block on (step 3 of the road above setCurrentProgram). The
    // current program again may be a restore's echo, which changes nothing, so that one waits for the timer.
    // Host values set since play over it, as the timer applies them after the program.
    const int parked = pendingProgram.load();
    const bool playParked = parked >= 0 && parked != currentProgram.load();
    signalPath.beginBlock (settingsOver (playParked ? parked : -1));

    // A plain load first: the exchange is a locked instruction, which nearly every block would pay for nothing.
    if (listenRequested.load() && listenRequested.exchange (false))
    {
        listen.beginRecording (listenLength.load());
        listenPosition.store (0);
        listenDone.store (false);
        listenCapturing.store (true);
    }

    float* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < numSamples; start += SignalPath::chunkSize)
    {
        const int length = juce::jmin (SignalPath::chunkSize, numSamples - start);
        signalPath.processChunk (channels, numChannels, start, length);
        captureListenLevels (signalPath.getChunkLevelsDb(), length);
    }

    raiseHold (gainReductionHoldDb, signalPath.getGainReductionMaxDb());
    raiseHold (inputPeakHold, signalPath.getInputPeak());
    raiseHold (outputPeakHold, signalPath.getOutputPeak());
}

void KlamProcessor::captureListenLevels (const float* levelsDb, int count) noexcept
{
    if (count <= 0 || !listenCapturing.load())
        return;

    // The chunk's levels in one go; a capture of no length still takes one sample, and ends with it.
    const int p = listenPosition.load();
    const int length = listen.getRecordingLength();
    const int taken = juce::jmin (count, juce::jmax (1, length - p));
    const int stored = juce::jmin (taken, juce::jmax (0, length - p));
    listen.record (levelsDb, p, stored);

    // Capturing ends before done is set: once the timer sees done, nothing writes the capture.
    if (p + taken >= length)
    {
        listenCapturing.store (false);
        listenDone.store (true);
    }

    listenPosition.store (p + taken);
}

//==============================================================================
void KlamProcessor::startListen()
{
    listenMessage = {};
    listenLastProgress = -1;
    listenStallTicks = 0;

    {
        const juce::ScopedLock lock (listen.getLock());
        const auto size = static_cast<size_t> (juce::jmax (0, listenLength.load()));

        // Made here on first use (or after a solve took the last one), with every page written, so that
        // the audio thread neither allocates nor faults on it. A capture under way is reused as it is.
        if (listenBuffer.size() != size)
            std::vector<float> (size, -120.0f).swap (listenBuffer);

        listen.handOver (listenBuffer.data());
        listen.markStale();
    }

    listenDone.store (false);
    listenRequested.store (true);
}

float KlamProcessor::getListenPeakDb() const
{
    const juce::ScopedLock lock (listen.getLock());

    // Read only once complete: while a capture runs, the audio thread writes it.
    if (listenDone.load() && !listenBuffer.empty())
        return listenPeakDb (listenBuffer.data(), listenLength.load());

    return listen.getPeakAfterCapture();
}

void KlamProcessor::timerCallback()
{
    messageThread.store (juce::Thread::getCurrentThreadId());
    applyPendingProgram();
    applyHostValues();

    if (listen.isSolveFinished())
    {
        finishListen (listen.takeSolvedThresholdDb());
        return;
    }

    // Done stays set while the solve runs, so a LISTEN reads as done until its threshold is set.
    if (listenDone.load())
    {
        if (!listen.hasSolve())
            beginListenSolve();

        return;
    }

    if (listenCapturing.load() || listenRequested.load())
    {
        int length = 0;
        {
            // prepareToPlay may resize the capture on a host thread.
            const juce::ScopedLock lock (listen.getLock());
            length = listenLength.load();
        }

        const float progress =
            length > 0 ? static_cast<float> (listenPosition.load()) / static_cast<float> (length) : 0.0f;
        const int q = static_cast<int> (progress * 1000000.0f);

        if (q != listenLastProgress)
        {
            listenStallTicks = 0;
            listenLastProgress = q;
            return;
        }

        // About two seconds without a processed sample: nothing is playing.
        if (++listenStallTicks > 40)
        {
            listenCapturing.store (false);
            listenRequested.store (false);
            listenMessage = "PRESS PLAY FIRST, THEN LISTEN";
        }
    }
}

std::vector<float> KlamProcessor::takeListenCapture (double& rate)
{
    std::vector<float> capture;

    {
        const juce::ScopedLock lock (listen.getLock());

        // prepareToPlay may have thrown the capture away since the check.
        if (!listenDone.load())
            return capture;

        const float peakDb = listenPeakDb (listenBuffer.data(), listenLength.load());
        listen.setPeakAfterCapture (peakDb);

        // With done set no request is pending and the audio thread has stopped writing, so the
        // capture can leave: to the solve, or freed when there is nothing to solve.
        listen.handOver (nullptr);
        capture.swap (listenBuffer);

        if (peakDb < -60.0f)
        {
            listenDone.store (false);
        }
        else
        {
            listen.clearStale();
            rate = listen.getSampleRate();
            return capture;
        }
    }

    // Freed outside the lock, which a host thread's prepareToPlay may be waiting for.
    listenMessage = "TOO QUIET TO SET ANYTHING. PLAY THE LOUD PART, THEN LISTEN";
    return {};
}

void KlamProcessor::beginListenSolve()
{
    double rate = 0.0;
    auto capture = takeListenCapture (rate);

    if (capture.empty())
        return;

    listenMessage = {};
    listen.startSolve (std::move (capture), getSettings(), rate, getListenTarget());
}

void KlamProcessor::solveListenNow()
{
    applyPendingProgram();
    applyHostValues();

    double rate = 0.0;
    const auto capture = takeListenCapture (rate);

    if (capture.empty())
        return;

    listenMessage = {};
    finishListen (solveListenThresholdDb (capture.data(), static_cast<int> (capture.size()), getSettings(), rate,
                                          getListenTarget()));
}

void KlamProcessor::finishListen (float thresholdDb)
{
    {
        const juce::ScopedLock lock (listen.getLock());

        // A new LISTEN or a prepareToPlay since the solve began: the result belongs to nothing now.
        if (listen.isStale())
            return;

        listenDone.store (false);
    }

    if (auto* threshold = parameters.getParameter (ParameterIds::threshold))
    {
        threshold->beginChangeGesture();
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (thresholdDb));
        threshold->endChangeGesture();
    }
}

juce::AudioProcessorEditor* KlamProcessor::createEditor()
{
    return new KlamEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KlamProcessor();
}

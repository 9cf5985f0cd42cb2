/*
 * Gives the framework a processor that leaves the host's buffer as it is, so the audio that
 * arrives in it is also the audio that leaves. The factory function at the end creates the
 * instance; the other overrides give fixed answers or do nothing.
 */
#include <juce_audio_processors/juce_audio_processors.h>

/** Stereo in, the same stereo out, no parameters and no editor: what the framework's standalone window
    and holder cost on their own. */
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    // Input and output share one buffer, so an empty body passes the samples on. That relies on
    // isBusesLayoutSupported demanding equal channel sets: an output without a matching input
    // would need clearing here.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Mono to mono passes and mono to stereo is refused. Two disabled buses are equal as well,
        // so the second test is what turns them down.
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet()
               && !layouts.getMainOutputChannelSet().isDisabled();
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership.
    return new PassThroughProcessor();
}

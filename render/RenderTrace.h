#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Collects what the summary, the gain-reduction file and the picture need while a file renders: levels,
    a waveform overview of input and output, and the gain reduction in rows of 10 ms. */
class RenderTrace final
{
public:
    /** Sizes the trace for `totalSamples` samples at `sampleRate`, with `numColumns` waveform columns. */
    RenderTrace (juce::int64 totalSamples, double sampleRate, int numColumns = 1600);

    /** Adds a block of input that starts at sample `start`. */
    void addInput (const juce::AudioBuffer<float>& block, juce::int64 start);

    /** Adds the same block after processing. */
    void addOutput (const juce::AudioBuffer<float>& block, juce::int64 start);

    /** Adds the largest gain reduction the processor reported for the `length` samples from `start`. */
    void addGainReduction (juce::int64 start, int length, float gainReductionDb);

    /** The minimum and maximum sample of one waveform column. */
    struct Column
    {
        float low = 0.0f;
        float high = 0.0f;
    };

    const std::vector<Column>& getInputColumns() const noexcept { return inputColumns; }
    const std::vector<Column>& getOutputColumns() const noexcept { return outputColumns; }

    /** The largest gain reduction in dB in each 10 ms row. */
    const std::vector<float>& getGainReductionRows() const noexcept { return gainReductionRows; }

    static constexpr double rowSeconds = 0.01;

    float getInputPeak() const noexcept { return inputPeak; }
    float getOutputPeak() const noexcept { return outputPeak; }
    double getInputRms() const noexcept;
    double getOutputRms() const noexcept;
    float getLargestGainReductionDb() const noexcept { return largestGainReductionDb; }
    double getAverageGainReductionDb() const noexcept;

    /** Samples of the output above full scale, which an integer format clips. */
    juce::int64 getOutputSamplesOverFullScale() const noexcept { return overFullScale; }

    juce::int64 getTotalSamples() const noexcept { return totalSamples; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Writes the header line of the gain reduction rows as CSV text. */
    static void writeCsvHeader (juce::OutputStream& out);

    /** Writes the rows from `from` up to `to` (not included) as CSV lines. */
    void writeCsvRows (juce::OutputStream& out, size_t from, size_t to) const;

    /** The rows that no block after the first `processedSamples` samples can change. */
    size_t getFinishedRows (juce::int64 processedSamples) const noexcept;

    size_t getNumRows() const noexcept { return gainReductionRows.size(); }

private:
    juce::int64 totalSamples;
    double sampleRate;
    std::vector<Column> inputColumns, outputColumns;
    std::vector<float> gainReductionRows;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    double inputSquares = 0.0, outputSquares = 0.0;
    juce::int64 inputCount = 0, outputCount = 0;
    float largestGainReductionDb = 0.0f;
    double gainReductionSampleSum = 0.0;
    juce::int64 gainReductionSamples = 0;
    juce::int64 overFullScale = 0;

    void addToColumns (std::vector<Column>& columns, const juce::AudioBuffer<float>& block, juce::int64 start,
                       float& peak, double& squares, juce::int64& count);
};

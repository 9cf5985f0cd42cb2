/*
 * Condenses the render block by block into columns of lowest and highest samples, running sums for
 * the levels, and rows of gain reduction, so the audio itself need not be kept. Input and output
 * go through the same addToColumns() but have their own columns and totals. RMS and average are
 * worked out from the sums on request. Rows can be written while the render runs:
 * getFinishedRows() tells how many are settled, and writeCsvRows() writes a range of them. That
 * count holds only if gain reduction arrives in time order.
 */
#include "render/RenderTrace.h"

#include <cmath>

RenderTrace::RenderTrace (juce::int64 totalSamplesToTrace, double rate, int numColumns)
    : totalSamples (juce::jmax<juce::int64> (1, totalSamplesToTrace)), sampleRate (rate)
{
    // There are never more columns than samples, so each column covers at least one. `numColumns`
    // must be 1 or more, and totalSamples is at least 1 because later code divides by it.
    const auto columns = static_cast<size_t> (juce::jlimit<juce::int64> (1, numColumns, totalSamples));
    inputColumns.resize (columns);
    outputColumns.resize (columns);
    // Rounding up gives a last, partly filled row its place: with rows of 10 ms, 1.005 s needs
    // 101.
    gainReductionRows.resize (
        static_cast<size_t> (std::ceil (static_cast<double> (totalSamples) / sampleRate / rowSeconds)));
}

void RenderTrace::addToColumns (std::vector<Column>& columns, const juce::AudioBuffer<float>& block, juce::int64 start,
                                float& peak, double& squares, juce::int64& count)
{
    const auto numColumns = static_cast<juce::int64> (columns.size());
    const int length = block.getNumSamples();

    // Walk the block one column segment at a time, so the inner loop is plain min/max work.
    for (int i = 0; i < length;)
    {
        // With 10 samples in 4 columns, sample 3 falls in column 3 * 4 / 10 = 1. Samples past the
        // expected total go to the last column instead of beyond the vector.
        const auto column = juce::jmin (numColumns - 1, (start + i) * numColumns / totalSamples);
        // Rounds up to match the rounding down above: in the same example the columns start at
        // samples 0, 3, 5 and 8.
        const auto nextColumnStart = ((column + 1) * totalSamples + numColumns - 1) / numColumns;
        // The lower limit of i + 1 keeps the loop moving past the expected total, where the next
        // column start is no longer ahead of `i`.
        const int end = static_cast<int> (juce::jlimit<juce::int64> (i + 1, length, nextColumnStart - start));
        auto& c = columns[static_cast<size_t> (column)];

        // The channels share one column, so each starts from the extremes that the one before left
        // there.
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            const float* samples = block.getReadPointer (channel);

            // Four independent lanes keep the loop from waiting on one running sum.
            float low[4] = { c.low, c.low, c.low, c.low }, high[4] = { c.high, c.high, c.high, c.high };
            double sums[4] = {};
            int j = i;

            for (; j + 4 <= end; j += 4)
            {
                for (int lane = 0; lane < 4; ++lane)
                {
                    const float x = samples[j + lane];
                    low[lane] = juce::jmin (low[lane], x);
                    high[lane] = juce::jmax (high[lane], x);
                    sums[lane] += static_cast<double> (x * x);
                }
            }

            // Takes the up to three samples left over from the groups of four.
            for (; j < end; ++j)
            {
                const float x = samples[j];
                low[0] = juce::jmin (low[0], x);
                high[0] = juce::jmax (high[0], x);
                sums[0] += static_cast<double> (x * x);
            }

            c.low = juce::jmin (juce::jmin (low[0], low[1]), juce::jmin (low[2], low[3]));
            c.high = juce::jmax (juce::jmax (high[0], high[1]), juce::jmax (high[2], high[3]));
            // The largest magnitude may lie on the negative side, hence -c.low. The column may
            // also hold samples of an earlier block.
            peak = juce::jmax (peak, -c.low, c.high);
            squares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        }

        i = end;
    }

    // Counts each channel's samples, so the RMS is taken over all channels together.
    count += static_cast<juce::int64> (block.getNumChannels()) * length;
}

void RenderTrace::addInput (const juce::AudioBuffer<float>& block, juce::int64 start)
{
    addToColumns (inputColumns, block, start, inputPeak, inputSquares, inputCount);
}

void RenderTrace::addOutput (const juce::AudioBuffer<float>& block, juce::int64 start)
{
    // The peak is set aside so that one loud block does not cause a scan of all later ones. A
    // column shared with the previous block can still bring in its peak; that costs a scan but not
    // a wrong count, because each sample is tested again.
    const float peakBefore = outputPeak;
    outputPeak = 0.0f;
    addToColumns (outputColumns, block, start, outputPeak, outputSquares, outputCount);

    // Counting the samples over full scale only when the block has any keeps the common case cheap.
    if (outputPeak > 1.0f)
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (std::abs (block.getSample (channel, i)) > 1.0f)
                    ++overFullScale;

    outputPeak = juce::jmax (outputPeak, peakBefore);
}

void RenderTrace::addGainReduction (juce::int64 start, int length, float gainReductionDb)
{
    if (length <= 0)
        return;

    largestGainReductionDb = juce::jmax (largestGainReductionDb, gainReductionDb);
    // Weighting by length keeps short blocks from counting too much: 512 samples at 2 dB and 256
    // at 5 dB average 3 dB.
    gainReductionSampleSum += static_cast<double> (gainReductionDb) * length;
    gainReductionSamples += length;

    // The processor reports one value per block: every row the block touches takes it.
    const double rowLength = sampleRate * rowSeconds;
    const auto first = static_cast<size_t> (static_cast<double> (start) / rowLength);
    // Uses the block's last sample, not the one after it. With rows of 480 samples, a block of 512
    // from sample 512 touches rows 1 and 2, and one that ends at sample 479 stays in row 0.
    const auto last = static_cast<size_t> (static_cast<double> (start + length - 1) / rowLength);

    for (auto row = first; row <= last && row < gainReductionRows.size(); ++row)
        gainReductionRows[row] = juce::jmax (gainReductionRows[row], gainReductionDb);
}

double RenderTrace::getInputRms() const noexcept
{
    return inputCount > 0 ? std::sqrt (inputSquares / static_cast<double> (inputCount)) : 0.0;
}

double RenderTrace::getOutputRms() const noexcept
{
    return outputCount > 0 ? std::sqrt (outputSquares / static_cast<double> (outputCount)) : 0.0;
}

double RenderTrace::getAverageGainReductionDb() const noexcept
{
    return gainReductionSamples > 0 ? gainReductionSampleSum / static_cast<double> (gainReductionSamples) : 0.0;
}

void RenderTrace::writeCsvHeader (juce::OutputStream& out)
{
    out << "time_s,gain_reduction_db\n";
}

// Writes from `from` up to but not including `to`. `to` may lie past the end, which is how a last
// partial row can be included.
void RenderTrace::writeCsvRows (juce::OutputStream& out, size_t from, size_t to) const
{
    for (size_t row = from; row < juce::jmin (to, gainReductionRows.size()); ++row)
        out << juce::String (static_cast<double> (row) * rowSeconds, 2) << ","
            << juce::String (gainReductionRows[row], 2) << "\n";
}

size_t RenderTrace::getFinishedRows (juce::int64 processedSamples) const noexcept
{
    // A later block starts at processedSamples or after: it touches the row holding that sample, never one before.
    const double rowLength = sampleRate * rowSeconds;
    // With rows of 480 samples, 1024 processed samples give 2: rows 0 and 1 are settled, and row 2
    // may still rise.
    return juce::jmin (gainReductionRows.size(),
                       static_cast<size_t> (static_cast<double> (processedSamples) / rowLength));
}

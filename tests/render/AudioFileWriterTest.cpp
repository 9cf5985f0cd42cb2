/*
 * Covers what happens when samples outgrow a container's size limit: WAV switches to RF64, AIFF is
 * refused with an explanation, and FLAC is not limited. The WAV test writes to memory and reads
 * the result back through AudioFileReader.
 */
#include "render/AudioFileWriter.h"
#include "render/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cstring>

// The 4 GiB limit of WAV and AIFF, lowered to a few kilobytes so that no test writes gigabytes.
TEST (AudioFileWriter, AWavPastTheSizeLimitIsWrittenAsRf64AndReadsBackWhole)
{
    constexpr juce::int64 limit = 40000;
    const auto* wav = AudioFileWriter::findType (juce::File ("/out.wav"));
    ASSERT_NE (wav, nullptr);

    for (const int frames : { 9000, 11000 }) // 36 000 and 44 000 bytes of 16-bit stereo
    {
        juce::AudioBuffer<float> block (2, frames);
        // Each sample is a whole multiple of 1/32768 between -1 and just under 1, so 16 bits hold
        // it exactly and the comparison below can be bit for bit.
        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                block.setSample (channel, i, static_cast<float> ((i * 37 + channel * 1000) % 65536 - 32768) / 32768.0f);

        juce::MemoryOutputStream bytes;
        juce::String error;
        {
            // The lowered limit goes in as the last argument. The scope ends the writer before its
            // bytes are read.
            auto writer = AudioFileWriter::create (bytes, *wav, 48000.0, 2, 16, frames, error, limit);
            ASSERT_NE (writer, nullptr) << error;
            ASSERT_TRUE (writer->write (block, frames));
            ASSERT_TRUE (writer->close());
        }

        auto opened = AudioFileReader::open (
            std::make_unique<juce::MemoryInputStream> (bytes.getData(), bytes.getDataSize(), true));
        ASSERT_NE (opened.reader, nullptr) << opened.problem;
        // A frame is 4 bytes, so 9000 frames stay under the limit and 11000 pass it.
        EXPECT_EQ (opened.reader->getFormatName(), frames * 4 > limit ? "RF64" : "WAV") << frames;
        ASSERT_EQ (opened.reader->getLengthInFrames(), frames);

        juce::AudioBuffer<float> read (2, frames);
        ASSERT_EQ (opened.reader->read (read, 0, frames, 0), frames);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (read.getReadPointer (channel), block.getReadPointer (channel),
                                    sizeof (float) * static_cast<size_t> (frames)),
                       0);
    }
}

TEST (AudioFileWriter, AnAiffPastTheSizeLimitIsRefusedWithTheLimitNamed)
{
    const auto* aiff = AudioFileWriter::findType (juce::File ("/out.aif"));
    const auto* flac = AudioFileWriter::findType (juce::File ("/out.flac"));

    // Two hours of 192 kHz 24-bit stereo.
    const juce::int64 frames = 2LL * 3600 * 192000;
    // 1 382 400 000 frames of 6 bytes are 8 294 400 000 bytes, or 7.72 GiB. Half of that, 3.86
    // GiB, fits, and an empty text means no objection.
    EXPECT_EQ (AudioFileWriter::describeTooLarge (*aiff, frames, 2, 24),
               "an AIFF file holds at most 4.00 GiB of samples, and this one would need 7.72 GiB; write WAV (RF64 "
               "past 4 GiB) or FLAC instead");
    EXPECT_EQ (AudioFileWriter::describeTooLarge (*aiff, frames / 2, 2, 24), "");
    EXPECT_EQ (AudioFileWriter::describeTooLarge (*flac, frames, 2, 24), "");
}

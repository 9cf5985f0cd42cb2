#pragma once

// The bodies of the fuzz targets: each takes bytes from outside and feeds them to the code that reads
// such input. The libFuzzer executables call them, and the normal test suite replays the committed
// corpus and every input that once crashed through the same functions.

#include "look/Knob.h"
#include "look/SharedSettings.h"
#include "processor/KlamProcessor.h"
#include "readers/StoredValueTree.h"
#include "readers/Utf8Text.h"

#if __has_include("render/RenderOptions.h")
#include "render/AudioFileReader.h"
#include "render/RenderOptions.h"
#include "render/Renderer.h"
#define KLAM_FUZZ_RENDER_OPTIONS 1
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace klamfuzz
{
/** One processor for a whole run, created on first use and never destroyed: destroying it after the
    framework has shut down at exit would be the fault, not the input. */
inline KlamProcessor& sharedProcessor()
{
    static auto* processor = new KlamProcessor();
    return *processor;
}

/** The bytes as text, as the programs take text from outside: refused (empty) unless valid UTF-8. */
inline juce::String bytesAsText (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);

    if (!isWellFormedUtf8 (text, size))
        return {};

    return juce::String::fromUTF8 (text, (int) size);
}

/** A state blob from a host, or from the standalone's settings: restoring it must leave sane values. */
inline void fuzzStateBlob (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    processor.setStateInformation (data, (int) size);

    for (auto* parameter : processor.getParameters())
        if (!std::isfinite (parameter->getValue()) || parameter->getValue() < 0.0f || parameter->getValue() > 1.0f)
            std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
}

/** A user preset file's content, loaded by name from the preset folder under the (temporary) home. */
inline void fuzzUserPresetFile (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    const auto folder = KlamProcessor::getUserPresetFolder();
    folder.createDirectory();
    folder.getChildFile ("FUZZ.klam").replaceWithData (data, size);
    processor.loadUserPreset ("FUZZ");
    KlamProcessor::listUserPresets();

    for (auto* parameter : processor.getParameters())
        if (!std::isfinite (parameter->getValue()))
            std::abort();
}

/** The shared settings file that remembers the theme. */
inline void fuzzSharedSettingsFile (const uint8_t* data, size_t size)
{
    static const auto file = openSharedSettings()->getFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);

    if (themeIndexOf (loadSavedTheme()) < 0)
        std::abort();
}

/** Text typed into a knob's value box. */
inline void fuzzKnobText (const uint8_t* data, size_t size)
{
    // A text box only ever holds valid text; raw bytes are the other targets' business.
    if (!isWellFormedUtf8 (reinterpret_cast<const char*> (data), size))
        return;

    // Infinity is clamped by the slider; NaN would slip through its range check.
    if (std::isnan (Knob::parseValue (bytesAsText (data, size))))
        std::abort();
}

/** The tree the VST3 wrapper keeps at the end of a host's state: whatever the check lets through must
    read back as a tree without a fault. */
inline void fuzzWrapperTree (const uint8_t* data, size_t size)
{
    if (isReadableValueTree (data, size) && !juce::ValueTree::readFromData (data, size).isValid())
        std::abort();
}

/** A klam-render command line: the bytes split at newlines into arguments. */
inline void fuzzRenderOptions (const uint8_t* data, size_t size)
{
#if KLAM_FUZZ_RENDER_OPTIONS
    auto args = juce::StringArray::fromLines (bytesAsText (data, size));
    const auto parsed = RenderOptions::parse (args);
    (void) parsed;
#else
    (void) data;
    (void) size;
#endif
}

/** An audio file given to klam-render: whatever the reader opens and the renderer accepts must read
    without a fault. */
inline void fuzzAudioFile (const uint8_t* data, size_t size)
{
#if KLAM_FUZZ_RENDER_OPTIONS
    auto opened = AudioFileReader::open (std::make_unique<juce::MemoryInputStream> (data, size, false));

    if (opened.reader == nullptr || Renderer::describeUnusableInput (*opened.reader, "IN").isNotEmpty())
        return;

    // A header may claim hours of audio; the first few seconds show any fault in the decoding, and a
    // LISTEN-style jump back to the start shows one in seeking.
    auto& reader = *opened.reader;
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (reader.getNumChannels(), blockSize);

    for (juce::int64 start = 0; start < juce::jmin<juce::int64> (reader.getLengthInFrames(), 1 << 18);
         start += blockSize)
        if (reader.read (block, 0, blockSize, start) < blockSize)
            break;

    reader.read (block, 0, blockSize, 0);
#else
    (void) data;
    (void) size;
#endif
}

} // namespace klamfuzz

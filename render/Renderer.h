#pragma once

#include "render/RenderOptions.h"
#include "render/RenderReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class AudioFileReader;
class KlamProcessor;
class RenderTrace;

/** Runs one klam-render job: reads IN, sets up the processor, runs LISTEN when asked, renders every block
    through the processor and writes OUT and the optional files, each only once it is complete. */
class Renderer final
{
public:
    explicit Renderer (const RenderOptions& options);
    ~Renderer();

    /** Called during the render with the share done, 0 to 1. */
    std::function<void (double)> onProgress;

    /** Does the job on the message thread; false, with getError() set, when anything failed. */
    bool run();

    /** The one-line reason run() failed. */
    const juce::String& getError() const noexcept { return error; }

    /** The facts of the finished render. */
    const RenderReport& getReport() const noexcept { return report; }

    /** The one-line reason the input `reader` (of the file at `path`) cannot be rendered, or nothing
        when it can. */
    static juce::String describeUnusableInput (const AudioFileReader& reader, const juce::String& path);

    /** The one-line reason a parameter's text in `options` is refused (a bad command line), or nothing. */
    static juce::String describeBadSettings (const RenderOptions& options);

    /** The sample rates a file may have. */
    static constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

private:
    struct Job;

    RenderOptions options;
    RenderReport report;
    juce::String error;

    bool fail (const juce::String& message);
    static juce::String stoppedMessage();
    bool applySettings (KlamProcessor& processor);
    bool applyPresetName (KlamProcessor& processor, const juce::String& name);
    bool applyPresetFile (KlamProcessor& processor, const juce::File& file);
    bool applyStateFile (KlamProcessor& processor, const juce::File& file);
    bool runListen (KlamProcessor& processor, AudioFileReader& reader);
    juce::int64 findLoudestStart (AudioFileReader& reader, juce::int64 windowLength);

    JUCE_DECLARE_NON_COPYABLE (Renderer)
};

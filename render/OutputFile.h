#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Writes a file through a temporary file in the same folder and moves it into place only when it is
    complete, so a failed write never leaves a partial file under the target's name. */
class OutputFile final
{
public:
    /** Prepares to write `target`; nothing is created until open(). */
    explicit OutputFile (const juce::File& target);

    /** Removes the temporary file unless commit() has moved it into place. */
    ~OutputFile();

    /** Creates the temporary file; false, with getError() set, when the folder cannot be written. */
    bool open();

    /** A stream onto the temporary file that a writer may own and delete; failures are recorded here. */
    std::unique_ptr<juce::OutputStream> createStream();

    /** The stream onto the temporary file, for writers that do not take ownership. */
    juce::OutputStream& getStream();

    /** Flushes the temporary file to disk and reports whether every write succeeded. */
    bool finish();

    /** Moves the finished temporary file over the target. */
    bool commit();

    /** The one-line reason the last step failed. */
    const juce::String& getError() const noexcept { return error; }

    const juce::File& getTarget() const noexcept { return target; }

private:
    class ForwardingStream;

    juce::File target;
    juce::File temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::unique_ptr<juce::OutputStream> ownStream;
    juce::int64 expectedSize = 0; // the end of the furthest write, which the file on disk must reach
    bool writeFailed = false;
    bool committed = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

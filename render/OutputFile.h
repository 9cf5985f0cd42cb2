#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Writes a file through a temporary file in the same folder and moves it into place only when it is
    complete, so a failed write never leaves a partial file under the target's name. */
class OutputFile final
{
public:
    /** Prepares to write `target`; nothing is created until open(). With `mayReplace` an existing regular file
        there is replaced (keeping its mode, and its owner where that may be set); without it nothing that
        exists there is ever replaced. */
    OutputFile (const juce::File& target, bool mayReplace);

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

    /** The reason what is at the target now may not be replaced, or nothing when it may; `atTheEnd` says that
        the render is done, so that whatever is there appeared during it. */
    juce::String checkTarget (bool atTheEnd = false) const;

    /** Moves every finished temporary file into place, or none: when one cannot be, those already moved are
        put back as they were. False, with `error` set, on a failure. */
    static bool commitAll (const std::vector<OutputFile*>& files, juce::String& error);

    /** The one-line reason the last step failed. */
    const juce::String& getError() const noexcept { return error; }

    const juce::File& getTarget() const noexcept { return target; }

    /** "." + the target's name + "." + `tag` + "-" + eight random digits, shortened so that it is never longer
        than the longest name the target itself may have. */
    static juce::File hiddenSibling (const juce::File& target, const juce::String& tag);

private:
    class ForwardingStream;
    class TemporaryStream;

    static void removeFile (const juce::File& file);

    bool commit();
    void rollBack();
    void dropBackup();

    juce::File target;
    bool mayReplace = false;
    juce::File temporary;
    juce::File backup; // a second link to the file replaced, until every output is in place
    bool placedNew = false;
    std::unique_ptr<TemporaryStream> stream;
    std::unique_ptr<juce::OutputStream> ownStream;
    juce::int64 expectedSize = 0; // the end of the furthest write, which the file on disk must reach
    bool writeFailed = false;
    bool committed = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** A regular file this system did not write, read as a stream: opened without blocking (a FIFO with no
    writer never stalls the open), refused unless it is a regular file, and every failed read kept as an
    error rather than taken for the end of the file.

    The framework's readers ask the file system for a size and trust it: a device reports 0 bytes and
    then yields endless data, a FIFO blocks the open for ever, and a read that fails looks like the end
    of the file. Every file from outside (klam-render's input, state and preset files, the preset folder,
    the settings files) is read through here instead. */
class ForeignFile final : public juce::InputStream
{
public:
    /** Opens `file` for reading, or gives nullptr with `error` set to the reason ("it is a device",
        "no such file", the system's own words). */
    static std::unique_ptr<ForeignFile> open (const juce::File& file, juce::String& error);

    /** Reads the whole of `file` into `bytes`, refusing a file of more than `maxBytes` by the bytes it
        actually holds (not by a size the file system reports); false with `error` set on any failure. */
    static bool readAll (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& error);

    /** Why `file` cannot be read as a regular file, found without opening it; empty when it can. */
    static juce::String describeUnreadable (const juce::File& file);

    ~ForeignFile() override;

    /** The reason the first failed read or seek failed, or nothing while every one succeeded. */
    const juce::String& getError() const noexcept { return error; }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    ForeignFile() = default;

    /** Fills the buffer from the file at `position`; false at the end of the file or on an error. */
    bool refill();

    void* handle = nullptr; // a file descriptor (as intptr_t) on Linux, a HANDLE on Windows
    juce::int64 totalLength = 0;
    juce::int64 position = 0;
    juce::int64 bufferStart = 0; // the file offset of buffer[0]
    size_t bufferFill = 0;
    juce::HeapBlock<char> buffer;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (ForeignFile)
};

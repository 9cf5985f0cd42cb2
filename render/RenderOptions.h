#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** What one klam-render command line asks for, before any file is opened. */
struct RenderOptions
{
    juce::String inputPath;
    juce::String outputPath;

    juce::String presetName;
    juce::String presetFilePath;
    juce::String statePath;

    /** Parameter identifier and the text given for it, in the order they are applied. */
    std::vector<std::pair<juce::String, juce::String>> parameterTexts;

    bool listen = false;
    double listenStartSeconds = -1.0; // below 0: the loudest six seconds

    int blockSize = 512;
    int bitsPerSample = 0; // 0 keeps the input's bit depth

    juce::String grCsvPath;
    juce::String plotPath;
    bool json = false;
    bool quiet = false;
    bool force = false;
    bool help = false;

    static constexpr int maxBlockSize = 65536;

    /** A parsed command line, or the one-line reason it was refused. */
    struct Parsed;

    /** Parses the arguments after the program name; never throws and never touches a file. */
    static Parsed parse (const juce::StringArray& args);

    /** The text --help prints. */
    static juce::String usage();
};

struct RenderOptions::Parsed
{
    RenderOptions options;
    juce::String error; // empty when the command line is valid
};

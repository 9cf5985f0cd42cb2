// Build step: klam-lv2-turtle BUNDLE_FOLDER BINARY_NAME MINOR MICRO writes the bundle's data files.

#include "shells/lv2/KlamLv2Turtle.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    // The program name counts too, so four arguments make 5. Wrong usage returns 2, a failed write
    // 1.
    if (argc != 5)
    {
        std::cerr << "usage: klam-lv2-turtle BUNDLE_FOLDER BINARY_NAME MINOR MICRO\n";
        return 2;
    }

    // Lives until main returns, so JUCE stays initialised while the plug-in document builds its
    // processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    if (!KlamLv2Turtle::writeBundle (juce::File (juce::String::fromUTF8 (argv[1])), argv[2],
                                     juce::String (argv[3]).getIntValue(), juce::String (argv[4]).getIntValue()))
    {
        std::cerr << "klam-lv2-turtle: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

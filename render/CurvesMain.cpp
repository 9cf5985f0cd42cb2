/*
 * Draws both pictures and saves them as PNG files in an existing folder. A wrong argument count
 * returns 2, a bad folder or a failed write 1. The first failure ends the run, so the first
 * picture may already be saved when the second fails.
 */
#include "render/CurvePlot.h"

#include <juce_events/juce_events.h>

#include <iostream>

/** Writes static-curve.png and auto-release.png into the folder given on the command line. */
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: klam-curves FOLDER" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (!folder.isDirectory())
    {
        std::cerr << "klam-curves: " << folder.getFullPathName() << " is not a folder" << std::endl;
        return 1;
    }

    const std::pair<const char*, juce::Image> pictures[] = { { "static-curve.png", CurvePlot::drawStaticCurves() },
                                                             { "auto-release.png", CurvePlot::drawReleaseResponse() } };

    for (const auto& [name, image] : pictures)
    {
        const auto file = folder.getChildFile (name);
        // The output stream appends to an existing file, so an old picture has to go first or the
        // new one would land behind it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (out.failedToOpen() || !png.writeImageToStream (image, out))
        {
            std::cerr << "klam-curves: cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }
    }

    return 0;
}

#include "readers/NativeFileName.h"
#include "render/RenderOptions.h"
#include "render/Renderer.h"
#include "render/StopSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

#if JUCE_WINDOWS
#include <windows.h>
// Needs the declarations of windows.h.
#include <shellapi.h>
#endif

namespace
{
void printError (const juce::String& message)
{
    std::cerr << "klam-render: " << NativeFileName::printable (message) << std::endl;
}

void drawProgress (double share)
{
    constexpr int width = 40;
    const int filled = static_cast<int> (share * width);
    std::cerr << "\r[" << std::string (static_cast<size_t> (filled), '#')
              << std::string (static_cast<size_t> (width - filled), '-') << "] " << static_cast<int> (share * 100.0)
              << "%" << std::flush;
}

/** The command-line arguments as text: on Linux each as NativeFileName holds it (a file name is any bytes, UTF-8
    or not); on Windows, where argv is in the ANSI code page, the wide command line. */
juce::StringArray commandLineArguments (int argc, char** argv)
{
    juce::StringArray args;
#if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv);
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));

        LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args.add (NativeFileName::fromBytes (argv[i]));
#endif
    return args;
}
} // namespace

int main (int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past a file-size limit a write should fail with an error, not kill the process with a half-written file.
    std::signal (SIGXFSZ, SIG_IGN);
#endif

    const auto args = commandLineArguments (argc, argv);

    const auto parsed = RenderOptions::parse (args);

    if (parsed.error.isNotEmpty())
    {
        printError (parsed.error);
        return 2;
    }

    if (parsed.options.help)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }

    // The processor's timer (which finishes LISTEN) needs a message thread: this one.
    const juce::ScopedJuceInitialiser_GUI framework;

    if (const auto badSettings = Renderer::describeBadSettings (parsed.options); badSettings.isNotEmpty())
    {
        printError (badSettings);
        return 2;
    }

    Renderer renderer (parsed.options);
    const bool showProgress = !parsed.options.quiet && isatty (STDERR_FILENO) != 0;

    if (showProgress)
        renderer.onProgress = drawProgress;

    StopSignals::install();
    const bool ok = renderer.run();

    if (showProgress)
        std::cerr << "\r" << std::string (50, ' ') << "\r" << std::flush;

    if (!ok)
    {
        printError (renderer.getError());
        // Ends with the signal's own status when one stopped the render.
        StopSignals::endAsReceived();
        return 1;
    }

    const auto& report = renderer.getReport();

    if (!parsed.options.quiet && report.nonFiniteInputSamples > 0)
        std::cerr << "klam-render: warning: " << report.nonFiniteInputSamples
                  << " input samples were not numbers and were rendered as silence" << std::endl;

    if (parsed.options.json)
        std::cout << report.toJson() << std::flush;
    else if (!parsed.options.quiet)
        std::cout << report.toText() << std::flush;

    // A summary that was asked for and could not be written (a full disk, a closed pipe) is a failure.
    if (!std::cout.good())
    {
        printError ("the files were written, but the summary could not be written to standard output");
        return 1;
    }

    return 0;
}

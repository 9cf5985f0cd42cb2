#include "processor/ListenWorker.h"

#include "processor/ListenSolver.h"

#include <system_error>
#include <utility>

ListenWorker::ListenWorker (std::vector<float> capture, const Settings& s, double sampleRate, float targetDb)
    : levels (std::move (capture)), settings (s), rate (sampleRate), target (targetDb)
{
    try
    {
        worker = std::thread ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: solve here rather than lose the LISTEN.
        run();
    }
}

ListenWorker::~ListenWorker()
{
    abandoned.store (true);

    if (worker.joinable())
        worker.join();
}

void ListenWorker::run() noexcept
{
    thresholdDb =
        solveListenThresholdDb (levels.data(), static_cast<int> (levels.size()), settings, rate, target, &abandoned);

    // Freed here, off the message thread: at 192 kHz the capture is 4.6 MB.
    std::vector<float>().swap (levels);
    finished.store (true);
}

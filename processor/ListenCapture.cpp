#include "processor/ListenCapture.h"

#include "processor/ListenWorker.h"

#include <algorithm>
#include <utility>

ListenCapture::ListenCapture() = default;

ListenCapture::~ListenCapture() = default;

void ListenCapture::prepare (double rate) noexcept
{
    sampleRate = rate;
    peakAfterCapture = -120.0f;
    solveStale.store (true);
}

void ListenCapture::beginRecording (int length) noexcept
{
    // The request was made after the capture was handed over, so the capture is there.
    recordingLevels = handedLevels.load();
    recordingLength = recordingLevels != nullptr ? length : 0;
}

void ListenCapture::record (const float* levelsDb, int position, int count) noexcept
{
    std::copy (levelsDb, levelsDb + count, recordingLevels + position);
}

void ListenCapture::startSolve (std::vector<float> capture, const Settings& s, double rate, float targetDb)
{
    worker = std::make_unique<ListenWorker> (std::move (capture), s, rate, targetDb);
}

bool ListenCapture::isSolving() const noexcept
{
    return worker != nullptr && !worker->isFinished();
}

bool ListenCapture::isSolveFinished() const noexcept
{
    return worker != nullptr && worker->isFinished();
}

float ListenCapture::takeSolvedThresholdDb()
{
    const float result = worker->getThresholdDb();

    // The thread has finished its work, so this waits for no more than its exit.
    worker.reset();
    return result;
}

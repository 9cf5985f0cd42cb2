#include "processor/ListenSolver.h"

#include "processor/Ballistics.h"
#include "processor/GainComputer.h"

#include <algorithm>

float listenPeakDb (const float* levels, int length) noexcept
{
    float peak = -120.0f;

    for (int i = 0; i < length; ++i)
        peak = std::max (peak, levels[i]);

    return peak;
}

float listenTrialDb (const float* levels, int length, float thresholdDb, const Settings& s, double sampleRate) noexcept
{
    Ballistics ballistics;
    ballistics.configure (s, sampleRate);

    const int blockLength = std::max (1, static_cast<int> (sampleRate / 1000.0));
    const float loud = listenPeakDb (levels, length) - 30.0f;
    const auto ratio = static_cast<float> (s.ratio);

    double sum = 0.0;
    int count = 0;

    for (int i = 0; i < length; i += blockLength)
    {
        const int end = std::min (i + blockLength, length);
        float blockMax = -120.0f;
        double blockGr = 0.0;

        for (int j = i; j < end; ++j)
        {
            blockMax = std::max (blockMax, levels[j]);
            const double e = ballistics.process (computeGainReduction (levels[j], thresholdDb, ratio));
            blockGr = std::max (blockGr, e);
        }

        if (blockMax > loud)
        {
            sum += blockGr;
            ++count;
        }
    }

    return count > 0 ? static_cast<float> (sum / count) : 0.0f;
}

float solveListenThresholdDb (const float* levels, int length, const Settings& s, double sampleRate,
                              float targetDb) noexcept
{
    float lo = -60.0f, hi = 0.0f;

    for (int step = 0; step < 18; ++step)
    {
        const float mid = (hi + lo) * 0.5f;

        if (listenTrialDb (levels, length, mid, s, sampleRate) > targetDb)
            lo = mid;
        else
            hi = mid;
    }

    return std::clamp ((hi + lo) * 0.5f, -40.0f, 0.0f);
}

#pragma once

#include <ctime>

namespace klamfuzz
{
/** Seconds of processor time this process has used, on all its threads: unlike the wall clock, it does not
    grow when other programs load the machine, so a budget in it gives the same verdict on any machine. */
inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1.0e-9;
}
} // namespace klamfuzz

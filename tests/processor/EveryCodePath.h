#pragma once

#include "processor/ChunkKernels.h"

#include <vector>

/** Every code path this processor can run, the portable one first. */
inline std::vector<const ChunkKernels::Table*> everyCodePath()
{
    std::vector<const ChunkKernels::Table*> all{ &ChunkKernels::portable() };
    if (const auto* v3 = ChunkKernels::x86_64_v3())
        all.push_back (v3);
    return all;
}

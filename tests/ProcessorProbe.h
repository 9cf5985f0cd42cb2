#pragma once

#include "processor/KlamProcessor.h"

/** What the tests reach of KlamProcessor beyond the framework's interfaces: a solve on its worker, the solve
    klam-render runs, and host values played as the LV2 shell plays them. */
struct ProcessorProbe
{
    static constexpr int numPrograms = KlamProcessor::numPrograms;

    static void setHostValue (KlamProcessor& p, int index, float plainValue) noexcept
    {
        p.setHostValue (index, plainValue);
    }

    static void applyHostValues (KlamProcessor& p) { p.applyHostValues(); }

    static float blockGainReductionDb (const KlamProcessor& p) noexcept { return p.getBlockGainReductionDb(); }

    static bool isSolvingListen (const KlamProcessor& p) noexcept { return p.isSolvingListen(); }

    static void solveListenNow (KlamProcessor& p) { p.solveListenNow(); }
};

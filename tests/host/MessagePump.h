#pragma once

#include <juce_events/juce_events.h>

/** Runs the message loop for `milliseconds`, as a host's idle time would. */
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until `done` holds or `timeoutMs` has passed; returns whether it held. */
template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (10);
    }
    return true;
}

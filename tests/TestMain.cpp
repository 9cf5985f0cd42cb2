#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Tests that need the message thread create it here, on the main thread, once for the run.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

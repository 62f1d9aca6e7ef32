#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's timers and the editor need the message manager.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

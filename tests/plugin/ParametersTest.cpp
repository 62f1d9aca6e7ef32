/*
 * Checks that a new processor exposes 14 parameters and reports its product name.
 */
#include <gtest/gtest.h>
#include "engine/PluginProcessor.h"

TEST (Parameters, LayoutMatchesTable)
{
    NewProjectAudioProcessor p;
    auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 14);
    EXPECT_EQ (p.getName(), "Velmora");
}

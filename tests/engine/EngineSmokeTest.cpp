/*
 * Pins three values that a freshly declared TOutputOptions must hold before anything is assigned.
 */
#include <gtest/gtest.h>

#include "engine/EngineTypes.h"

TEST(EngineTypes, OutputOptionsStartAtEngineDefaults)
{
    TOutputOptions options;
    EXPECT_EQ(options.VideoBitrate, -1);
    EXPECT_EQ(options.TargetType, ttIgnore);
    EXPECT_EQ(options.TimeStart, kNoTimeValue);
}

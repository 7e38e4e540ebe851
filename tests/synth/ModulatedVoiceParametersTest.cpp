#include "synth/ModulatedVoiceParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marlume::synth::ModulatedVoiceParameters;

TEST (ModulatedVoiceParameters, SubLevelAndNoiseTone)
{
    EXPECT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 0.4f, false), 0.0f);
    EXPECT_FLOAT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 0.4f, true), 0.9f);
    EXPECT_EQ (ModulatedVoiceParameters::subLevel (0.5f, 4.0f, true), 1.0f);

    EXPECT_NEAR (ModulatedVoiceParameters::noiseTonePosition (1000.0f), 0.5f, 1.0e-6f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (20.0f), 0.0f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (20000.0f), 1.0f);
    EXPECT_EQ (ModulatedVoiceParameters::noiseTonePosition (std::nanf ("")), 0.0f) << "non-finite counts as 20 Hz";

    EXPECT_NEAR (ModulatedVoiceParameters::noiseToneCoefficient (1000.0f, 48000.0),
                 std::exp (-2.0 * M_PI * 1000.0 / 48000.0), 1.0e-7);
    EXPECT_NEAR (ModulatedVoiceParameters::noiseToneCoefficient (1.0e9f, 48000.0),
                 std::exp (-2.0 * M_PI * 0.475), 1.0e-7);
}

TEST (ModulatedVoiceParameters, ClampedSumsAndPhaseOffsets)
{
    EXPECT_EQ (ModulatedVoiceParameters::clampedSum (0.5f, std::numeric_limits<float>::infinity(), 0.0f, 1.0f), 0.5f);
    EXPECT_EQ (ModulatedVoiceParameters::clampedSum (0.5f, 0.7f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, 90.0f), 0.25) << "no knob range: the raw degrees";
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, 1000.0f), 1.0);
    EXPECT_EQ (ModulatedVoiceParameters::phaseOffsetCycles (7, 0.0f, std::nanf ("")), 0.0);
}

#include "synth/VoicePitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using marlume::synth::VoicePitch;
using Targets = VoicePitch::TargetArray;

double bend (double perNote, double global, bool mpe, int up, int down, float rangeModulation = 0.0f)
{
    Targets targets{};
    targets[4] = rangeModulation;
    return VoicePitch::currentBendSemitones ({perNote, global, mpe, up, down}, targets);
}
} // namespace

TEST (VoicePitch, WheelsBendByTheirRanges)
{
    EXPECT_EQ (bend (8192, 8192, false, 48, 48), 0.0) << "at rest: exactly 0";
    EXPECT_EQ (bend (8192, 0, false, 48, 48), 0.0) << "the master wheel is MPE only";
    EXPECT_EQ (bend (16383, 8192, false, 2, 12), 2.0);
    EXPECT_EQ (bend (0, 8192, false, 2, 12), -12.0);
    EXPECT_EQ (bend (-500, 8192, false, 2, 12), -12.0) << "below the wheel's range";
    EXPECT_EQ (bend (90000, 8192, false, 2, 12), 2.0) << "above the wheel's range";

    // MPE: the per-note wheel at 48 both ways, the master wheel by the ranges.
    EXPECT_EQ (bend (16383, 8192, true, 2, 2), 48.0);
    EXPECT_EQ (bend (16383, 0, true, 2, 2), 46.0);
    EXPECT_EQ (VoicePitch::mpeKeyTrackingRatio (16383.0), 16.0);
    EXPECT_EQ (VoicePitch::mpeKeyTrackingRatio (8192.0), 1.0);

    // Range modulation: +50 on 2 caps at 48, a NaN range counts as 0.
    EXPECT_EQ (bend (16383, 8192, false, 2, 2, 50.0f), 48.0);
    EXPECT_EQ (bend (16383, 8192, false, 2, 2, std::numeric_limits<float>::quiet_NaN()), 0.0);
}

TEST (VoicePitch, SemitoneSteppedCoarseLandsOnWholeSemitones)
{
    struct Case
    {
        float modulation;
        double expected;
    };
    for (const auto c : {Case{0.4f, 0.0}, Case{0.5f, 1.0}, Case{-0.5f, -1.0}, Case{1.49f, 1.0},
                         Case{100.0f, 48.0}})
    {
        Targets targets{};
        targets[5] = c.modulation;
        EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, true, 0.0, 0.0), c.expected) << c.modulation;
    }

    // Without landing the modulation passes through; fine counts in cents.
    Targets targets{};
    targets[5] = 0.4f;
    targets[6] = 50.0f;
    EXPECT_NEAR (VoicePitch::pitchOffsetSemitones (targets, 5, 6, false, 0.0, 0.0), 0.9, 1.0e-6);

    // A landed pitch is relative to the base: base 3, +0.6 lands on 4.
    targets = {};
    targets[5] = 0.6f;
    EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, true, 3.0, 0.0), 1.0);

    // Unmodulated, landing still takes a fractional base to a whole
    // semitone (2.5 lands on 3); fine alone passes through.
    targets = {};
    EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, true, 2.5, 0.0), 0.5);
    EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, false, 2.5, 10.0), 0.0);
    targets[6] = 50.0f;
    EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, false, 0.0, 0.0), 0.5);

    // Non-finite bases and values count as 0.
    targets = {};
    targets[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ (VoicePitch::pitchOffsetSemitones (targets, 5, 6, false, std::nan (""), 0.0), 0.0);
}

TEST (VoicePitch, FrequenciesAndKeyTracking)
{
    EXPECT_EQ (VoicePitch::noteFrequency (69), 440.0);
    EXPECT_EQ (VoicePitch::noteFrequency (57), 220.0);
    EXPECT_NEAR (VoicePitch::midiPitch (261.6255653005986), 60.0, 1.0e-12);

    EXPECT_EQ (VoicePitch::filterKeyTrackingFrequency (440.0, false, 16.0), 440.0);
    EXPECT_EQ (VoicePitch::filterKeyTrackingFrequency (440.0, true, 2.0), 880.0);
    EXPECT_EQ (VoicePitch::filterKeyTrackingFrequency (440.0, true, std::nan ("")), 440.0);
    EXPECT_EQ (VoicePitch::sanitiseKeyTracking (-3.0), 0.0);
    EXPECT_EQ (VoicePitch::sanitiseKeyTracking (std::numeric_limits<double>::infinity()), VoicePitch::middleCHz);
}

#pragma once

namespace marlume::synth
{
/**
    The held road's runs with AVX: eight values to a register where
    VoiceHeldRunRenderer and VoiceSignalPath take four. Each lane goes
    through the same operations in the same order (the bus sums, the
    drive's fit and its cases, the noise and sub terms), so the values are
    the four-wide ones bit for bit.

    Call only where juce::SystemStats::hasAVX() reports AVX. Audio thread;
    no allocation, no lock.
*/
struct HeldRunAvx
{
    /** What every sample of a run shares. */
    struct Terms
    {
        float level1, level2;           // the VCOs' levels
        float toFilter1, toFilter2;     // the VCOs' gains into filter 1's bus
        float toDry1, toDry2;           // ... into the unfiltered bus
        float filterNoise, filterSub;   // the filter bus's zero terms
        float dryNoise, drySub;         // the unfiltered bus's zero terms
        float driveGain, outputGain;
    };

    /** Renders the whole groups of eight of count samples of the two VCOs'
        stereo pairs x1 and x2 (left sides read) into the four outputs;
        returns the samples rendered (a multiple of eight). A null x2 is
        VCO 2's silence, +0 on every side: its products are formed once. */
    static int renderMono (const float* x1, const float* x2, int count, const Terms& terms, float* filterLeft, float* filterRight,
                           float* dryLeft, float* dryRight) noexcept;

    /** VoiceSignalPath::driveRun in place over the whole groups of four of
        count stereo pairs (pairs: left, right, left, ...); returns the
        pairs driven (a multiple of four). */
    static int drivePairs (float* pairs, int count, float driveGain, float outputGain) noexcept;

    /** VoiceSignalPath::driveMonoRun in place over the whole groups of eight
        of count values; returns the values driven (a multiple of eight). */
    static int driveMono (float* values, int count, float driveGain, float outputGain) noexcept;

    /** What VoiceHeldSourceRoute holds for a call, one sample's eight bus
        lanes wide: lanes 0-3 filter 1 left, right and the unfiltered rest
        left, right; lanes 4-7 the carved share left, right and filter 2's
        own input left, right (0 where the route leaves them out). */
    struct RouteTerms
    {
        float level1 = 0.0f, level2 = 0.0f, driveGain = 1.0f, outputGain = 1.0f;
        float fromVco1[8]{}, fromVco2[8]{}, fromNoise[8]{}, fromSub[8]{};
        bool filter2Inputs = false;
        bool parallel = false;
    };

    /** Where routeSamples writes: the block's planes from the first sample
        on; own (null without filter 2) takes the carved share in series,
        filter 2's input in parallel. */
    struct BusPlanes
    {
        float *filterLeft, *filterRight, *dryLeft, *dryRight, *ownLeft, *ownRight;
        bool ownIsCarved;
    };

    /** VoiceHeldSourceRoute::route (the VCO samples with the noise and the
        sub) over count samples of eight floats each (VCO 1 left, right,
        VCO 2 left, right, noise left, right, sub, unused), all eight bus
        lanes of a sample in one register, into the planes. */
    static void routeSamples (const float* samples, int count, const RouteTerms& terms, const BusPlanes& planes) noexcept;
};
} // namespace marlume::synth

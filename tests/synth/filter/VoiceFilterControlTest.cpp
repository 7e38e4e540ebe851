// The voice filter's control side: cutoff limits, key tracking, offsets, the
// LP 12 / HP compensation, ramps and the handling of bad parameters.

#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace marlume::test::filter;
using marlume::synth::FilterCoreTestAccess;
using marlume::synth::FilterStereoModulationOffsets;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** Runs the control until the effective cutoffs have settled. */
void settle (VoiceFilter& filter, int samples = 64)
{
    // The cutoff ramp lasts 1 ms, which is 48 samples at 48 kHz, so 64 are enough for it. Tests
    // that let modulation offsets ramp in pass 2000.
    for (int n = 0; n < samples; ++n)
        step (filter, 0.0f, 0.0f);
}
} // namespace

TEST (VoiceFilterControl, CutoffCeilingFollowsTheStoredResonance)
{
    VoiceFilter filter;
    startNote (filter, 48000.0, filterParameters (FilterType::lowPass24, 1000.0f, 0.0f));
    filter.setParameters (filterParameters (FilterType::lowPass24, 30000.0f, 0.0f), false);
    // At resonance 0 the ceiling is 0.455 × 48000 = 21840.
    EXPECT_EQ (filter.getParameters().cutoffHz, 21840.0f);

    // The call that raises the resonance still clamps with the old one.
    filter.setParameters (filterParameters (FilterType::lowPass24, 30000.0f, 1.0f), false);
    EXPECT_EQ (filter.getParameters().cutoffHz, 21840.0f);
    EXPECT_EQ (filter.getParameters().resonance, 1.0f);
    // The same record again gives another result: the stored resonance is now 1, so the ceiling
    // falls to 0.4 × 48000 = 19200. A repeated record must therefore not be skipped merely because
    // it equals the previous one.
    filter.setParameters (filterParameters (FilterType::lowPass24, 30000.0f, 1.0f), false);
    EXPECT_EQ (filter.getParameters().cutoffHz, 19200.0f);

    filter.setCutoffTargetHz (0.0f);
    EXPECT_EQ (filter.getParameters().cutoffHz, 8.0f);
    filter.setCutoffTargetHz (25000.0f);
    EXPECT_EQ (filter.getParameters().cutoffHz, 19200.0f);

    EXPECT_EQ (filter.getMaximumEffectiveCutoffHz (FilterType::comb, 0.0f), 10000.0f);
    EXPECT_EQ (filter.getMaximumEffectiveCutoffHz (FilterType::formant, 0.0f), 20000.0f);
    EXPECT_EQ (filter.getMaximumEffectiveCutoffHz (FilterType::highPass, 1.0f), 19200.0f);
    // This ceiling is the product cutoff whose pole sits at 0.455 × rate: tan(0.455π) = 7.026,
    // times 0.8046 is 5.653, and atan of that over π is 0.4443. At resonance 1 the same sum gives
    // 0.423, so the general 0.4 is the lower limit and applies.
    EXPECT_NEAR (filter.getMaximumEffectiveCutoffHz (FilterType::lowPass36, 0.0f) / 48000.0f, 0.4443f, 0.0001f);
    EXPECT_EQ (filter.getMaximumEffectiveCutoffHz (FilterType::lowPass36, 1.0f), 19200.0f);
}

TEST (VoiceFilterControl, EffectiveCutoffStaysBelowTheCeilingOfTheEffectiveResonance)
{
    VoiceFilter filter;
    startNote (filter, 48000.0, filterParameters (FilterType::lowPass24, 1000.0f, 0.0f));
    filter.setParameters (filterParameters (FilterType::lowPass24, 30000.0f, 0.0f), true);
    // Raises the resonance of the left side alone. The stored cutoff was clamped for resonance 0,
    // so the left side needs a second clamp with its effective resonance while the right keeps
    // 21840.
    filter.setStereoModulationOffsets ({0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, true);
    settle (filter);
    EXPECT_EQ (Access::effectiveResonance (filter, 0), 1.0f);
    EXPECT_EQ (Access::effectiveCutoff (filter, 0), 19200.0f);
    EXPECT_EQ (Access::effectiveCutoff (filter, 1), 21840.0f);
}

TEST (VoiceFilterControl, KeyTrackingAndOctaveOffsets)
{
    struct Case
    {
        // Share of the note's distance from middle C, in octaves, that is added to the cutoff: one
        // octave up at 0.5 gives 1000 × 2^0.5 = 1414.2 Hz.
        float keyTracking;
        double noteHz;
        // Cutoff offsets are in octaves per side. At -8, 100 Hz would become 100 / 256 = 0.39 Hz,
        // which the lower limit lifts to 8.
        FilterStereoModulationOffsets offsets;
        float cutoffHz;
        float expectedLeft;
        float expectedRight;
    };
    const Case cases[]{
        {1.0f, 523.2511306011972, {}, 1000.0f, 2000.0f, 2000.0f},
        {0.5f, 523.2511306011972, {}, 1000.0f, 1414.2136f, 1414.2136f},
        {1.0f, VoiceFilter::middleCHz, {}, 1000.0f, 1000.0f, 1000.0f},
        {0.0f, 1046.5, {}, 1000.0f, 1000.0f, 1000.0f},
        {0.0f, 440.0, {-8.0f, 0.0f}, 100.0f, 8.0f, 100.0f},
        {0.0f, 440.0, {1.0f, 0.0f}, 3000.0f, 6000.0f, 3000.0f},
        {0.0f, 440.0, {3.0f, 0.0f}, 3000.0f, 21813.6f, 3000.0f}, // up to the ceiling at r = 0.1
        {1.0f, 3520.0, {}, 8000.0f, 21813.6f, 21813.6f},
    };

    for (const auto& c : cases)
    {
        VoiceFilter filter;
        auto p = filterParameters (FilterType::lowPass24, c.cutoffHz, 0.1f);
        p.keyTracking = c.keyTracking;
        filter.setKeyTrackingFrequencyHz (c.noteHz);
        startNote (filter, 48000.0, p);
        filter.setStereoModulationOffsets (c.offsets, true);
        settle (filter);
        // The tolerance is relative, since the expected values run from 8 to 21813.6 Hz: 2000 Hz
        // may be off by 0.004 Hz.
        EXPECT_NEAR (Access::effectiveCutoff (filter, 0), c.expectedLeft, c.expectedLeft * 2.0e-6f) << c.keyTracking << " " << c.cutoffHz;
        EXPECT_NEAR (Access::effectiveCutoff (filter, 1), c.expectedRight, c.expectedRight * 2.0e-6f) << c.keyTracking << " " << c.cutoffHz;
    }
}

TEST (VoiceFilterControl, KeyTrackingFollowsANewPitchAndLeavesIdleControlIdle)
{
    VoiceFilter filter;
    auto p = filterParameters (FilterType::lowPass24, 1000.0f, 0.1f);
    p.keyTracking = 1.0f;
    startNote (filter, 48000.0, p);
    settle (filter);
    EXPECT_FALSE (Access::controlDirty (filter));

    filter.setParameters (p, false);
    EXPECT_FALSE (Access::controlDirty (filter)) << "identical parameters change nothing";

    filter.setKeyTrackingFrequencyHz (VoiceFilter::middleCHz * 4.0);
    // The new pitch has to wake the settled control, or the cutoff would stay at 1000 Hz. Four
    // times middle C is two octaves, hence 4000 Hz below.
    EXPECT_TRUE (Access::controlDirty (filter));
    settle (filter);
    EXPECT_FLOAT_EQ (Access::effectiveCutoff (filter, 0), 4000.0f);
}

// LP 12 and HP move their core cutoff so that the knob means the same
// brightness for every type; the analog state-variable core takes the moved
// cutoff, the analog ladders the plain one.
TEST (VoiceFilterControl, CutoffCompensationReachesTheCores)
{
    struct Case
    {
        FilterType type;
        float cutoff;
        float resonance;
        bool analog;
        // At resonance 0 the knob's 1000 Hz is multiplied by 0.43496 for LP 12 and 2.29906 for HP;
        // in the rows at 0.9 and 0.95 the shift is gone. The last row ends at 0.45 × 48000 =
        // 21600, below the voice's own ceiling of 21840.
        float expectedCoreCutoff;
    };
    const Case cases[]{
        {FilterType::lowPass12, 1000.0f, 0.0f, false, 434.96f},
        {FilterType::highPass, 1000.0f, 0.0f, false, 2299.06f},
        {FilterType::lowPass12, 1000.0f, 0.9f, false, 1000.0f},
        {FilterType::highPass, 1000.0f, 0.95f, false, 1000.0f},
        {FilterType::highPass, 1000.0f, 0.0f, true, 2299.06f},
        {FilterType::lowPass12, 1000.0f, 0.0f, true, 434.96f},
        {FilterType::lowPass24, 1000.0f, 0.0f, true, 1000.0f},
        {FilterType::lowPass24, 30000.0f, 0.0f, true, 21600.0f},
    };

    for (const auto& c : cases)
    {
        VoiceFilter filter;
        startNote (filter, 48000.0, filterParameters (c.type, c.cutoff, c.resonance, c.analog));
        settle (filter);
        float coreCutoff;
        // The clean rows are LP 12 and HP, which share the state-variable core. A clean row of a
        // ladder type would need its own branch here.
        if (!c.analog)
            coreCutoff = FilterCoreTestAccess::cutoff (Access::svf (filter), 0);
        else if (c.type == FilterType::lowPass24)
            coreCutoff = FilterCoreTestAccess::cutoff (Access::analogLadder4 (filter), 0);
        else
            coreCutoff = FilterCoreTestAccess::cutoff (Access::analogSvf (filter), 0);
        EXPECT_NEAR (coreCutoff, c.expectedCoreCutoff, 0.01f) << static_cast<int> (c.type) << " analog " << c.analog;
    }
}

// Measured on the impulse response: LP 12 and HP at resonance 0 are 3 dB down
// at their compensated cutoffs (0.43496 × and 2.299 × the knob).
TEST (VoiceFilterControl, CompensatedCutoffsAreTheMeasuredCorners)
{
    constexpr double rate = 48000.0;
    for (const auto& [type, corner] : {std::pair{FilterType::lowPass12, 434.96}, std::pair{FilterType::highPass, 2299.06}})
    {
        VoiceFilter filter;
        startNote (filter, rate, filterParameters (type, 1000.0f, 0.0f));
        settle (filter);
        std::vector<float> response (16384);
        for (std::size_t n = 0; n < response.size(); ++n)
            response[n] = step (filter, n == 0 ? 1.0e-3f : 0.0f, n == 0 ? 1.0e-3f : 0.0f).left;

        // The reference is taken where each type passes fully, 0 Hz for LP 12 and half the rate
        // for HP. Dividing by it also cancels the height of the impulse.
        const auto passband = magnitudeAt (response, type == FilterType::lowPass12 ? 0.0 : rate / 2.0, rate);
        EXPECT_NEAR (decibels (magnitudeAt (response, corner, rate) / passband), -3.0103, 0.05) << static_cast<int> (type);
    }
}

TEST (VoiceFilterControl, RampsLastTheirLengthAtTheNewRate)
{
    VoiceFilter filter;
    startNote (filter, 44100.0, filterParameters (FilterType::lowPass24, 20000.0f, 0.1f));
    filter.prepare (96000.0);
    filter.setCutoffTargetHz (1000.0f);
    // 1 ms is 96 samples at 96 kHz but about 44 at the old rate. After 95 steps the ramp must
    // still be under way, and the next one must land exactly on the target.
    for (int n = 0; n < 95; ++n)
        step (filter, 0.0f, 0.0f);
    EXPECT_GT (Access::smoothedCutoff (filter), 1000.0f);
    step (filter, 0.0f, 0.0f);
    EXPECT_EQ (Access::smoothedCutoff (filter), 1000.0f);
}

// A new rate while a note holds: the clean cores must not keep coefficients
// worked out for the old rate just because the settings did not move.
TEST (VoiceFilterControl, ANewRateGivesTheCoresTheirCoefficientsAtThatRate)
{
    constexpr double rate = 48000.0;
    for (const auto type : { FilterType::lowPass12, FilterType::highPass, FilterType::lowPass24 })
    {
        const auto p = filterParameters (type, 2000.0f, 0.1f);
        VoiceFilter moved, fresh;
        startNote (moved, 44100.0, p);
        for (int n = 0; n < 64; ++n)
            step (moved, 0.1f, 0.1f);
        // No parameter is sent after this call, so the rate change alone has to renew the
        // coefficients. Kept from 44.1 kHz, they would put the 2000 Hz cutoff at 2000 × 48000 /
        // 44100 = 2177 Hz.
        moved.prepare (rate);
        startNote (fresh, rate, p);
        for (int n = 0; n < 4800; ++n) // what the old rate left in the states dies away
        {
            step (moved, 0.0f, 0.0f);
            step (fresh, 0.0f, 0.0f);
        }

        std::vector<float> movedResponse (4096), freshResponse (4096);
        for (std::size_t n = 0; n < movedResponse.size(); ++n)
        {
            const auto x = n == 0 ? 1.0e-3f : 0.0f;
            movedResponse[n] = step (moved, x, x).left;
            freshResponse[n] = step (fresh, x, x).left;
        }
        // Half the cutoff, the cutoff and twice the cutoff, where a shifted response would show.
        for (const auto hz : { 1000.0, 2000.0, 4000.0 })
            EXPECT_NEAR (decibels (magnitudeAt (movedResponse, hz, rate)), decibels (magnitudeAt (freshResponse, hz, rate)), 0.01)
                << static_cast<int> (type) << " at " << hz << " Hz";
    }
}

TEST (VoiceFilterControl, DriveAndDriveOffsets)
{
    VoiceFilter filter;
    auto p = filterParameters (FilterType::lowPass24, 1000.0f, 0.1f);
    p.driveDb = -150.0f;
    startNote (filter, 48000.0, p);
    // The stored drive is clamped to 0 dB, so each gain comes from its offset alone: -100 is held
    // at -24 dB, a gain of 0.063, and +6 dB gives 1.995. The sum may go below 0 dB although the
    // stored drive may not.
    filter.setStereoModulationOffsets ({0.0f, 0.0f, 0.0f, 0.0f, -100.0f, 6.0f}, true);
    settle (filter);
    EXPECT_EQ (filter.getParameters().driveDb, 0.0f);
    // Offsets are limited to ±24 dB.
    EXPECT_NEAR (Access::driveGain (filter, 0), std::pow (10.0f, -24.0f / 20.0f), 1.0e-6f);
    EXPECT_NEAR (Access::driveGain (filter, 1), std::pow (10.0f, 6.0f / 20.0f), 1.0e-6f);
}

// Parameters come from presets, host values and modulation: an unknown type
// plays LP 24, a NaN field takes its default, everything else clamps.
TEST (VoiceFilterControl, BadParametersPlayAsTheirDefaultsAndClamps)
{
    // The valid types are 0 to 8, so -1 and 9 lie just outside either end.
    for (const int type : {-1, 9, 1000})
    {
        VoiceFilter odd, lowPass24;
        auto p = filterParameters (FilterType::lowPass24, 900.0f, 0.5f);
        startNote (lowPass24, 48000.0, p);
        p.type = type;
        startNote (odd, 48000.0, p);
        Noise noise (3);
        for (int n = 0; n < 2000; ++n)
        {
            const auto x = noise();
            ASSERT_TRUE (sameSample (step (odd, x, x), step (lowPass24, x, x))) << type;
        }
    }

    VoiceFilter filter;
    // Starts away from the values checked below, so that a filter which merely kept its old
    // settings would fail.
    startNote (filter, 48000.0, filterParameters (FilterType::highPass, 500.0f, 0.7f));
    FilterParameters bad;
    bad.type = 2;
    bad.cutoffHz = bad.resonance = bad.driveDb = bad.keyTracking = bad.output = bad.vowel = notANumber;
    filter.setParameters (bad, false);
    const auto& stored = filter.getParameters();
    const FilterParameters defaults;
    EXPECT_EQ (stored.cutoffHz, defaults.cutoffHz);
    EXPECT_EQ (stored.resonance, defaults.resonance);
    EXPECT_EQ (stored.driveDb, defaults.driveDb);
    EXPECT_EQ (stored.keyTracking, defaults.keyTracking);
    EXPECT_EQ (stored.output, defaults.output);
    EXPECT_EQ (stored.vowel, defaults.vowel);

    filter.setCutoffTargetHz (300.0f);
    // NaN after a valid 300 Hz must give the default, not leave the last target in place.
    filter.setCutoffTargetHz (notANumber);
    EXPECT_EQ (filter.getParameters().cutoffHz, defaults.cutoffHz);

    filter.setCutoffTargetHz (1000.0f);
    filter.setStereoModulationOffsets ({notANumber, notANumber, notANumber, notANumber, notANumber, notANumber}, true);
    // NaN offsets count as 0. The right cutoff is the one valid field, and its octave makes that
    // side twice the left. These offsets ramp in, hence the long settling.
    filter.setActiveStereoModulationOffsets ({notANumber, 1.0f, notANumber, notANumber, notANumber, notANumber}, 0x7, false);
    settle (filter, 2000);
    EXPECT_EQ (Access::effectiveResonance (filter, 0), defaults.resonance);
    EXPECT_FLOAT_EQ (Access::effectiveCutoff (filter, 1), 2.0f * Access::effectiveCutoff (filter, 0));

    // Each field lies far outside its range, some above and some below, so both ends of the clamps
    // are met.
    auto extreme = filterParameters (FilterType::lowPass24, 1.0e9f, 7.0f);
    extreme.driveDb = 1.0e9f;
    extreme.keyTracking = -3.0f;
    extreme.output = 50.0f;
    extreme.vowel = -9.0f;
    filter.setParameters (extreme, false);
    EXPECT_EQ (filter.getParameters().resonance, 1.0f);
    EXPECT_EQ (filter.getParameters().driveDb, 24.0f);
    EXPECT_EQ (filter.getParameters().keyTracking, 0.0f);
    EXPECT_EQ (filter.getParameters().output, 1.0f);
    EXPECT_EQ (filter.getParameters().vowel, 0.0f);
}

TEST (VoiceFilterControl, InactiveOffsetPairsKeepTheirValues)
{
    VoiceFilter filter;
    startNote (filter, 48000.0, filterParameters (FilterType::lowPass24, 1000.0f, 0.2f));
    filter.setStereoModulationOffsets ({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, true);
    // Only the resonance pair is active: the cutoff offsets stay at +1 octave.
    filter.setActiveStereoModulationOffsets ({-1.0f, -1.0f, 0.3f, 0.3f, 0.0f, 0.0f}, 0x2, false);
    settle (filter, 2000);
    // Had the inactive pair been taken over, its -1 octave would give 500 Hz. The active resonance
    // pair adds 0.3 to the stored 0.2.
    EXPECT_FLOAT_EQ (Access::effectiveCutoff (filter, 0), 2000.0f);
    EXPECT_FLOAT_EQ (Access::effectiveResonance (filter, 0), 0.5f);
}

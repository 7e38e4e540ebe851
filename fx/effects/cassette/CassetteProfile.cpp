/*
 * Fills one struct with the fixed numbers of the cassette model and returns it by value, so a
 * caller's changes touch only its own copy. The motion generator, noise model and rack processor
 * take their rates, levels and smoothing times from such a copy when prepared.
 */
#include "fx/effects/cassette/CassetteProfile.h"

namespace marlume::fx
{
CassetteProfile classicCassetteProfile() noexcept
{
    // Value-initialised, so a field added to the struct but not set below is 0 rather than
    // indeterminate.
    CassetteProfile p{};

    p.driveGainDb = 30.0f;
    p.outputCompensationExponent = 0.6f;
    p.saturationCompensationExponent = 0.42f;
    p.driveFloor = 0.08f;
    p.saturationBase = 0.95f;
    p.negativeBiasSaturation = 0.9f;
    p.positiveBiasSaturation = 0.26f;
    p.negativeBiasAsymmetry = 0.24f;
    p.feedbackBase = 0.08f;
    p.negativeBiasFeedback = 0.16f;
    p.positiveBiasFeedbackCut = 0.45f;
    p.feedbackLowpassHz = 520.0f;
    p.splitLowpassHz = 3200.0f;
    p.adaptiveBase = 0.2f;
    p.positiveBiasAdaptive = 0.55f;
    p.dcBlockHz = 9.0f;

    p.baseDelayMs = 18.0f;
    p.delayBufferMs = 80.0f;

    p.wowRateHz = 0.55f;
    p.wowRateWander = 0.05f;
    p.wowShapeWander = 0.06f;
    p.wowDepthMs = 7.0f;
    // The tone and lane levels of wow, 0.38 + 0.18 + 0.28 + 0.16, add up to 1.
    p.wowPrimaryLevel = 0.38f;
    p.wowSecondRateRatio = 2.2f;
    p.wowSecondRateWander = 0.03f;
    p.wowSecondaryLevel = 0.18f;
    p.wowDriftLevel = 0.28f;
    p.wowDriftPeriodSeconds = 0.35f;
    p.wowSlowLevel = 0.16f;
    p.wowSlowPeriodSeconds = 6.5f;

    p.flutterRateHz = 6.9f;
    p.flutterRateWander = 0.06f;
    p.flutterDepthMs = 0.72f;
    p.flutterPrimaryLevel = 0.46f;
    p.flutterSecondHarmonicLevel = 0.12f;
    p.flutterThirdHarmonicLevel = 0.06f;
    p.flutterScrapeRateRatio = 6.5f;
    p.flutterScrapeRateWander = 0.04f;
    p.flutterScrapeLevel = 0.03f;
    p.flutterNoiseLevel = 0.33f;
    p.flutterNoisePeriodMs = 32.0f;

    // Added to the rate wander in proportion to age. The sum, here at most 0.05 + 0.55 = 0.6,
    // decides how far the rate swings; past 1, a lane value near −1 would run the phase backwards.
    p.wowAgeRateWander = 0.55f;
    p.wowAgeShapeWander = 0.5f;
    p.wowAgeDriftBoost = 1.0f;
    p.flutterAgeRateWander = 0.45f;
    p.flutterAgeNoiseBoost = 1.5f;

    p.driftCommonMs = 2.2f;
    p.driftCommonPeriodSeconds = 18.0f;
    p.driftChannelMs = 0.35f;

    p.ageLevelWanderDb = 1.2f;
    p.ageToneWander = 0.3f;
    p.ageChannelToneWander = 0.15f;
    // Also the period of the rate and shape lanes in the motion generators, so a change here
    // alters wow and flutter too.
    p.basePeriodSeconds = 3.2f;
    p.ageNoiseWanderDb = 2.5f;

    p.dropoutAgeThreshold = 0.42f;
    p.dropoutRatePerSecond = 0.05f;
    p.dropoutMinMs = 6.0f;
    p.dropoutMaxMs = 70.0f;
    p.dropoutDepthDb = 10.0f;
    p.dropoutDulling = 0.6f;
    p.dropoutDullingHz = 2600.0f;

    p.toneShelfHz = 3800.0f;
    p.highLossEndHz = 9500.0f;
    p.toneShelfDb = -10.0f;
    p.highLossCurve = 1.6f;
    p.hfCompressionSplitHz = 5200.0f;
    p.hfCompressionAttackMs = 9.0f;
    p.hfCompressionReleaseMs = 140.0f;

    p.noiseFloorDb = -34.0f;
    p.noiseMakeupDb = 9.0f;
    p.hissSplitHz = 4200.0f;
    p.rumbleLevelDb = -21.0f;
    p.rumbleLowpassHz = 160.0f;
    p.noiseCommonLevel = 0.6f;
    p.noiseChannelLevel = 0.55f;

    p.driveSmoothingMs = 40.0f;
    p.biasSmoothingMs = 90.0f;
    p.wowSmoothingMs = 180.0f;
    p.flutterSmoothingMs = 90.0f;
    p.ageSmoothingMs = 350.0f;
    p.noiseSmoothingMs = 90.0f;
    p.highLossSmoothingMs = 90.0f;
    p.mixSmoothingMs = 20.0f;
    p.bypassSmoothingMs = 20.0f;

    p.controlBlockSamples = 16;
    return p;
}
} // namespace marlume::fx

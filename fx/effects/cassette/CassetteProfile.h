#pragma once

namespace marlume::fx
{
/**
    The constants of the cassette model: saturation, transport, motion,
    ageing, tone and noise. Every cassette component copies it by value when
    it is prepared, so one profile can feed the effect and the rack page's
    reel animation at once. Times in milliseconds or seconds, levels in dB
    where the name says so, frequencies in Hz.
*/
struct CassetteProfile
{
    // Magnetic stage
    float driveGainDb;
    float outputCompensationExponent;
    float saturationCompensationExponent;
    float driveFloor;
    float saturationBase;
    float negativeBiasSaturation;
    float positiveBiasSaturation;
    float negativeBiasAsymmetry;
    float feedbackBase;
    float negativeBiasFeedback;
    float positiveBiasFeedbackCut;
    float feedbackLowpassHz;
    float splitLowpassHz;
    float adaptiveBase;
    float positiveBiasAdaptive;
    float dcBlockHz;

    // Transport
    float baseDelayMs;
    float delayBufferMs;

    // Wow
    float wowRateHz;
    float wowRateWander;
    float wowShapeWander;
    float wowDepthMs;
    float wowPrimaryLevel;
    float wowSecondRateRatio;
    float wowSecondRateWander;
    float wowSecondaryLevel;
    float wowDriftLevel;
    float wowDriftPeriodSeconds;
    float wowSlowLevel;
    float wowSlowPeriodSeconds;

    // Flutter
    float flutterRateHz;
    float flutterRateWander;
    float flutterDepthMs;
    float flutterPrimaryLevel;
    float flutterSecondHarmonicLevel;
    float flutterThirdHarmonicLevel;
    float flutterScrapeRateRatio;
    float flutterScrapeRateWander;
    float flutterScrapeLevel;
    float flutterNoiseLevel;
    float flutterNoisePeriodMs;

    // How age changes the motion
    float wowAgeRateWander;
    float wowAgeShapeWander;
    float wowAgeDriftBoost;
    float flutterAgeRateWander;
    float flutterAgeNoiseBoost;

    // Age drift
    float driftCommonMs;
    float driftCommonPeriodSeconds;
    float driftChannelMs;

    // Age model
    float ageLevelWanderDb;
    float ageToneWander;
    float ageChannelToneWander;
    float basePeriodSeconds;
    float ageNoiseWanderDb;

    // Dropouts
    float dropoutAgeThreshold;
    float dropoutRatePerSecond;
    float dropoutMinMs;
    float dropoutMaxMs;
    float dropoutDepthDb;
    float dropoutDulling;
    float dropoutDullingHz;

    // High loss
    float toneShelfHz;
    float highLossEndHz;
    float toneShelfDb;
    float highLossCurve;
    float hfCompressionSplitHz;
    float hfCompressionAttackMs;
    float hfCompressionReleaseMs;

    // Noise
    float noiseFloorDb;
    float noiseMakeupDb;
    float hissSplitHz;
    float rumbleLevelDb;
    float rumbleLowpassHz;
    float noiseCommonLevel;
    float noiseChannelLevel;

    // Parameter smoothing
    float driveSmoothingMs;
    float biasSmoothingMs;
    float wowSmoothingMs;
    float flutterSmoothingMs;
    float ageSmoothingMs;
    float noiseSmoothingMs;
    float highLossSmoothingMs;
    float mixSmoothingMs;
    float bypassSmoothingMs;

    /** Audio samples per control tick; every component steps once per tick. */
    int controlBlockSamples;
};

/** The one built-in voicing: a worn consumer deck. Any thread. */
CassetteProfile classicCassetteProfile() noexcept;
} // namespace marlume::fx

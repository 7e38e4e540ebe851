#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The voicing of the bucket-brigade chorus, one record of 53 words; the
    defaults are the built-in profile, the only one the product uses. */
struct BbdChorusProfile
{
    float modeIRateHz = 0.4f;
    float modeIBaseDelayMs = 3.26f;
    float modeIRelativeDepth = 0.3f;
    float modeIPhaseOffset = 0.5f;
    float modeIInputCutoffHz = 14000.0f;
    float modeIOutputCutoffHz = 4800.0f;
    float modeIOutputGainDb = 2.7f;
    float modeINoiseDb = -140.0f;
    float modeISaturation = 0.0f;
    float modeILfoSkew = 0.5f;
    float modeIDepthMs = 1.95f;

    float modeIIRateHz = 0.836f;
    float modeIIBaseDelayMs = 3.52f;
    float modeIIRelativeDepth = 0.36f;
    float modeIIPhaseOffset = 0.5f;
    float modeIIInputCutoffHz = 14000.0f;
    float modeIIOutputCutoffHz = 4800.0f;
    float modeIIOutputGainDb = 2.7f;
    float modeIINoiseDb = -140.0f;
    float modeIISaturation = 0.0f;
    float modeIILfoSkew = 0.5f;
    float modeIIDepthMs = 2.05f;

    float combinedWeightI = 0.62f;
    float combinedWeightII = 0.62f;
    float combinedNormalisation = 1.0f;
    float combinedBaseDelayMs = 0.0f;
    float combinedGainDb = 0.0f;
    float combinedOutputCutoffHz = 0.0f;
    float voiceABaseOffsetMs = 0.0f;
    float voiceBBaseOffsetMs = 0.0f;
    float voiceADepthScale = 1.0f;
    float voiceBDepthScale = 1.0f;
    float voiceACutoffOffsetHz = 0.0f;
    float voiceBCutoffOffsetHz = 0.0f;
    float voiceAGainOffsetDb = 0.0f;
    float voiceBGainOffsetDb = 0.0f;
    float inputSideScale = 0.35f;
    float lfoRounding = 0.06f;
    float reservedLevelDb = -140.0f;
    float noiseCutoffHz = 6500.0f;
    float noiseCorrelation = 0.5f;
    float modeFadeMs = 50.0f;
    float widthSmoothingMs = 40.0f;
    float mixSmoothingMs = 20.0f;
    float maxDelayMs = 12.0f;
    bool dualModulation = true;        ///< each voice follows its own triangle pair (the only form built)
    std::int32_t outputFilterKind = 1; ///< one-pole output low-pass (the only form built)
    bool powerMixLaw = true;           ///< the power dry/wet law (the only form built)
    float mixLawScale = 1.344f;
    float mixLawExponent = 2.7f;
    float driftRateHz = 0.105f;
    float driftDepthMs = 0.0f;
    std::int32_t profileId = 2;
};
} // namespace marlume::fx

#pragma once

#include <array>

namespace marlume::fx
{
/** The fixed constants of one band of the three-band compressor. The two
    thresholds are the defaults of the band's threshold parameters; the
    processor replaces them with the parameter values every block. Ratios are
    stored inverted (the output dB per input dB beyond a threshold), so 0 is
    an infinite ratio. */
struct OttBandSpec
{
    float belowThresholdDb;     ///< upward compression acts below this level
    float aboveThresholdDb;     ///< downward compression acts above this level
    float upwardRatioInverse;   ///< 1 : 4.17
    float downwardRatioInverse; ///< 1 : 6.67, or 0 (limiting) in the high band
    float attackMs;             ///< at "time" 1
    float releaseMs;            ///< at "time" 1
    float maxUpwardGainDb;
    float belowKneeDb; ///< knee width around the upward threshold
    float aboveKneeDb; ///< knee width around the downward threshold
};

/** Low, mid and high, in that order. */
inline constexpr std::array<OttBandSpec, 3> ottBandSpecs {
    OttBandSpec { -40.8f, -33.8f, 0.23980814f, 0.14992504f, 47.8f, 282.0f, 36.0f, 6.0f, 6.0f },
    OttBandSpec { -41.8f, -30.2f, 0.23980814f, 0.14992504f, 22.4f, 282.0f, 36.0f, 6.0f, 6.0f },
    OttBandSpec { -40.8f, -35.5f, 0.23980814f, 0.0f, 13.5f, 132.0f, 36.0f, 6.0f, 6.0f },
};
} // namespace marlume::fx

#pragma once

#include <juce_core/juce_core.h>

/*
    The choice texts of the legacy modulation-matrix rows: the first 24 modulation sources and
    the first 535 modulation targets, by id, taken from the matrix's own tables. The legacy rows store
    choice indices, so these lists (their order and length) are part of old saved states and
    must never change.
*/
namespace marlume::parameters::building
{
struct LegacyMatrixVocabulary
{
    static constexpr int numSources = 24;
    static constexpr int numTargets = 535;

    /** "ENV 1" ... "XY Pad Y" in source-id order. */
    static juce::StringArray sourceLabels();

    /** True for the LFO sources, whose new routes start bipolar. */
    static bool isBipolarSource (int sourceIndex) noexcept;

    /** "Amp Level" (target 0) ... "FX Slot 8 Filter Mix" (target 534) in target-id order. */
    static juce::StringArray targetLabels();
};
} // namespace marlume::parameters::building

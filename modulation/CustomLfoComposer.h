#pragma once

#include "modulation/CustomLfoShape.h"

namespace marlume::modulation
{

/** How CustomLfoComposer::bake combines two shapes. */
struct LfoComposeSettings
{
    static constexpr int blend = 0;
    static constexpr int add = 1;
    static constexpr int multiply = 2;

    int mode = blend;      // blend, add or multiply; any other value blends
    float mix = 0.5f;      // how much of B, 0..1
    float phase = 0.0f;    // shift of B in cycles, -1..1
    float stretch = 1.0f;  // time stretch of B, 0.125..8
};

/** Builds custom LFO shapes without drawing them: the six starting
    templates, and the combination of two shapes A and B into one new shape
    of at most 32 straight segments.

    Pure functions on fixed-size values: nothing allocates, so the editor can
    bake on every move of a compose control. Every shape it returns reads
    back equal from the state (linked ends matched).

    Threads: any.
*/
class CustomLfoComposer
{
public:
    static constexpr int numSamples = 1025;
    static constexpr int numTemplates = 6;
    static constexpr float maxDeviation = 0.00001f;

    /** Stricter than CustomLfoShape::isValid: also every level and curve
        within -1..1 and, when linked, the last level equal to the first.
    */
    static bool isValid (const CustomLfoShape& shape) noexcept;

    /** A and B combined by settings (non-finite settings take their
        defaults, the others are clamped; an invalid source counts as the
        default shape). Mix 0 gives A, and Blend at mix 1 with no phase or
        stretch gives B, both as they are; anything else is sampled at 1,025
        phases and reduced to the fewest breakpoints (32 at most) that leave
        no sample more than 0.00001 off, linked exactly when the first and
        last samples match. The result is always enabled.
    */
    static CustomLfoShape bake (const CustomLfoShape& a, const CustomLfoShape& b,
                                const LfoComposeSettings& settings) noexcept;

    /** Template id 1..6 ("Triangle", "Rise", "Fall", "Pulse", "Flat",
        "S-curve"), not enabled; the default shape for any other id.
    */
    static CustomLfoShape templateShape (int id) noexcept;

    /** The template's display name; empty for an unknown id. */
    static const char* templateName (int id) noexcept;
};

} // namespace marlume::modulation

/*
 * Describes the three-band dynamics effect: its texts, its lack of a tail, its long parameter list
 * in bank order and the two factories that create its parts.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/ott/OttRackProcessor.h"

namespace marlume::fx
{
// Positions 0 to 11 hold the overall controls, band gains, crossovers and mix. From 12 on, each
// band takes four places in the order below threshold, above threshold, up strength, down
// strength, with the bands running low, mid, high. The position is 12 + 4 * band + item, so
// "mid_down_strength" is 12 + 4 * 1 + 3 = 19. "bypass" follows the last band at 24. Keep the same
// inner order in all three bands, or this arithmetic no longer holds.
FxDescriptor createOttDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "ott";
    d.name = "OTT";
    d.category = FxCategory::Dynamics;
    d.description = "Three-band upward/downward multiband dynamics";
    // No tail is declared, so the length below stays 0.
    d.hasTail = false;
    d.tailSeconds = 0.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("depth", "Depth", "%"),
        P::makeContinuous ("time", "Time", "%"),
        P::makeContinuous ("in_gain", "In Gain", "dB"),
        P::makeContinuous ("out_gain", "Out Gain", "dB"),
        P::makeContinuous ("upwd", "Upward", "%"),
        P::makeContinuous ("dnwd", "Downward", "%"),
        P::makeContinuous ("low_gain", "Low Gain", "dB"),
        P::makeContinuous ("mid_gain", "Mid Gain", "dB"),
        P::makeContinuous ("high_gain", "High Gain", "dB"),
        P::makeContinuous ("low_cross", "Low Crossover", "Hz"),
        P::makeContinuous ("high_cross", "High Crossover", "Hz"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("low_below_threshold", "Low Below Threshold", "dB"),
        P::makeContinuous ("low_above_threshold", "Low Above Threshold", "dB"),
        P::makeContinuous ("low_up_strength", "Low Up Strength", "%"),
        P::makeContinuous ("low_down_strength", "Low Down Strength", "%"),
        P::makeContinuous ("mid_below_threshold", "Mid Below Threshold", "dB"),
        P::makeContinuous ("mid_above_threshold", "Mid Above Threshold", "dB"),
        P::makeContinuous ("mid_up_strength", "Mid Up Strength", "%"),
        P::makeContinuous ("mid_down_strength", "Mid Down Strength", "%"),
        P::makeContinuous ("high_below_threshold", "High Below Threshold", "dB"),
        P::makeContinuous ("high_above_threshold", "High Above Threshold", "dB"),
        P::makeContinuous ("high_up_strength", "High Up Strength", "%"),
        P::makeContinuous ("high_down_strength", "High Down Strength", "%"),
        P::makeToggle ("bypass", "Bypass"),
    };

    // Each call makes a new processor for the slot named in the context, and ownership passes to
    // the caller.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<OttRackProcessor> (context); };
    d.createEditor = makeEditorFactory<OttRackEditor>();
    return d;
}
} // namespace marlume::fx

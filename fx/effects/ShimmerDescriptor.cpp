/*
 * Builds the rack's entry for the shimmer reverb. Identity, tail and parameters are filled in as
 * plain values, and the two factories are stored beside them for later calls.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/shimmer/ShimmerRackProcessor.h"

namespace marlume::fx
{
// The parameters' order matters: bypass is not last but at index 9 (from 0), with character at 10
// and character_amount at 11 behind it.
FxDescriptor createShimmerDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "shimmer_reverb";
    d.name = "Shimmer Reverb";
    d.category = FxCategory::Reverb;
    d.description = "Pitch-fed modulated FDN reverb";
    d.hasTail = true;
    // A constant, not derived from the decay or size parameter; keep it in step with hasTail
    // above.
    d.tailSeconds = 30.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("size", "Size", "%"),
        P::makeContinuous ("decay", "Decay", "s"),
        P::makeContinuous ("shimmer", "Shimmer", "%"),
        P::makeContinuous ("diffusion", "Diffusion", "%"),
        P::makeContinuous ("tone", "Tone", "%"),
        P::makeContinuous ("motion", "Motion", "%"),
        P::makeContinuous ("shift", "Shift", "st"),
        P::makeChoice ("texture", "Texture (Legacy)"),
        P::makeToggle ("bypass", "Bypass"),
        P::makeChoice ("character", "Character"),
        P::makeContinuous ("character_amount", "Character Amount", "%"),
    };

    d.createEditor = makeEditorFactory<ShimmerRackEditor>();
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<ShimmerRackProcessor> (context); };
    return d;
}
} // namespace marlume::fx

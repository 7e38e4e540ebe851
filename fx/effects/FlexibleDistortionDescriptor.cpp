/*
 * Gathers what the rack needs to list and create the flexible distortion, including a parameter
 * list whose order matches its bank.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/flexible_distortion/FlexibleDistortionRackProcessor.h"

namespace marlume::fx
{
// The two filters take three places each, in the order type, cutoff, Q: the pre filter has 6 to 8
// and the post filter 9 to 11. "character_amount" stands after "bypass", at 13, so code must not
// take bypass to be the last entry.
FxDescriptor createFlexibleDistortionDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "flexible_distortion";
    d.name = "Flexible Distortion";
    d.category = FxCategory::Distortion;
    d.description = "Oversampled multimode distortion with pre/post filtering";
    d.hasTail = false;
    d.tailSeconds = 0.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeChoice ("mode", "Mode"),
        P::makeContinuous ("drive", "Drive", "%"),
        P::makeContinuous ("bias", "Bias", "%"),
        P::makeContinuous ("tone", "Tone", "%"),
        P::makeContinuous ("dynamics", "Dynamics", "%"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeChoice ("pre_type", "Pre Type"),
        P::makeContinuous ("pre_cutoff", "Pre Cutoff", "Hz"),
        P::makeContinuous ("pre_q", "Pre Q"),
        P::makeChoice ("post_type", "Post Type"),
        P::makeContinuous ("post_cutoff", "Post Cutoff", "Hz"),
        P::makeContinuous ("post_q", "Post Q"),
        P::makeToggle ("bypass", "Bypass"),
        P::makeContinuous ("character_amount", "Character Amount", "%"),
    };

    // The declared return type makes the lambda hand back the base pointer, so the caller owns the
    // processor without knowing its concrete class.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<FlexibleDistortionRackProcessor> (context); };
    d.createEditor = makeEditorFactory<FlexibleDistortionRackEditor>();
    return d;
}
} // namespace marlume::fx

/*
 * Builds the complete description of the algorithmic reverb: its identity, tail, ordered
 * parameters and the factories that create its editor and processor.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"

namespace marlume::fx
{
// Each call builds a fresh descriptor and returns it by value. A parameter's place in the list is
// its place in the bank, counted from 0: "mix" is 0, "mode" is 9 and "character_amount" is 12.
// Inserting an entry in the middle would shift all those after it.
FxDescriptor createAlgorithmicReverbDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "algorithmic_reverb";
    d.name = "Reverb";
    d.category = FxCategory::Reverb;
    d.description = "Five-mode true-stereo algorithmic reverb";
    d.hasTail = true;
    // This is a fixed figure in seconds, not derived from the "decay" parameter.
    d.tailSeconds = 30.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("size", "Size", "%"),
        P::makeContinuous ("decay", "Decay", "s"),
        P::makeContinuous ("diffusion", "Diffusion", "%"),
        P::makeContinuous ("damping", "Damping", "%"),
        P::makeContinuous ("modulation", "Modulation", "%"),
        P::makeContinuous ("pre_delay", "Pre-Delay", "ms"),
        P::makeContinuous ("low_cut", "Low Cut", "Hz"),
        P::makeContinuous ("high_cut", "High Cut", "Hz"),
        P::makeChoice ("mode", "Mode"),
        P::makeToggle ("bypass", "Bypass"),
        P::makeChoice ("character", "Character"),
        P::makeContinuous ("character_amount", "Character Amount", "%"),
    };

    d.createEditor = makeEditorFactory<AlgorithmicReverbRackEditor>();
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<AlgorithmicReverbRackProcessor> (context); };
    return d;
}
} // namespace marlume::fx

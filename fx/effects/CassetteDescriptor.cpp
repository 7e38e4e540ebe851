/*
 * Assembles the cassette effect's descriptor, from its browser texts to the factories for its
 * processor and editor.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/cassette/CassetteRackProcessor.h"

namespace marlume::fx
{
// The nine parameters run from "drive" at position 0 to "bypass" at 8, and reordering them would
// break the match with the bank. "bias" is the one continuous parameter given no unit text.
FxDescriptor createCassetteDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "cassette";
    d.name = "CASSETTE";
    d.category = FxCategory::Distortion;
    d.description = "Cassette-style color and transport movement processor";
    d.hasTail = false;
    d.tailSeconds = 0.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("drive", "Drive", "%"),
        P::makeContinuous ("bias", "Bias"),
        P::makeContinuous ("wow", "Wow", "%"),
        P::makeContinuous ("flutter", "Flutter", "%"),
        P::makeContinuous ("age", "Age", "%"),
        P::makeContinuous ("noise", "Noise", "%"),
        P::makeContinuous ("high_loss", "High Loss", "%"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeToggle ("bypass", "Bypass"),
    };

    // The lambda captures nothing; what the processor knows of its slot comes from the context
    // passed on each call.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<CassetteRackProcessor> (context); };
    d.createEditor = makeEditorFactory<CassetteRackEditor>();
    return d;
}
} // namespace marlume::fx

/*
 * Builds the rack's entry for the rotary effect: fixed data and the parameter list first, then two
 * factories, so building the entry creates no processor.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/rotary/RotaryRackProcessor.h"

namespace marlume::fx
{
FxDescriptor createRotaryDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "rotary";
    d.name = "ROTARY";
    d.category = FxCategory::Modulation;
    d.description = "Dual-rotor Doppler and spatial speaker effect";
    d.hasTail = false;
    d.tailSeconds = 0.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeChoice ("speed", "Speed"),
        P::makeContinuous ("width", "Width", "%"),
        P::makeContinuous ("balance", "Balance"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeToggle ("bypass", "Bypass"),
    };

    d.createEditor = makeEditorFactory<RotaryRackEditor>();
    // Captures nothing, so it outlives this function; each call makes a new processor from the
    // caller's context and passes its ownership out as a base-class pointer.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<RotaryRackProcessor> (context); };
    return d;
}
} // namespace marlume::fx

/*
 * Describes the BBD chorus to the rack as one value holding its parameters in bank order and its
 * two factories.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/bbd_chorus/BbdChorusRackProcessor.h"

namespace marlume::fx
{
FxDescriptor createBbdChorusDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "bbd_chorus";
    d.name = "BBD CHORUS";
    d.category = FxCategory::Modulation;
    d.description = "Dual-BBD stereo chorus with I, II and combined modes";
    // The flag and the zero length below state the same thing and must change together.
    d.hasTail = false;
    d.tailSeconds = 0.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeToggle ("mode_i", "Mode I"),
        P::makeToggle ("mode_ii", "Mode II"),
        P::makeContinuous ("width", "Width", "%"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeToggle ("bypass", "Bypass"),
    };

    d.createEditor = makeEditorFactory<BbdChorusRackEditor>();
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<BbdChorusRackProcessor> (context); };
    return d;
}
} // namespace marlume::fx

/*
 * Supplies the multimode filter's descriptor, with its eight parameters in bank order and the
 * means to create its processor and editor.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"

namespace marlume::fx
{
// Positions run from "mode" at 0 to "bypass" at 7. "vowel" is listed whatever the mode, since the
// descriptor is the same on every call.
FxDescriptor createMultimodeFilterDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "multimode_filter";
    d.name = "Multimode Filter";
    d.category = FxCategory::Filter;
    d.description = "Nine-mode zero-latency filter with polyphonic key tracking";
    // A tail is declared although the effect is a filter; the flag and the 30 seconds below belong
    // together.
    d.hasTail = true;
    d.tailSeconds = 30.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeChoice ("mode", "Mode"),
        P::makeContinuous ("cutoff", "Cutoff", "Hz"),
        P::makeContinuous ("resonance", "Resonance", "%"),
        P::makeContinuous ("drive", "Drive", "%"),
        P::makeContinuous ("key_track", "Key Track", "%"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("vowel", "Vowel"),
        P::makeToggle ("bypass", "Bypass"),
    };

    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<MultimodeFilterRackProcessor> (context); };
    d.createEditor = makeEditorFactory<MultimodeFilterRackEditor>();
    return d;
}
} // namespace marlume::fx

/*
 * Produces the descriptor of the micro grain effect, joining its texts, tail and eighteen
 * parameters to the factories for its editor and processor.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"

namespace marlume::fx
{
// The list is grouped by parameter type: continuous values hold positions 0 to 10, choices 11 to
// 15 and toggles 16 and 17. A new parameter placed in its group would move all later positions,
// for example "hold" from 16 to 17, so the bank's layout would have to move with it.
FxDescriptor createMicroGrainDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "micro_grain";
    d.name = "MICRO GRAIN";
    d.category = FxCategory::MicroGrain;
    d.description = "Reactive micro-loop, granular, glitch and multi-delay reconstruction";
    d.hasTail = true;
    // The tail is a constant 32 seconds, whatever "repeats", "time" or "hold" are set to.
    d.tailSeconds = 32.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("activity", "Activity", "%"),
        P::makeContinuous ("repeats", "Repeats", "%"),
        P::makeContinuous ("shape", "Shape", "%"),
        P::makeContinuous ("time", "Time"),
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("mod_rate", "Mod Rate", "Hz"),
        P::makeContinuous ("mod_depth", "Mod Depth", "%"),
        P::makeContinuous ("space", "Space", "%"),
        P::makeContinuous ("filter_cutoff", "Filter Cutoff", "Hz"),
        P::makeContinuous ("filter_resonance", "Filter Resonance", "Q"),
        P::makeContinuous ("trigger_sensitivity", "Sensitivity", "%"),
        P::makeChoice ("algorithm", "Algorithm"),
        P::makeChoice ("variation", "Variation"),
        P::makeChoice ("trigger_source", "Trigger"),
        P::makeChoice ("time_mode", "Time Mode"),
        P::makeChoice ("space_mode", "Space Mode"),
        P::makeToggle ("hold", "Hold"),
        P::makeToggle ("bypass", "Bypass"),
    };

    d.createEditor = makeEditorFactory<MicroGrainRackEditor>();
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<MicroGrainRackProcessor> (context); };
    return d;
}
} // namespace marlume::fx

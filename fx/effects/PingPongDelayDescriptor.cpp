/*
 * Describes the ping-pong delay as an effect of its own, with its own id and parameters, while
 * borrowing the stereo delay's processor and editor classes.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"

namespace marlume::fx
{
// "free_time" at position 3 and "sync_division" at 4 are both present in the list at once, with
// "time_mode" further on at 10. The positions must stay in step with the bank, so neither time
// entry can be left out when unused.
FxDescriptor createPingPongDelayDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "ping_pong_delay";
    d.name = "Ping Pong Delay";
    d.category = FxCategory::Delay;
    d.description = "Alternating cross-feedback ping-pong delay";
    d.hasTail = true;
    d.tailSeconds = 30.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("feedback", "Feedback", "%"),
        P::makeContinuous ("cross_feedback", "Cross", "%"),
        P::makeContinuous ("free_time", "Time", "ms"),
        P::makeChoice ("sync_division", "Sync"),
        P::makeContinuous ("low_cut", "Low Cut", "Hz"),
        P::makeContinuous ("high_cut", "High Cut", "Hz"),
        P::makeContinuous ("width", "Width", "%"),
        P::makeContinuous ("ducking", "Duck", "%"),
        P::makeToggle ("bypass", "Bypass"),
        P::makeChoice ("time_mode", "Time Mode"),
        P::makeChoice ("character", "Character"),
        P::makeContinuous ("character_amount", "Character Amount", "%"),
    };

    // Its processor is the stereo delay's, switched to ping-pong mode (bank kind 4).
    d.createEditor = makeEditorFactory<StereoDelayRackEditor>();
    // The second argument, true, is what selects ping-pong behaviour; without it this descriptor
    // would not ask the shared class for that mode.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<StereoDelayRackProcessor> (context, true); };
    return d;
}
} // namespace marlume::fx

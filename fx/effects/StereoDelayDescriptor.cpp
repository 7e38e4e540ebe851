/*
 * Builds the rack's entry for the stereo delay. Delay times appear as separate left, right and
 * common parameters, once in milliseconds and once as sync divisions, with link and time_mode
 * listed as parameters of their own. The function only declares them; the processor made by the
 * stored factory receives the creation context, not this list.
 */
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"

namespace marlume::fx
{
FxDescriptor createStereoDelayDescriptor()
{
    using P = FxParameterDescriptor;

    FxDescriptor d;
    d.id = "stereo_delay";
    d.name = "Stereo Delay";
    d.category = FxCategory::Delay;
    d.description = "Independent left/right stereo delay";
    d.hasTail = true;
    // Fixed whatever the feedback or delay times are set to.
    d.tailSeconds = 30.0;
    d.browserVisible = true;

    // In bank order.
    d.parameters = {
        P::makeContinuous ("mix", "Mix", "%"),
        P::makeContinuous ("feedback", "Feedback", "%"),
        P::makeContinuous ("cross_feedback", "Cross", "%"),
        P::makeContinuous ("free_time_left", "Left Time", "ms"),
        P::makeContinuous ("free_time_right", "Right Time", "ms"),
        P::makeContinuous ("free_time_common", "Time", "ms"),
        P::makeChoice ("sync_division_left", "Left Sync"),
        P::makeChoice ("sync_division_right", "Right Sync"),
        P::makeChoice ("sync_division_common", "Sync"),
        P::makeContinuous ("low_cut", "Low Cut", "Hz"),
        P::makeContinuous ("high_cut", "High Cut", "Hz"),
        P::makeContinuous ("width", "Width", "%"),
        P::makeContinuous ("ducking", "Duck", "%"),
        P::makeToggle ("link", "Link"),
        P::makeToggle ("bypass", "Bypass"),
        P::makeChoice ("time_mode", "Time Mode"),
        P::makeChoice ("character", "Character"),
        P::makeContinuous ("character_amount", "Character Amount", "%"),
    };

    d.createEditor = makeEditorFactory<StereoDelayRackEditor>();
    // The second constructor argument is fixed to false here rather than taken from the context,
    // so every processor made through this entry gets the same value.
    d.createProcessor = [] (const RackProcessorCreationContext& context) -> std::unique_ptr<RackEffectProcessor>
    { return std::make_unique<StereoDelayRackProcessor> (context, false); };
    return d;
}
} // namespace marlume::fx

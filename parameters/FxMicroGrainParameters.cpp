/*
 * Adds the 18 MICRO GRAIN parameters of each effect slot to the layout: eleven floats, five
 * choices and two switches. Each id is found by its position in the slot's row, so that row and
 * these calls must keep the same order.
 */
#include "parameters/FxSlotNames.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
void addMicroGrainSlotParameters (Layout& layout)
{
    // Stored as an index into this list; a text added anywhere but at the end would shift the
    // meaning of those after it.
    const juce::StringArray algorithms { "Layer Weave",   "Slice Chain", "Rate Glide",   "Cloud Veil", "Depth Stream", "Onset Cascade",
                                         "Block Shift",   "Signal Break", "Step Slice",  "Tap Grid",   "Time Bend" };

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::microGrain[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "MICRO GRAIN", part); };

        addFloat (layout, id[0], name ("Activity"), 0.0f, 1.0f, 0.9f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Repeats"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Shape"), 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);
        // The default is 5592 steps of 0.0001 from zero, so this step size holds it exactly on the
        // grid.
        addFloat (layout, id[3], name ("Time"), 0.0f, 1.0f, 0.5592f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Mix"), 0.0f, 1.0f, 0.77f, 0.0001f, "", 0.0f);
        // The middle of the knob is 0.5 Hz, which gives the slow rates from 0.03 Hz half of the
        // travel.
        addFloat (layout, id[5], name ("Mod Rate"), 0.03f, 8.0f, 0.3f, 0.0001f, "Hz", 0.5f);
        addFloat (layout, id[6], name ("Mod Depth"), 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[7], name ("Space"), 0.0f, 1.0f, 0.73f, 0.0001f, "", 0.0f);
        // The default of 20 kHz sits below the 22 kHz top, so a fresh slot's cutoff can still be
        // raised.
        addFloat (layout, id[8], name ("Filter Cutoff"), 20.0f, 22000.0f, 20000.0f, 0.01f, "Hz", 1000.0f);
        addFloat (layout, id[9], name ("Filter Resonance"), 0.5f, 12.0f, 0.707f, 0.0001f, "Q", 1.0f);
        addFloat (layout, id[10], name ("Trigger Sensitivity"), 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);
        addChoice (layout, id[11], name ("Algorithm"), algorithms, 0);
        addChoice (layout, id[12], name ("Variation"), { "A", "B", "C", "D" }, 3);
        addChoice (layout, id[13], name ("Trigger Source"), { "Hybrid", "MIDI", "Audio" }, 2);
        // Index 1 is "Free" here, while the delay effects list "Free" first and have "Sync" at 1.
        // Code that reads time modes must not share one meaning for the index.
        addChoice (layout, id[14], name ("Time Mode"), { "Sync", "Free" }, 1);
        addChoice (layout, id[15], name ("Space Mode"), { "Bright Room", "Dark Medium", "Large Hall", "Ambient" }, 3);
        addBool (layout, id[16], name ("Hold"), false);
        addBool (layout, id[17], name ("Bypass"), false);
    }
}
} // namespace marlume::parameters::building

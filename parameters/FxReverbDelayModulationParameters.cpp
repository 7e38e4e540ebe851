/*
 * Adds the shimmer, reverb, delay, chorus and rotary parameters of every effect slot to the
 * layout. The larger functions read a row of ids for each slot by position, so the rows in
 * ids::fxRack and the calls here must agree in order. Shift and character settings for the
 * shimmer, reverb and stereo delay have id tables and functions of their own, which leaves the
 * positions in the main rows untouched. Both delays draw on one division list, so a change to it
 * reaches them together.
 */
#include "parameters/FxSlotNames.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
namespace
{
    /** The 20 tempo divisions of the stereo and ping-pong delays (no dotted 1/64 or 1/32). */
    juce::StringArray makeStereoDelayDivisionChoices()
    {
        // The order is plain, triplet, dotted, and defaults elsewhere count on it: 7 is "1/8", 9
        // is "1/8D" and 10 is "1/4". An insertion in the middle would shift them all.
        return { "1/64", "1/64T", "1/32", "1/32T", "1/16", "1/16T", "1/16D", "1/8",  "1/8T", "1/8D",
                 "1/4",  "1/4T",  "1/4D", "1/2",   "1/2T", "1/2D",  "1/1",   "1/1T", "1/1D", "2/1" };
    }
} // namespace

void addShimmerSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::shimmer[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Shimmer", part); };

        addFloat (layout, id[0], name ("Mix"), 0.0f, 1.0f, 0.43f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Size"), 0.0f, 1.0f, 0.72f, 0.0001f, "", 0.0f);
        // The knob's middle, 4.9 s, is close to the geometric mean of the ends: sqrt(0.8 * 30) is
        // about 4.899. Equal turns therefore give roughly equal ratios.
        addFloat (layout, id[2], name ("Decay"), 0.8f, 30.0f, 12.15f, 0.001f, "s", 4.9f);
        addFloat (layout, id[3], name ("Shimmer"), 0.0f, 1.0f, 0.56f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Diffusion"), 0.0f, 1.0f, 0.84f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Tone"), 0.0f, 1.0f, 0.42f, 0.0001f, "", 0.0f);
        addFloat (layout, id[6], name ("Motion"), 0.0f, 1.0f, 0.2f, 0.0001f, "", 0.0f);
        // Only two intervals fit this choice; the continuous shift from -12 to 12 is a separate
        // parameter added by addShimmerShiftSlotParameters. Both start at 12 semitones.
        addChoice (layout, id[7], name ("Legacy Shift"), { "+7", "+12" }, 1);
        addChoice (layout, id[8], name ("Texture"), { "Classic", "Smooth" }, 1);
        addBool (layout, id[9], name ("Bypass"), false);
    }
}

void addAlgorithmicReverbSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::algorithmicReverb[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Reverb", part); };

        addFloat (layout, id[0], name ("Mix"), 0.0f, 1.0f, 0.24f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Size"), 0.0f, 1.0f, 0.7f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Decay"), 0.2f, 30.0f, 4.0f, 0.001f, "s", 3.0f);
        addFloat (layout, id[3], name ("Diffusion"), 0.0f, 1.0f, 0.78f, 0.0001f, "", 0.0f);
        addFloat (layout, id[4], name ("Damping"), 0.0f, 1.0f, 0.5f, 0.0001f, "", 0.0f);
        addFloat (layout, id[5], name ("Modulation"), 0.0f, 1.0f, 0.22f, 0.0001f, "", 0.0f);
        // With 30 ms at the middle, half the travel serves the short pre-delays and the other half
        // stretches to 250 ms.
        addFloat (layout, id[6], name ("Pre-Delay"), 0.0f, 250.0f, 20.0f, 0.01f, "ms", 30.0f);
        // Low Cut ends at 1 kHz and High Cut begins at 2 kHz, so these two can never cross.
        addFloat (layout, id[7], name ("Low Cut"), 20.0f, 1000.0f, 100.0f, 0.01f, "Hz", 150.0f);
        addFloat (layout, id[8], name ("High Cut"), 2000.0f, 22000.0f, 18000.0f, 0.1f, "Hz", 10000.0f);
        addChoice (layout, id[9], name ("Mode"), { "Room", "Hall", "Plate", "Bloom", "Infinite" }, 1);
        addBool (layout, id[10], name ("Bypass"), false);
    }
}

void addStereoDelaySlotParameters (Layout& layout)
{
    // Built once and used for three choices in every slot, so left, right and common share the
    // same index meaning.
    const auto divisions = makeStereoDelayDivisionChoices();

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::stereoDelay[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Delay", part); };

        addFloat (layout, id[0], name ("Mix"), 0.0f, 1.0f, 0.24f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Feedback"), 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Cross Feedback"), 0.0f, 1.0f, 0.2f, 0.0001f, "", 0.0f);
        // Left, right and common times exist side by side, each with a free value in milliseconds
        // and a synced division. All six are registered whatever Link and Time Mode say, so
        // switching either does not remove a value.
        addFloat (layout, id[3], name ("Free Time Left"), 1.0f, 8000.0f, 250.0f, 0.01f, "ms", 250.0f);
        addFloat (layout, id[4], name ("Free Time Right"), 1.0f, 8000.0f, 375.0f, 0.01f, "ms", 250.0f);
        addFloat (layout, id[5], name ("Free Time Common"), 1.0f, 8000.0f, 320.0f, 0.01f, "ms", 250.0f);
        // The defaults are 1/8 on the left, 1/4 on the right and 1/8 dotted for the common time.
        // At 120 BPM that is 250, 500 and 375 ms.
        addChoice (layout, id[6], name ("Sync Division Left"), divisions, 7);
        addChoice (layout, id[7], name ("Sync Division Right"), divisions, 10);
        addChoice (layout, id[8], name ("Sync Division Common"), divisions, 9);
        // Unlike in the reverb, the cut ranges overlap: Low Cut reaches 2 kHz and High Cut goes
        // down to 500 Hz, so the low one can be set above the high one.
        addFloat (layout, id[9], name ("Low Cut"), 20.0f, 2000.0f, 90.0f, 0.01f, "Hz", 150.0f);
        addFloat (layout, id[10], name ("High Cut"), 500.0f, 22000.0f, 10000.0f, 0.1f, "Hz", 10000.0f);
        addFloat (layout, id[11], name ("Width"), 0.0f, 2.0f, 1.1f, 0.0001f, "", 0.0f);
        addFloat (layout, id[12], name ("Ducking"), 0.0f, 1.0f, 0.15f, 0.0001f, "", 0.0f);
        addBool (layout, id[13], name ("Link"), false);
        addBool (layout, id[14], name ("Bypass"), false);
        // Default 1 is "Sync", so a fresh slot starts on the divisions and not on the free times.
        addChoice (layout, id[15], name ("Time Mode"), { "Free", "Sync" }, 1);
        addChoice (layout, id[16], name ("Routing Mode"), { "Stereo", "Ping Pong" }, 0);
    }
}

void addShimmerShiftSlotParameters (Layout& layout)
{
    // Each row holds a single id, hence the fixed [0]. The text passed to slotName begins with a
    // space because it is a suffix to the slot's name, unlike the parts given to slotEffectName.
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addFloat (layout, ids::fxRack::shimmerShiftSemitones[(size_t) slot][0], slotName (slot, " Shimmer Shift Semitones"),
                  -12.0f, 12.0f, 12.0f, 0.01f, "st", 0.0f);
}

void addStereoDelayCharacterSlotParameters (Layout& layout)
{
    // Default 0 is "Clean". This is a single choice for the stereo delay; the ping-pong delay
    // keeps its character in its own row, together with an amount.
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addChoice (layout, ids::fxRack::stereoDelayCharacter[(size_t) slot][0], slotName (slot, " Delay Character"),
                   { "Clean", "BBD", "Tape" }, 0);
}

void addReverbCharacterSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addChoice (layout, ids::fxRack::algorithmicReverbCharacter[(size_t) slot][0], slotName (slot, " Reverb Character"),
                   { "Modern", "Vintage" }, 0);
}

void addShimmerCharacterSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
        addChoice (layout, ids::fxRack::shimmerCharacter[(size_t) slot][0], slotName (slot, " Shimmer Character"),
                   { "Modern", "Vintage" }, 0);
}

// The row resembles the stereo delay's but is numbered differently: Bypass is 9 here and 14 there,
// Time Mode 10 and 15. Only the first three positions, Mix, Feedback and Cross Feedback, mean the
// same in both, so an index must not be reused across them.
void addPingPongDelaySlotParameters (Layout& layout)
{
    const auto divisions = makeStereoDelayDivisionChoices();

    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::pingPongDelay[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Ping Pong Delay", part); };

        addFloat (layout, id[0], name ("Mix"), 0.0f, 1.0f, 0.24f, 0.0001f, "", 0.0f);
        addFloat (layout, id[1], name ("Feedback"), 0.0f, 1.0f, 0.35f, 0.0001f, "", 0.0f);
        addFloat (layout, id[2], name ("Cross Feedback"), 0.0f, 1.0f, 0.2f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Time"), 1.0f, 8000.0f, 320.0f, 0.01f, "ms", 250.0f);
        // Default 9 is "1/8D", the same as the stereo delay's common division.
        addChoice (layout, id[4], name ("Sync Division"), divisions, 9);
        addFloat (layout, id[5], name ("Low Cut"), 20.0f, 2000.0f, 90.0f, 0.01f, "Hz", 150.0f);
        addFloat (layout, id[6], name ("High Cut"), 500.0f, 22000.0f, 10000.0f, 0.1f, "Hz", 10000.0f);
        addFloat (layout, id[7], name ("Width"), 0.0f, 2.0f, 1.1f, 0.0001f, "", 0.0f);
        addFloat (layout, id[8], name ("Ducking"), 0.0f, 1.0f, 0.15f, 0.0001f, "", 0.0f);
        addBool (layout, id[9], name ("Bypass"), false);
        addChoice (layout, id[10], name ("Time Mode"), { "Free", "Sync" }, 1);
        addChoice (layout, id[11], name ("Character"), { "Clean", "BBD", "Tape" }, 0);
        // The default of 1 gives the full amount, though the character choice itself starts at
        // "Clean".
        addFloat (layout, id[12], name ("Character Amount"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
    }
}

void addBbdChorusSlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::bbdChorus[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "BBD Chorus", part); };

        addBool (layout, id[0], name ("Mode I"), true);
        addBool (layout, id[1], name ("Mode II"), false);
        addFloat (layout, id[2], name ("Width"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Mix"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addBool (layout, id[4], name ("Bypass"), false);
    }
}

void addRotarySlotParameters (Layout& layout)
{
    for (int slot = 0; slot < ids::numFxSlots; ++slot)
    {
        const auto& id = ids::fxRack::rotary[(size_t) slot];
        auto name = [slot] (const char* part) { return slotEffectName (slot, "Rotary", part); };

        // Default 1 is "Fast".
        addChoice (layout, id[0], name ("Speed"), { "Slow", "Fast" }, 1);
        addFloat (layout, id[1], name ("Width"), 0.0f, 1.0f, 0.7f, 0.0001f, "", 0.0f);
        // Runs from -1 to 1 with 0 as the neutral default, unlike Width and Mix, which start at
        // zero and have no negative side.
        addFloat (layout, id[2], name ("Balance"), -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, id[3], name ("Mix"), 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addBool (layout, id[4], name ("Bypass"), false);
    }
}
} // namespace marlume::parameters::building

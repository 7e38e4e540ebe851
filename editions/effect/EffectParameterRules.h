#pragma once

#include "modulation/ModulationTypes.h"

#include <juce_core/juce_core.h>

/*
    Which of the synthesiser's parameters and routes the effect edition has.

    The effect edition declares a subset of the synthesiser's host parameters:
    the 16 effect slots, the four LFOs (without their mode and left/right
    phase), the XY pad, the output stage and the eight macros. One rule,
    supportsParameter, decides whether an id exists, wherever the edition asks:
    in the layout builder, in route compilation and in preset authoring. All
    comparisons are case-sensitive. No state; any thread.
*/
namespace marlume::product
{
/** "master_volume", "stereo_width", "mono_bass" and "macro1" to "macro8". */
bool isEffectOutputOrMacroParameter (const juce::String& id);

/** Output or macro; any "fx_slot_" id; the XY pad; an "lfo" id that ends
    neither with "_mode" nor with "_lr_phase". */
bool supportsParameter (const juce::String& id);

/** Whether a parameter id names a multimode filter slot's key tracking, which
    the effect edition never modulates, varies or captures. */
bool isKeyTrackParameter (const juce::String& id);

/** The sources the edition's editors offer and accept: the LFOs, the macros,
    the XY pad and the note and follower sources (4 to 15, 22 to 29). */
bool offersEffectSource (modulation::SourceID source);

/** The targets the edition's editors offer: a supported parameter other than
    a key tracking. (User-assignability and the LFO waveform targets are the
    offer's own rules.) */
bool offersEffectTarget (modulation::TargetID target);

/** A route the effect edition can run: from an LFO, a macro, the XY pad or a
    note or follower source (4 to 15, 22 to 29), to a target whose parameter is
    supported, other than the FX filter's key tracking. */
bool admitsEffectRoute (modulation::SourceID source, modulation::TargetID target);
} // namespace marlume::product

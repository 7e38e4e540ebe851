#pragma once

#include "presets/authoring/AuthoringPolicy.h"
#include "presets/authoring/Proposal.h"
#include "presets/authoring/Snapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** Macro endpoint capture: two snapshots of the sound, taken with the macro
    meant at 0 % and at 100 %, become one route from the macro to each
    parameter that differs, with the parameter's base at its 0 % value and
    the route's amount reaching its 100 % value. Neither function changes the
    snapshots or the plug-in. Message thread. */
namespace marlume::presets::authoring
{
/** One candidate target of a capture (a row of the editor's table). */
struct MacroTarget
{
    juce::String parameterId;
    juce::String name;
    float start = 0.0f; // normalised, at the 0 % capture
    float end = 0.0f;   // normalised, at the 100 % capture
    bool included = false;
    juce::String rejection; // empty: the target can be captured
};

/** Every parameter whose normalised value differs between the snapshots (any
    difference, NaN included), in ascending id order, with the reason it
    cannot be captured for `macro` when it cannot. Empty when either
    snapshot holds no capture. Every target comes back not included. */
std::vector<MacroTarget> compareEndpoints (const juce::AudioProcessorValueTreeState& parameters, const Snapshot& start,
                                           const Snapshot& end, int macro, const AuthoringPolicy& policy = {});

/** The proposal that sets each included target to its start value and adds,
    or rewrites, one enabled unipolar route from the macro to it whose amount
    is end - start (both snapped to the parameter's range and step). Fails
    with the first refusal; `confirmed` says the user has reviewed the list. */
Proposal makeMacroProposal (const juce::AudioProcessorValueTreeState& parameters, const Snapshot& end, int macro,
                            const std::vector<MacroTarget>& targets, bool confirmed,
                            const AuthoringPolicy& policy = {});
} // namespace marlume::presets::authoring

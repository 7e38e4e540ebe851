#pragma once

#include "modulation/ModulationTypes.h"
#include "presets/authoring/AuthoringPolicy.h"
#include "presets/authoring/Snapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The rules that decide what preset authoring may touch.

    A macro endpoint capture gives each chosen parameter its "0%" value as its
    base and a route from the macro whose amount reaches its "100%" value; a
    preset variation moves some continuous parameters under per-section
    locks. The editor offers targets and sections through these same
    functions, so what the user is offered is exactly what validation
    accepts.

    All functions run on the message thread and only read: the live state is
    never changed here. */
namespace marlume::presets::authoring
{
/** Variation sections; `neverVaried` marks parameters a variation never moves. */
enum VariationSection : int
{
    oscillatorSection = 0,
    filterSection = 1,
    envelopeSection = 2,
    lfoSection = 3,
    fxSection = 4,
    neverVaried = 6
};

/** A deep copy of the live state with every ranged parameter's current plain
    value written (as a double) into its "PARAM" node, appended when missing,
    and the normalised values by id (the first of two equal ids wins). Writes
    only to the copy: no undo record, no flush of the live tree. */
Snapshot capture (const juce::AudioProcessorValueTreeState& parameters);

/** The first direct "PARAM" child whose "id" is `id`; invalid when none. */
juce::ValueTree parameterNode (const juce::ValueTree& state, const juce::String& id);

/** The node's "value" as a float: -1 when the node or the property is
    missing, NaN when it is not a number. Text is read locale-independently. */
float plainValue (const juce::ValueTree& state, const juce::String& id);

/** Source index of macro 1-8 ("macro1" ... "macro8"); -1 otherwise. */
int sourceIndexForMacro (int macro);

/** Index of the first modulation target whose host parameter is `id`
    (modulation::getEngineParameterId); -1 when none. */
int targetForParameter (const juce::String& id);

/** The variation section of a parameter (VariationSection). */
int variationSection (const juce::String& id);

/** Whether the parameter is visible and meaningful in the sound `state`
    describes. A source or sync switch counts as off only when its stored
    plain value is exactly 0: a missing one (-1) or NaN keeps the dependent
    parameter hidden. */
bool uiAuthorable (const juce::ValueTree& state, const juce::String& id);

/** False for an effect-slot target whose slot holds no effect it belongs to;
    true for every other target. */
bool activeFxTarget (const juce::ValueTree& state, modulation::TargetID target);

/** Why a route from macro `macro` to parameter `id` cannot be captured in
    `state`; empty when it can. A parameter the edition's policy keeps out of
    capture has no supported route. */
juce::String routeRejection (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                             int macro, const juce::String& id, const AuthoringPolicy& policy = {});
} // namespace marlume::presets::authoring

#pragma once

#include "presets/authoring/AuthoringPolicy.h"
#include "presets/authoring/Proposal.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::presets::authoring
{
/** Proves that a proposal's `proposed` tree differs from its `baseline` only
    where the proposal says: the listed parameters' values and, for a macro
    endpoint capture, the macro's routes to those parameters. It replays the
    allowed edits on a private copy of `baseline` and demands that the result
    be equivalent to `proposed`, so any other change (a property, a parameter,
    a child, a route expression, the preset identity) refuses the whole
    proposal. The baseline must have the edition's state type, and
    every touched id must be one the edition's policy declares. Ok, or the
    first reason for refusal. Message thread; reads the parameter objects and
    writes only to its own copy. */
juce::Result validateProposalPatch (const juce::AudioProcessorValueTreeState& parameters, const Proposal& proposal,
                                    bool variation, const AuthoringPolicy& policy = {});
} // namespace marlume::presets::authoring

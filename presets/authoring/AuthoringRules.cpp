/*
 * Decides which parameters preset authoring may move, by combining a fixed table of modulation
 * targets with the values stored in a state tree. capture makes such a tree from the live
 * parameters, so the later checks read a fixed copy and not values that may still move. plainValue
 * supplies the switch and mode settings on which uiAuthorable and the effect checks depend.
 * routeRejection joins these checks into a chain that stops at the first refusal and returns its
 * text. Apart from the lookup table built on first use, nothing is kept between calls.
 */
#include "presets/authoring/AuthoringRules.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/RouteExpression.h"
#include "modulation/StoredValueReader.h"

#include <cmath>
#include <unordered_map>

namespace marlume::presets::authoring
{
namespace
{
namespace rows = modulation::assignment_state;
using modulation::TargetID;

const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

bool isZero (const juce::ValueTree& state, const juce::String& id)
{
    return plainValue (state, id) == 0.0f;
}

bool isOneOf (const juce::String& text, std::initializer_list<const char*> candidates)
{
    for (const auto* candidate : candidates)
        if (text == candidate)
            return true;

    return false;
}

/** "fx_slot_07_" for slot 7. */
juce::String slotPrefix (int slotId)
{
    return "fx_slot_" + juce::String (slotId).paddedLeft ('0', 2) + "_";
}

/** The first target of each host parameter id, built once from the constant
    table. A target's host parameter is its row's id or, for the few rows that
    name another setting (the unison rows), the parameter the engine reads. */
const std::unordered_map<std::string, int>& targetsByParameter()
{
    // The function-local static runs the lambda on the first call only, and C++ makes other
    // threads wait until it has finished.
    static const auto table = []
    {
        std::unordered_map<std::string, int> map;
        for (int t = 0; t < modulation::numTargets; ++t)
            if (const auto* id = modulation::getEngineParameterId (TargetID (t)))
                map.emplace (id, t); // emplace keeps the first
        return map;
    }();
    return table;
}

// Narrows activeFxTarget to the controls that count in the slot's present mode. The effect must
// match first, because the mode settings read below belong to that effect. Vowel targets of the
// multimode filter and parameter 10 of the micro grain effect are refused whatever the mode.
bool fxTargetAuthorable (const juce::ValueTree& state, TargetID target)
{
    using namespace modulation;

    if (!activeFxTarget (state, target) || isMultimodeFilterVowelSlotTarget (target))
        return false;

    if (isMicroGrainSlotTarget (target) && getMicroGrainTargetParameter (target) == 10)
        return false;

    const auto prefix = slotPrefix (getFxSlotIdForTarget (target));
    const juce::String id (getEngineParameterId (target));

    if (isStereoDelaySlotTarget (target))
    {
        const auto left = id == prefix + "delay_free_time_left";
        const auto right = id == prefix + "delay_free_time_right";
        const auto common = id == prefix + "delay_free_time_common";
        if (left || right || common)
        {
            if (!isZero (state, prefix + "delay_time_mode"))
                return false;

            // A link of 1 offers the common time and refuses left and right; a link of 0 does the
            // reverse. A missing link reads as -1 and so counts as unlinked, while NaN fails both
            // comparisons and refuses all three times.
            const auto link = plainValue (state, prefix + "delay_link");
            return common ? link >= 0.5f : link < 0.5f;
        }
    }

    // Parameter 3 depends on the time mode being 0, like the free times above; the effect's other
    // parameters fall through to true.
    if (isPingPongDelaySlotTarget (target) && getPingPongDelayTargetParameter (target) == 3)
        return isZero (state, prefix + "ping_pong_time_mode");

    return true;
}
} // namespace

// The tree inside the parameter state can lag behind the parameters, because JUCE writes their
// values back to it on a timer. Every ranged parameter is therefore read directly and its value
// written over the copied one.
Snapshot capture (const juce::AudioProcessorValueTreeState& parameters)
{
    Snapshot snapshot;
    snapshot.state = parameters.state.createCopy();

    // The first "PARAM" node of each id, found in one pass: the state holds
    // thousands of parameters.
    std::unordered_map<juce::String, juce::ValueTree> nodes;
    // A ValueTree is a handle to shared data, so a node kept in this map is the one inside the
    // copy, and writing to it later updates snapshot.state.
    for (const auto& child : snapshot.state)
        if (child.hasType (paramType))
            nodes.emplace (child.getProperty (idProperty).toString(), child);

    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        // Read once, so that the normalised and the plain value agree even if automation moves the
        // parameter meanwhile.
        const auto value = ranged->getValue();
        snapshot.normalisedValues.emplace (ranged->paramID, value);

        // operator[] adds an invalid tree for an unknown id. Because this is a reference, the node
        // created below is stored in the map too, so a second parameter with the same id finds it
        // and does not append another.
        auto& node = nodes[ranged->paramID];
        if (!node.isValid())
        {
            node = juce::ValueTree (paramType);
            node.setProperty (idProperty, ranged->paramID, nullptr);
            snapshot.state.appendChild (node, nullptr);
        }

        node.setProperty (valueProperty, (double)ranged->convertFrom0to1 (value), nullptr);
    }

    return snapshot;
}

// Scans the children in order on each call, which is why capture builds its own map. The returned
// handle shares its data with `state`: writing to it changes that tree, and makeMacroProposal
// relies on this.
juce::ValueTree parameterNode (const juce::ValueTree& state, const juce::String& id)
{
    for (const auto& child : state)
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == id)
            return child;

    return {};
}

// The two fallback values behave differently in callers. Neither equals 0, but in a test against
// 0.5 a missing value (-1) reads as off, whereas NaN makes both `<` and `>=` false.
float plainValue (const juce::ValueTree& state, const juce::String& id)
{
    const auto node = parameterNode (state, id);
    if (!node.isValid() || !node.hasProperty (valueProperty))
        return -1.0f;

    const auto value = modulation::StoredValueReader::rawNumber (node, valueProperty);
    return value.has_value() ? (float)*value : std::numeric_limits<float>::quiet_NaN();
}

// Finds the source by its key and not by its position, so macro 3 is the entry with key "macro3"
// wherever it stands in the table.
int sourceIndexForMacro (int macro)
{
    if (macro < 1 || macro > 8)
        return -1;

    const auto key = "macro" + juce::String (macro);
    const auto* sources = modulation::ModulationMatrix::getSources();
    for (int s = 0; s < modulation::numSources; ++s)
        if (sources[s].key != nullptr && key == sources[s].key)
            return s;

    return -1;
}

int targetForParameter (const juce::String& id)
{
    const auto& table = targetsByParameter();
    const auto found = table.find (id.toStdString());
    return found != table.end() ? found->second : -1;
}

// The order of the tests matters: the unison voice counts must be excluded before the oscillator
// prefixes would claim them, and an id without a modulation target must leave before its index of
// -1 is used to read the target table.
int variationSection (const juce::String& id)
{
    const auto target = targetForParameter (id);
    if (target < 0 || id == "osc1_unison_voices" || id == "osc2_unison_voices")
        return neverVaried;

    if (id.startsWith ("osc1_") || id.startsWith ("osc2_"))
        return oscillatorSection;

    // Membership comes from the target table's group and not from the id's spelling.
    if (modulation::ModulationMatrix::getTargets()[target].group == (std::uint32_t)modulation::TargetGroup::Filter)
        return filterSection;

    for (int n = 1; n <= 4; ++n)
    {
        if (id.startsWith ("env" + juce::String (n) + "_"))
            return envelopeSection;
        if (id.startsWith ("lfo" + juce::String (n) + "_"))
            return lfoSection;
    }

    return modulation::isFxSlotTarget (TargetID (target)) ? fxSection : neverVaried;
}

// Sorts the id by prefix. A matching oscillator or filter prefix settles the answer on the spot,
// as does an envelope or LFO one, so "osc1_unison_voices" is refused without reaching the later
// checks.
bool uiAuthorable (const juce::ValueTree& state, const juce::String& id)
{
    for (const auto* oscillator : {"osc1_", "osc2_"})
    {
        if (!id.startsWith (oscillator))
            continue;

        // Both oscillator prefixes are five characters long, so "osc2_fine" leaves "fine".
        const auto rest = id.substring (5);
        if (rest == "wave_position")
            return isZero (state, juce::String (oscillator) + "sample_source") && isZero (state, juce::String (oscillator) + "discrete_source");
        // Needs sample_source at 0 on both oscillators, whichever of them the id names.
        if (rest == "pm_amount")
            return isZero (state, "osc1_sample_source") && isZero (state, "osc2_sample_source");

        return isOneOf (rest, {"coarse", "fine", "level", "pan", "drift", "unison_detune", "unison_spread", "unison_blend"});
    }

    // At most one prefix can match: "filter2_mix" has a 2 where "filter_" needs its underscore.
    for (const auto* filter : {"filter_", "filter2_"})
        if (id.startsWith (filter))
            return isOneOf (id.substring ((int)std::strlen (filter)), {"cutoff", "resonance", "drive", "key_tracking", "mix"});

    for (int n = 1; n <= 4; ++n)
    {
        const auto envelope = "env" + juce::String (n) + "_";
        if (id.startsWith (envelope))
            return isOneOf (id.substring (envelope.length()), {"attack", "hold", "decay", "sustain", "release", "velocity", "depth"});

        const auto lfo = "lfo" + juce::String (n) + "_";
        if (id.startsWith (lfo))
        {
            const auto rest = id.substring (lfo.length());
            // Sync hides only the rate; the LFO settings listed below stay available.
            if (rest == "rate")
                return isZero (state, lfo + "sync");

            return isOneOf (rest, {"depth", "phase", "lr_phase", "fade", "delay", "smooth"});
        }
    }

    if (const auto target = targetForParameter (id); target >= 0 && modulation::isFxSlotTarget (TargetID (target)))
        return fxTargetAuthorable (state, TargetID (target));

    // What is left must be one of these global ids, so an unknown id is refused.
    return isOneOf (id, {"master_coarse", "master_fine", "glide_time", "master_volume", "stereo_width", "vco_balance",
                         "mixer_drive", "noise_level", "noise_tone", "noise_pan", "sub_phase", "sub_level"});
}

bool activeFxTarget (const juce::ValueTree& state, TargetID target)
{
    using namespace modulation;

    if (!isFxSlotTarget (target))
        return true;

    const auto slot = fx::FxRackState::getSlotState (state, getFxSlotIdForTarget (target));
    const auto type = slot.getProperty (fx::typeProperty).toString();
    if (type.isEmpty() || type == "none")
        return false;

    // These targets are shared by four effects, so they are matched against a list and return
    // before the search for a single effect.
    if (isFxCharacterSlotTarget (target))
        return isOneOf (type, {"shimmer_reverb", "algorithmic_reverb", "stereo_delay", "flexible_distortion"});

    // The legacy number is used only by the last branch: a target not claimed by an earlier one
    // counts as shimmer reverb when its legacy equivalent lies from 108 to 163, both included.
    const auto legacy = legacyEquivalentFxTarget (target).value;
    const char* effect = nullptr;
    if (isAlgorithmicReverbSlotTarget (target))
        effect = "algorithmic_reverb";
    else if (isStereoDelaySlotTarget (target))
        effect = "stereo_delay";
    else if (isPingPongDelaySlotTarget (target))
        effect = "ping_pong_delay";
    else if (isFlexibleDistortionSlotTarget (target))
        effect = "flexible_distortion";
    else if (isMicroGrainSlotTarget (target))
        effect = "micro_grain";
    else if (isMultimodeFilterSlotTarget (target))
        effect = "multimode_filter";
    else if (isOttSlotTarget (target))
        effect = "ott";
    else if (isBbdChorusSlotTarget (target))
        effect = "bbd_chorus";
    else if (isRotarySlotTarget (target))
        effect = "rotary";
    else if (isCassetteSlotTarget (target))
        effect = "cassette";
    else if (isShimmerShiftSlotTarget (target) || (legacy >= 108 && legacy <= 163))
        effect = "shimmer_reverb";

    // A target that no branch recognised leaves `effect` null and is reported as inactive.
    return effect != nullptr && type == effect;
}

// Cheap lookups come first and the walk over existing routes last. Later steps depend on earlier
// ones: the target index must be known to be valid before it is converted to a TargetID or used to
// fetch a range.
juce::String routeRejection (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                             int macro, const juce::String& id, const AuthoringPolicy& policy)
{
    using modulation::ModulationMatrix;

    const auto source = sourceIndexForMacro (macro);
    if (source < 0)
        return "Invalid Macro (1-8 required)";

    const auto targetIndex = targetForParameter (id);
    if (targetIndex < 0 || !ModulationMatrix::isAssignable (modulation::SourceID (source), TargetID (targetIndex))
        || !policy.varies (id))
        return "No supported Matrix route";

    const auto target = TargetID (targetIndex);
    // The cast also yields null for choice, bool and int parameters, so only continuous ones pass.
    const auto* parameter = dynamic_cast<const juce::AudioParameterFloat*> (parameters.getParameter (id));
    if (parameter == nullptr)
        return "Discrete or internal target is not supported";

    if (!uiAuthorable (state, id))
        return "Target is hidden or unavailable in the current source/mode";

    const auto* knobRange = ModulationMatrix::getTargetKnobRange (target);
    if (knobRange == nullptr)
        return "Target has no registered knob-space range";

    // The capture computes endpoints in parameter space and the engine applies
    // the amount in knob space: the two must agree where a musician can hear it.
    for (const auto probe : {0.0f, 0.17f, 0.5f, 0.83f, 1.0f})
    {
        // For example, a linear parameter range of 0-10 against a knob range of 0-20 turns probe
        // 0.5 into 5 and then 0.25, which is refused. The inner probes catch ranges that share
        // their ends but differ in skew.
        const auto knob = knobRange->convertTo0to1 (parameter->getNormalisableRange().convertFrom0to1 (probe));
        if (!std::isfinite (knob) || knob < 0.0f || knob > 1.0f || std::abs (knob - probe) > 0.0001f)
            return "Target and APVTS ranges differ";
    }

    if (!activeFxTarget (state, target))
        return "FX target does not belong to an active slot";

    const auto assignments = rows::getRoot (state);
    // The old numbered rows matter only while no assignment tree exists. A missing row setting
    // reads as -1 and so counts as disabled.
    if (!assignments.isValid())
    {
        for (int row = 1; row <= 16; ++row)
            if (plainValue (state, "matrix_row" + juce::String (row) + "_enabled") >= 0.5f)
                return "Legacy Matrix routes must be migrated before endpoint capture";
    }

    int macroRoutes = 0;
    for (const auto& row : assignments)
    {
        if (!row.hasType (rows::assignmentTreeType) || rows::getTargetIndex (row, -1) != targetIndex)
            continue;

        // The macro's own row is examined even when disabled, because makeMacroProposal would
        // reuse and enable it. Rows from other sources count only when enabled.
        if (rows::getSourceIndex (row, -1) == source)
        {
            const auto expression = modulation::RouteExpression::fromState (row, modulation::numSources);
            if (expression.viaSource >= 0 || expression.remapEnabled || expression.pitchQuantize)
                return "Existing VIA/remap/quantize expression must be removed explicitly before capture";
            if (rows::getPolarityIndex (row, 0) != 0)
                return "Existing bipolar route cannot use a start-valued base";
            ++macroRoutes;
        }
        else if (rows::isEnabled (row, false))
        {
            return "Target already has another enabled modulation route";
        }
    }

    // makeMacroProposal rewrites a single row, so a second one would keep its old amount beside
    // the new one.
    if (macroRoutes > 1)
        return "Duplicate Macro routes must be resolved first";

    return {};
}
} // namespace marlume::presets::authoring

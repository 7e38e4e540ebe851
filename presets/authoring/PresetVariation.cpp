/*
 * Builds a variation proposal by walking the PARAM nodes of a copied state and nudging the values
 * that pass every filter. The noise depends only on the seed and the parameter's id, so the order
 * of the nodes does not influence the result. Bad input ends the walk with a failed proposal that
 * carries no trees, while an ineligible parameter is just skipped.
 */
#include "presets/authoring/PresetVariation.h"

#include "modulation/StoredValueReader.h"
#include "presets/authoring/AuthoringRules.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

namespace marlume::presets::authoring
{
namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

Proposal failed (const juce::String& message)
{
    Proposal proposal;
    proposal.result = juce::Result::fail (message);
    return proposal;
}
} // namespace

float signedNoise (std::uint32_t seed, const juce::String& parameterId)
{
    auto h = seed ^ 0x811c9dc5u;
    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
        h = (h ^ (std::uint32_t) (unsigned char) *c) * 0x01000193u;

    // The shifts and multiplications spread each input bit over the word, so that ids differing in
    // one character get unrelated noise.
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    // Keeps the top 24 bits, which a float holds exactly: 0 maps to -1 and 16777215 / 8388607.5 -
    // 1 gives 1.
    const auto v = (h ^ (h >> 16)) >> 8;
    return (float) v / 8388607.5f - 1.0f;
}

Proposal makeVariation (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& source,
                        const VariationOptions& options, const AuthoringPolicy& policy)
{
    if (!source.isValid() || source.getType() != parameters.state.getType())
        return failed ("Invalid source state");

    const auto amount = options.amount;
    if (!std::isfinite (amount) || amount < 0.0f || amount > 1.0f) // -0 compares equal to 0
        return failed ("Strength must be finite and within 0-1");

    Proposal proposal;
    proposal.baseline = source.createCopy();
    proposal.proposed = source.createCopy();
    proposal.undoName = "Create preset variation";
    proposal.kind = Proposal::variationKind;
    proposal.macroNumber = 0;

    std::unordered_set<juce::String> seen;
    // Each child is a handle to a shared node, so setProperty below writes into proposal.proposed.
    for (auto child : proposal.proposed)
    {
        if (!child.hasType (paramType))
            continue;

        const auto id = child.getProperty (idProperty).toString();
        // Checked before any filter, so a duplicate fails even in a section that was not chosen.
        if (!seen.insert (id).second)
            return failed ("Duplicate parameter in source state: " + id);

        const auto section = variationSection (id);
        // The range is tested before the cast, because a negative section would turn into a huge
        // index.
        if (section < 0 || section >= VariationOptions::sectionCount || !options.sections[(size_t) section])
            continue;
        if (options.lockedParameterIds.contains (id) || !policy.varies (id))
            continue;

        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (id));
        if (parameter == nullptr)
            continue;
        if (!activeFxTarget (source, modulation::TargetID (targetForParameter (id))) || !uiAuthorable (source, id))
            continue;

        // The child itself: the walk has proved that it is the only node of its id.
        const auto stored = child.hasProperty (valueProperty) ? modulation::StoredValueReader::rawNumber (child, valueProperty)
                                                              : std::optional<double> (-1.0);
        // A node without the property counts as -1; a property that yields no number becomes NaN
        // and fails the next check.
        const auto before = stored.has_value() ? (float) *stored : std::numeric_limits<float>::quiet_NaN();
        if (!std::isfinite (before))
            return failed ("Non-finite source parameter: " + id);
        // Strength 0 still runs the checks above but lists no parameter, and validateProposalPatch
        // refuses an empty list.
        if (amount == 0.0f)
            continue;

        const auto normalised = parameter->convertTo0to1 (before);
        // With normalised 0.95, noise 0.5 and amount 0.18 the sum is 1.04, which is clamped to 1.
        const auto moved = juce::jlimit (0.0f, 1.0f, signedNoise (options.seed, id) * amount + normalised);
        const auto after = parameter->convertFrom0to1 (moved);
        if (after != before)
        {
            child.setProperty (valueProperty, (double) after, nullptr);
            proposal.parameterIds.add (id);
        }
    }

    return proposal;
}
} // namespace marlume::presets::authoring

#pragma once

#include "modulation/AssignmentState.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "presets/authoring/AuthoringRules.h"
#include "tests/support/ProductParameterFixture.h"

#include <memory>

namespace marlume::test
{
namespace rows = modulation::assignment_state;

/** The product's parameters in a bare host, with the process-wide knob ranges
    registered once: every target's own range except three planted ones.
    "noise_pan" has none; "sub_level" and "noise_tone" get a knob space that
    agrees with the parameter except around the middle, where it maps the
    parameter's 0.5 to 0.50015 and 0.50005. */
class AuthoringFixture : public ProductParameterFixture
{
protected:
    AuthoringFixture() { registerKnobRangesOnce (parameterState()); }

    /** The captured state as the processor's tree type, with an empty matrix. */
    juce::ValueTree baselineState() const
    {
        const auto captured = presets::authoring::capture (parameterState()).state;
        juce::ValueTree state ("MARLUME");
        state.copyPropertiesAndChildrenFrom (captured, nullptr);
        state.appendChild (juce::ValueTree (rows::rootTreeType), nullptr);
        return state;
    }

    static void setPlain (juce::ValueTree& state, const juce::String& id, const juce::var& value)
    {
        auto node = presets::authoring::parameterNode (state, id);
        if (!node.isValid())
        {
            node = juce::ValueTree ("PARAM");
            node.setProperty ("id", id, nullptr);
            state.appendChild (node, nullptr);
        }
        node.setProperty ("value", value, nullptr);
    }

    static void setSlotType (juce::ValueTree& state, int slotId, const juce::String& type)
    {
        auto rack = state.getOrCreateChildWithName ("fx_rack", nullptr);
        juce::ValueTree slot ("fx_slot");
        slot.setProperty ("slotId", slotId, nullptr);
        slot.setProperty ("type", type, nullptr);
        rack.appendChild (slot, nullptr);
    }

    static juce::ValueTree appendRow (juce::ValueTree& state, int source, int target, float amount, int polarity, bool enabled)
    {
        auto root = rows::getOrCreateRoot (state, nullptr);
        auto row = rows::ensureRow (root, root.getNumChildren(), nullptr);
        rows::setRowProperties (row, source, target, amount, polarity, enabled, nullptr);
        return row;
    }

    static int macroSource (int macro) { return presets::authoring::sourceIndexForMacro (macro); }
    static int target (const char* id) { return presets::authoring::targetForParameter (id); }

private:
    static void registerKnobRangesOnce (juce::AudioProcessorValueTreeState& parameters)
    {
        static const bool registered = [&]
        {
            const auto ownRegistry = std::make_unique<modulation::KnobRangeRegistry>(); // large: not on the stack
            auto& own = *ownRegistry;
            product::registerModulationKnobRanges (parameters, own);
            auto& global = modulation::KnobRangeRegistry::getInstance();

            for (int t = 0; t < modulation::numTargets; ++t)
            {
                const auto id = modulation::TargetID (t);
                if (t == target ("noise_pan"))
                    continue;
                if (t == target ("sub_level") || t == target ("noise_tone"))
                    global.registerRange (id, bumpedAtMiddle (*own.find (id), t == target ("sub_level") ? 0.00015f : 0.00005f));
                else if (const auto* range = own.find (id))
                    global.registerRange (id, *range);
            }
            return true;
        }();
        juce::ignoreUnused (registered);
    }

    /** The range with its normalised position raised by `bump` at 0.5 only
        (a narrow tent), so every other probe point still agrees. */
    static juce::NormalisableRange<float> bumpedAtMiddle (juce::NormalisableRange<float> range, float bump)
    {
        const auto tent = [bump] (float x)
        { return bump * juce::jmax (0.0f, 1.0f - std::abs (x - 0.5f) / 0.01f); };
        return {range.start, range.end,
                [range] (float, float, float normalised)
                { return range.convertFrom0to1 (normalised); },
                [range, tent] (float, float, float plain)
                {
                    const auto x = range.convertTo0to1 (plain);
                    return x + tent (x);
                }};
    }
};
} // namespace marlume::test

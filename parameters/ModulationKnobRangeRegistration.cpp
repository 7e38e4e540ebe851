/*
 * Walks the modulation target table once and counts or lists every target after 0 under exactly
 * one heading of the report: aliased, missing, registered or non-float. The four together
 * therefore add up to numTargets - 1.
 */
#include "parameters/ModulationKnobRangeRegistration.h"

#include "modulation/ModulationTargets.h"

namespace marlume::product
{

KnobRangeRegistrationReport registerModulationKnobRanges (juce::AudioProcessorValueTreeState& parameters,
                                                          modulation::KnobRangeRegistry& registry)
{
    KnobRangeRegistrationReport report;
    const auto* targets = modulation::getTargetTable();

    // Target 0 (amp level) belongs to the built-in route and has no host parameter.
    for (int t = 1; t < modulation::numTargets; ++t)
    {
        const modulation::TargetID target (t);

        // This test has to come before the lookup. An aliased row names an id that is not a
        // parameter, so it would otherwise end up among the missing ones.
        if (modulation::findHostParameterAlias (target) != nullptr)
        {
            ++report.aliasedTargets;
            continue;
        }

        auto* parameter = parameters.getParameter (targets[t].parameterId);

        if (parameter == nullptr)
        {
            report.missingParameters.add (targets[t].parameterId);
            continue;
        }

        // Choice, int and bool parameters fail this cast and are merely counted.
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        {
            registry.registerRange (target, floatParameter->range);
            ++report.registeredTargets;
        }
        else
        {
            ++report.nonFloatTargets;
        }
    }

    return report;
}

} // namespace marlume::product

#include "ui/modulation/ModulationChoices.h"

#include "modulation/ModulationMatrix.h"

#include <map>

namespace marlume::ui
{
namespace
{
bool isWaveformTarget (int target)
{
    return target >= 80 && target <= 83;
}
} // namespace

ModulationChoices::ModulationChoices (Admission admission)
{
    using modulation::ModulationMatrix;
    const auto* sources = ModulationMatrix::getSources();
    const auto* table = ModulationMatrix::getTargets();

    std::vector<int> offered;
    for (int s = 0; s < modulation::numSources; ++s)
    {
        sourceLabels.add (juce::String::fromUTF8 (sources[s].label));
        auto any = admission == nullptr;
        for (int t = 1; ! any && t < modulation::numTargets; ++t)
            any = admission (modulation::SourceID (s), modulation::TargetID (t));
        offeredSources.set ((size_t) s, any);
        if (any)
            offered.push_back (s);
    }

    targets.reserve ((size_t) modulation::numTargets);
    for (int t = 0; t < modulation::numTargets; ++t)
    {
        if (! ModulationMatrix::isUserAssignableTarget (modulation::TargetID (t)) || isWaveformTarget (t))
            continue;
        auto admitted = admission == nullptr;
        for (size_t k = 0; ! admitted && k < offered.size(); ++k)
            admitted = admission (modulation::SourceID (offered[k]), modulation::TargetID (t));
        if (! admitted)
            continue;
        targets.push_back ({ t, juce::String::fromUTF8 (table[t].label) });
        offeredTargets.set ((size_t) t);
    }
}

std::shared_ptr<const ModulationChoices> ModulationChoices::shared (Admission admission)
{
    // Message thread only, like every user of the lists.
    static std::map<Admission, std::weak_ptr<const ModulationChoices>> built;
    auto& slot = built[admission];
    if (auto existing = slot.lock())
        return existing;
    auto made = std::make_shared<const ModulationChoices> (admission);
    slot = made;
    return made;
}

bool ModulationChoices::isSourceOffered (int source) const noexcept
{
    return source >= 0 && source < modulation::numSources && offeredSources.test ((size_t) source);
}

bool ModulationChoices::isTargetOffered (int target) const noexcept
{
    return target >= 0 && target < modulation::numTargets && offeredTargets.test ((size_t) target);
}

int ModulationChoices::getDefaultTarget() const noexcept
{
    if (isTargetOffered (1))
        return 1;
    if (isTargetOffered (48))
        return 48;
    return targets.empty() ? -1 : targets.front().targetIndex;
}

juce::String ModulationChoices::targetLabel (int target)
{
    if (target < 0 || target >= modulation::numTargets)
        return {};
    return juce::String::fromUTF8 (modulation::ModulationMatrix::getTargets()[target].label);
}

juce::String ModulationChoices::targetParameterId (int target)
{
    if (target < 0 || target >= modulation::numTargets)
        return {};
    return juce::String::fromUTF8 (modulation::ModulationMatrix::getTargets()[target].parameterId);
}

juce::String ModulationChoices::sourceLabel (int source)
{
    if (source < 0 || source >= modulation::numSources)
        return {};
    return juce::String::fromUTF8 (modulation::ModulationMatrix::getSources()[source].label);
}

juce::StringArray makeModulationSourceChoices()
{
    return ModulationChoices::shared (nullptr)->getSourceLabels();
}

std::vector<ModulationTargetChoice> makeModulationTargetChoices()
{
    return ModulationChoices::shared (nullptr)->getTargets();
}
} // namespace marlume::ui

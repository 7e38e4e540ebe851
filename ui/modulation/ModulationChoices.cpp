/*
 * Builds the source and target lists of one edition and answers lookups against them. The
 * constructor asks the offer about each table entry and keeps the answers both as labels for
 * display and as bitsets for quick tests. Callers go through shared, which keys the built lists by
 * offer, while the static lookups read the matrix tables directly and ignore the offer.
 */
#include "ui/modulation/ModulationChoices.h"

#include "modulation/ModulationMatrix.h"

#include <map>

namespace marlume::ui
{
ModulationChoices::ModulationChoices (const modulation::ModulationOffer& edition) : offer (edition)
{
    const auto* sources = modulation::ModulationMatrix::getSources();
    const auto* table = modulation::ModulationMatrix::getTargets();

    for (int s = 0; s < modulation::numSources; ++s)
    {
        // Every source gets a label, offered or not, so a position in this list equals the source
        // id.
        sourceLabels.add (juce::String::fromUTF8 (sources[s].label));
        offeredSources.set ((size_t) s, offer.offersSource (s));
    }

    targets.reserve ((size_t) modulation::numTargets);
    for (int t = 0; t < modulation::numTargets; ++t)
    {
        if (! offer.offersTarget (t))
            continue;
        // Skipped targets make list positions differ from table indices, so each entry carries its
        // own index.
        targets.push_back ({ t, juce::String::fromUTF8 (table[t].label) });
        offeredTargets.set ((size_t) t);
    }
}

std::shared_ptr<const ModulationChoices> ModulationChoices::shared (const modulation::ModulationOffer& offer)
{
    // Message thread only, like every user of the lists.
    static std::map<modulation::ModulationOffer, std::weak_ptr<const ModulationChoices>> built;
    // The map holds weak pointers: a list lives as long as some caller keeps it, and a request
    // after the last one lets go builds it again.
    auto& slot = built[offer];
    if (auto existing = slot.lock())
        return existing;
    auto made = std::make_shared<const ModulationChoices> (offer);
    slot = made;
    return made;
}

bool ModulationChoices::isSourceOffered (int source) const noexcept
{
    // The range test must come first, since bitset::test throws on a bad position and this
    // function is noexcept.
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
    // Returning by value copies the labels before the temporary shared pointer can release the
    // lists.
    return ModulationChoices::shared ({})->getSourceLabels();
}

std::vector<ModulationTargetChoice> makeModulationTargetChoices()
{
    return makeModulationTargetChoices ({});
}

std::vector<ModulationTargetChoice> makeModulationTargetChoices (const modulation::ModulationOffer& offer)
{
    return ModulationChoices::shared (offer)->getTargets();
}
} // namespace marlume::ui

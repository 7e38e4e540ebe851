#pragma once

#include "modulation/ModulationOffer.h"
#include "modulation/ModulationTypes.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <memory>
#include <vector>

namespace marlume::ui
{
/** One entry of the matrix's target list: a target index and its label. */
struct ModulationTargetChoice
{
    int targetIndex = 0;
    juce::String text;
};

/**
    The one place the editors take the modulation sources and targets they
    offer from: the labels of the 30 sources in id order with the ones the
    edition offers, and the targets a route may be given, both as the
    edition's offer says (the synthesiser's: every source, every
    user-assignable target but the LFO waveform targets 80..83; the effect
    edition's: 20 sources and its own parameters' targets). Immutable once
    built; `shared` builds each edition's lists once and hands them out.
    Message thread.
*/
class ModulationChoices
{
public:
    explicit ModulationChoices (const modulation::ModulationOffer& offer = {});

    /** The lists of an edition, built on first use and shared. */
    static std::shared_ptr<const ModulationChoices> shared (const modulation::ModulationOffer& offer);

    const modulation::ModulationOffer& getOffer() const noexcept { return offer; }

    /** The labels of all 30 sources, in id order (offered or not). */
    const juce::StringArray& getSourceLabels() const noexcept { return sourceLabels; }
    bool isSourceOffered (int source) const noexcept;

    /** The offered targets in table order. */
    const std::vector<ModulationTargetChoice>& getTargets() const noexcept { return targets; }
    bool isTargetOffered (int target) const noexcept;

    /** What a new route points at: "Master Coarse" (1) when offered, else
        "LFO 1 Rate" (48), else the first offered target; -1 for none. */
    int getDefaultTarget() const noexcept;

    /** A target's label, or empty for an index outside the table. */
    static juce::String targetLabel (int target);
    /** A target's parameter id, or empty for an index outside the table. */
    static juce::String targetParameterId (int target);
    /** A source's label, or empty for an index outside the table. */
    static juce::String sourceLabel (int source);

private:
    modulation::ModulationOffer offer;
    juce::StringArray sourceLabels;
    std::bitset<modulation::numSources> offeredSources;
    std::vector<ModulationTargetChoice> targets;
    std::bitset<modulation::numTargets> offeredTargets;
};

/** The 30 source labels in id order. */
juce::StringArray makeModulationSourceChoices();

/** Every target the synthesiser's matrix offers, in table order (1,721). */
std::vector<ModulationTargetChoice> makeModulationTargetChoices();

/** The targets an edition's offer lists, in table order. */
std::vector<ModulationTargetChoice> makeModulationTargetChoices (const modulation::ModulationOffer& offer);
} // namespace marlume::ui

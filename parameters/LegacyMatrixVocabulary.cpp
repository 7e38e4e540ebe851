/*
 * Reads labels and polarities from the front of the modulation tables, with list index i standing
 * for table row i. Inserting or reordering rows within the first 24 sources or 535 targets would
 * therefore change what a stored choice index means.
 */
#include "parameters/LegacyMatrixVocabulary.h"

#include "modulation/ModulationSources.h"
#include "modulation/ModulationTargets.h"

namespace marlume::parameters::building
{
juce::StringArray LegacyMatrixVocabulary::sourceLabels()
{
    juce::StringArray labels;
    const auto* sources = modulation::getSourceTable();
    for (int i = 0; i < numSources; ++i)
        labels.add (sources[i].label);
    return labels;
}

bool LegacyMatrixVocabulary::isBipolarSource (int sourceIndex) noexcept
{
    // The bounds are tested first, so a negative or too large index yields false without touching
    // the table.
    return sourceIndex >= 0 && sourceIndex < numSources
        && modulation::getSourceTable()[sourceIndex].defaultPolarity == 1;
}

juce::StringArray LegacyMatrixVocabulary::targetLabels()
{
    juce::StringArray labels;
    const auto* targets = modulation::getTargetTable();
    for (int i = 0; i < numTargets; ++i)
        labels.add (targets[i].label);
    return labels;
}
} // namespace marlume::parameters::building

/*
 * Checks which modulation sources and targets a choice list offers, first unfiltered, then
 * narrowed by a pair of predicates. Narrowing changes what is offered but not where a source label
 * sits, because labels stay indexed by id. In both cases the expected default target is the lowest
 * id offered, and -1 stands for an empty list.
 */
#include "ui/modulation/ModulationChoices.h"

#include <gtest/gtest.h>

namespace
{
using marlume::ui::ModulationChoices;

bool effectLikeSource (marlume::modulation::SourceID source)
{
    const auto s = source.value;
    return (s >= 4 && s <= 15) || (s >= 22 && s <= 29);
}

bool effectLikeTarget (marlume::modulation::TargetID target) { return target.value == 48 || target.value >= 108; }
bool noTarget (marlume::modulation::TargetID) { return false; }

const marlume::modulation::ModulationOffer effectLike { effectLikeSource, effectLikeTarget };
const marlume::modulation::ModulationOffer nothing { effectLikeSource, noTarget };
} // namespace

TEST (ModulationChoices, TheSynthesiserOffersEveryAssignableTargetButTheWaveforms)
{
    const ModulationChoices choices;
    const auto& targets = choices.getTargets();
    // Ids run from 0 to 1725; taking away id 0 and the four ids 80 to 83 leaves 1726 - 5 = 1721.
    ASSERT_EQ (targets.size(), 1721u);
    EXPECT_EQ (targets.front().targetIndex, 1);
    for (const auto t : { 0, 80, 81, 82, 83 })
        EXPECT_FALSE (choices.isTargetOffered (t)) << t;
    // The list starts at id 1, so index 78 holds 79; the next index jumps the gap of four and
    // holds 84.
    EXPECT_EQ (targets[78].targetIndex, 79);
    EXPECT_EQ (targets[79].targetIndex, 84);
    EXPECT_EQ (choices.getSourceLabels().size(), 30);
    EXPECT_EQ (choices.getSourceLabels()[4], "LFO 1");
    EXPECT_EQ (choices.getSourceLabels()[29], "Velocity Map");
    EXPECT_EQ (choices.getDefaultTarget(), 1);
    for (const auto bad : { -1, 30, 1000 })
        EXPECT_TRUE (ModulationChoices::sourceLabel (bad).isEmpty());
    for (const auto bad : { -1, 1726 })
        EXPECT_TRUE (ModulationChoices::targetLabel (bad).isEmpty());
}

TEST (ModulationChoices, AnEditionNarrowsSourcesTargetsAndTheDefaultTarget)
{
    const ModulationChoices choices (effectLike);
    EXPECT_FALSE (choices.isSourceOffered (0));
    EXPECT_FALSE (choices.isSourceOffered (16));
    EXPECT_TRUE (choices.isSourceOffered (4));
    EXPECT_TRUE (choices.isSourceOffered (29));
    EXPECT_EQ (choices.getSourceLabels().size(), 30) << "labels stay indexed by source id";
    // Id 48 alone, plus 108 to 1725, is 1 + 1618 = 1619.
    EXPECT_EQ (choices.getTargets().size(), 1u + 1726u - 108u);
    EXPECT_EQ (choices.getDefaultTarget(), 48);

    const ModulationChoices none (nothing);
    EXPECT_TRUE (none.getTargets().empty());
    EXPECT_EQ (none.getDefaultTarget(), -1);
    EXPECT_EQ (ModulationChoices::shared (effectLike), ModulationChoices::shared (effectLike));
}

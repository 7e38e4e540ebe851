// Filter 2 of every voice takes the engine's filter math cache as filter 1
// does: the voices of a chord share its control refreshes, and each voice
// still hears exactly what it computes alone.

#include "modulation/ModulationMatrix.h"
#include "synth/filter/FilterControlMemo.h"
#include "synth/filter/FilterMathCache.h"
#include "tests/synth/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace marlume;
using namespace marlume::test::voice;

namespace
{
modulation::Assignment macroToFilterTwoCutoff (float amount)
{
    modulation::Assignment a;
    a.source = modulation::SourceID (8);   // macro 1
    a.target = modulation::TargetID (912); // filter 2 cutoff
    a.amount = amount;
    return a;
}
} // namespace

// Filter 1 stays on LP 24, whose refreshes are never shared, so every hit
// the engine's memo counts is filter 2's. The macro moves filter 2's cutoff
// (to the clamp ends and through NaN) so its refreshes run while the voices
// render one after another, as the engine renders them.
TEST (VoiceFilterEquivalence, FilterTwoSharesTheEnginesRefreshesWithTheBitsOfItsOwn)
{
    const std::vector<modulation::Assignment> routes{macroToFilterTwoCutoff (-0.6f)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const float macros[] = {0.1f, 0.9f, 0.0f, 1.0f, nan, 0.4f, 0.4f};

    for (const auto type : {synth::FilterType::formant, synth::FilterType::lowPass36, synth::FilterType::notch})
    {
        SCOPED_TRACE (testing::Message() << "filter 2 type " << static_cast<int> (type));
        synth::FilterMathCache cache;
        constexpr int voices = 4;
        std::vector<std::unique_ptr<VoiceRig>> sharing, alone;
        for (int k = 0; k < voices; ++k)
            for (auto* rigs : {&sharing, &alone})
            {
                auto& rig = *rigs->emplace_back (std::make_unique<VoiceRig> (48000.0, (std::size_t)k));
                if (rigs == &sharing)
                {
                    rig.voice->setFilterMathCache (&cache);
                    rig.voice->prepareProcessing (48000.0);
                }
                auto filter = synth::FilterParameters{};
                filter.cutoffHz = 5000.0f;
                auto filter2 = synth::FilterParameters{};
                filter2.type = static_cast<std::int32_t> (type);
                filter2.cutoffHz = 1500.0f;
                filter2.resonance = 0.4f;
                filter2.vowel = 1.5f;
                synth::SynthFilterSectionParameters section;
                section.filter2Enabled = true;
                rig.voice->setFilterParameters (filter);
                rig.voice->setFilter2Parameters (filter2);
                rig.voice->setFilterSectionParameters (section);
                rig.voice->setModulationAssignments (&snapshot);
                rig.start (48 + 4 * k, 0.9f);
            }

        for (const auto macro : macros)
            for (const int span : {1, 7, 256})
                for (int k = 0; k < voices; ++k)
                {
                    SCOPED_TRACE (testing::Message() << "voice " << k << ", macro " << macro << ", span " << span);
                    for (auto* rig : {sharing[(std::size_t)k].get(), alone[(std::size_t)k].get()})
                        rig->voice->setMacroValues ({macro});
                    const auto a = sharing[(std::size_t)k]->render (span), b = alone[(std::size_t)k]->render (span);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < span; ++i)
                            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "sample " << i << " channel " << c;
                }

        // The three voices after the first take most of filter 2's refreshes.
        const auto& memo = cache.getControlMemo();
        EXPECT_GT (memo.getHits(), memo.getMisses());
    }
}

// Coefficients a core takes from its other channel, or remembers from an
// earlier control step, are the bits a fresh computation gives: random walks
// over a small pool of settings (so that channels often agree and settings
// come back), with the clamp ends, NaN and changes of rate mixed in.

#include "synth/filter/VoiceFilterCutoffLimits.h"
#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace marlume::test::filter;
using marlume::synth::FilterCoreTestAccess;
using marlume::synth::FilterMathCache;
using marlume::synth::FilterType;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
// 30000 Hz lies above half the rate at 22050 and 48000 Hz but not at 384000 Hz, so the same entry
// is tried on both sides of that mark. Six cutoffs by five resonances give just 30 pairs, which is
// why settings keep coming back.
constexpr std::array<float, 6> cutoffPool{2.0f, 440.0f, 1234.5f, 19000.0f, 30000.0f, notANumber};
constexpr std::array<float, 5> resonancePool{0.0f, 0.35f, 0.95f, 1.0f, notANumber};
constexpr std::array<double, 3> ratePool{22050.0, 48000.0, 384000.0};

// Compares by bits, so coefficients that are NaN in the same way count as equal. The length is
// taken from a, and b must be at least as long.
template <typename Array>
bool sameArrays (const Array& a, const Array& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits (a[i], b[i]))
            return false;
    return true;
}

// The seed is fixed, so each new Walk starts the same sequence again, and each rate in the tests
// below sees the same draws.
struct Walk
{
    std::mt19937 random{17};
    template <typename Pool>
    auto pick (const Pool& pool)
    {
        // Both bounds are inclusive, hence size() - 1; an empty pool would wrap to a huge index.
        return pool[std::uniform_int_distribution<std::size_t> (0, pool.size() - 1) (random)];
    }
    int channel() { return (int)(random() & 1u); }
};
} // namespace

TEST (FilterCoefficientSharing, StateVariableStageTakesTheOtherChannelsCoefficientsOnlyWhenTheyAreItsOwn)
{
    // Shared by the stage and both twins, so the comparison is about taking coefficients from the
    // other channel and not about the cache.
    FilterMathCache cache;
    marlume::synth::StateVariableStage stage;
    // One twin per channel, its other channel never set: it never copies.
    std::array<marlume::synth::StateVariableStage, 2> alone;
    for (auto* s : {&stage, &alone[0], &alone[1]})
    {
        s->setMathCache (&cache);
        s->reset();
    }
    Walk walk;
    auto rate = 48000.0;

    for (int step = 0; step < 3000; ++step)
    {
        if (step % 3 == 2)
            rate = walk.pick (ratePool); // no reset: the other channel's settings may be another rate's
        const auto c = walk.channel();
        const auto cutoff = walk.pick (cutoffPool);
        const auto resonance = walk.pick (resonancePool);
        // A NaN resonance makes q NaN too, so update meets both at once.
        const auto q = 0.70710677f + 35.292892f * resonance * resonance;
        stage.update (c, rate, cutoff, q, resonance);
        // Only the twin of the drawn channel moves. It has then seen the same calls on that
        // channel as the stage, but nothing on its other one.
        alone[(std::size_t)c].update (c, rate, cutoff, q, resonance);
        ASSERT_TRUE (sameArrays (FilterCoreTestAccess::coefficients (stage, c), FilterCoreTestAccess::coefficients (alone[(std::size_t)c], c)))
            << "step " << step << " channel " << c;
    }
}

TEST (FilterCoefficientSharing, VariablePoleLowPassesShareCoefficientsAndRememberTheResonanceLimit)
{
    for (const auto rate : ratePool)
    {
        // Declared before the filters that hold its address, so it is destroyed after them.
        FilterMathCache cache;
        marlume::synth::SynthLowPass18 low18;
        marlume::synth::SynthLowPass36 low36;
        low18.setMathCache (&cache);
        low36.setMathCache (&cache);
        low18.prepare (rate);
        low36.prepare (rate);
        Walk walk;

        for (int step = 0; step < 2000; ++step)
        {
            const auto c = walk.channel();
            const auto cutoff = walk.pick (cutoffPool);
            const auto resonance = walk.pick (resonancePool);
            low18.update (c, cutoff, resonance);
            low36.update (c, cutoff, resonance);

            // Built anew in each step and given no cache, these have no earlier setting and no
            // second channel to take anything from.
            marlume::synth::SynthLowPass18 fresh18;
            marlume::synth::SynthLowPass36 fresh36;
            fresh18.prepare (rate);
            fresh36.prepare (rate);
            fresh18.update (c, cutoff, resonance);
            fresh36.update (c, cutoff, resonance);
            ASSERT_TRUE (sameArrays (FilterCoreTestAccess::coefficients (low18.getLadder(), c),
                                     FilterCoreTestAccess::coefficients (fresh18.getLadder(), c)))
                << rate << " step " << step;
            ASSERT_TRUE (sameArrays (FilterCoreTestAccess::coefficients (low36.getLadder(), c),
                                     FilterCoreTestAccess::coefficients (fresh36.getLadder(), c)))
                << rate << " step " << step;

            // The remembered resonance limit against the whole computation.
            const auto pole = static_cast<float> (marlume::synth::SynthLowPass36::poleCutoffForProductCutoff (
                low36.getProductCutoffHz (c), resonance, rate, nullptr));
            // Compared only strictly between 8 Hz and 0.455 of the rate, which is 21840 Hz at 48
            // kHz. A NaN pole fails both conditions and is skipped.
            if (pole > 8.0f && pole < static_cast<float> (0.455 * rate))
            {
                ASSERT_TRUE (sameBits (FilterCoreTestAccess::cutoff (low36.getLadder(), c), pole)) << rate << " step " << step;
            }
        }
    }
}

TEST (FilterCoefficientSharing, RememberedLimitsEqualTheComputedOnes)
{
    constexpr std::array<FilterType, 4> types{FilterType::lowPass36, FilterType::lowPass24, FilterType::comb, FilterType::formant};
    // 0 and -0 are equal under == but differ in their bits, so an answer remembered for one must
    // also be right to the bit for the other. NaN equals nothing, itself included, so it cannot be
    // recognised by ==.
    constexpr std::array<float, 7> resonances{0.0f, 0.2f, -0.0f, 0.9f, 1.0f, 1.5f, notANumber};

    for (const auto rate : ratePool)
    {
        FilterMathCache cache;
        marlume::synth::VoiceFilterCutoffLimits remembered;
        remembered.prepare (rate, &cache);
        Walk walk;
        for (int step = 0; step < 1000; ++step)
        {
            const auto type = walk.pick (types);
            const auto resonance = walk.pick (resonances);
            // A new object without a cache in each step, so its answers are computed from the
            // arguments alone.
            marlume::synth::VoiceFilterCutoffLimits fresh;
            fresh.prepare (rate, nullptr);
            ASSERT_TRUE (sameBits (remembered.maximum (type, resonance), fresh.maximum (type, resonance)))
                << rate << " step " << step << " resonance " << resonance;
            // Asked of the same object right after maximum, so anything that one call remembers
            // must not disturb the other.
            ASSERT_TRUE (sameBits (remembered.ceiling (resonance), fresh.ceiling (resonance))) << rate << " step " << step;
        }
    }
}

#include "synth/voice/HeldRunAvx.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::synth::HeldRunAvx;

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

// A silent VCO 2 handed over as null gives the bits of reading its silence
// (+0 on every side) sample by sample: the left sides of VCO 1 hit the sign
// of zero sums (±0, a -0 VCO 1 sum plus VCO 2's +0 or -0 product), NaN,
// infinity and the drive's limits; the terms take negative, zero, infinite
// and NaN gains and levels.
TEST (HeldRunAvx, ASilentSecondVcoGivesTheBitsOfReadingItsSilence)
{
    if (! juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> lefts{0.0f, -0.0f, 0.3f, -0.21f, nan, inf, -inf, 6.0f, -5.0f, 1.0e-42f, -1.3f, 0.9f, 2.5f, -0.0f, 0.0f, 0.7f};
    const int count = 2 * static_cast<int> (lefts.size()); // whole groups of eight, each value twice
    std::vector<float> x1 (2 * static_cast<std::size_t> (count)), silence (x1.size(), 0.0f);
    for (int k = 0; k < count; ++k)
        x1[2 * (std::size_t)k] = x1[2 * (std::size_t)k + 1] = lefts[(std::size_t)(k % 16 + k / 16) % lefts.size()];

    //                          level1 level2 f1    f2     d1    d2     fN     fS    uN     uS     drive  output
    const std::vector<HeldRunAvx::Terms> table{{0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
                                               {0.5f, -0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 2.0f, 0.5f},
                                               {0.5f, 0.0f, 0.7f, -1.0f, 0.3f, -0.4f, -0.0f, 0.0f, 0.0f, -0.0f, 1.5f, 0.8f},
                                               {-0.5f, 0.3f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
                                               {0.5f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, -0.0f, -0.0f, -0.0f, -0.0f, 1.0f, 1.0f},
                                               {0.5f, inf, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
                                               {0.5f, 0.0f, 1.0f, nan, 0.0f, -inf, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 1.0f}};
    for (std::size_t t = 0; t < table.size(); ++t)
    {
        std::array<std::vector<float>, 4> read, silent;
        for (auto* outputs : {&read, &silent})
            for (auto& o : *outputs)
                o.assign ((std::size_t)count, 1.0f);

        const auto& terms = table[t];
        ASSERT_EQ (count, HeldRunAvx::renderMono (x1.data(), silence.data(), count, terms, read[0].data(), read[1].data(), read[2].data(),
                                                  read[3].data()));
        ASSERT_EQ (count, HeldRunAvx::renderMono (x1.data(), nullptr, count, terms, silent[0].data(), silent[1].data(), silent[2].data(),
                                                  silent[3].data()));
        for (std::size_t o = 0; o < 4; ++o)
            for (std::size_t k = 0; k < (std::size_t)count; ++k)
                ASSERT_TRUE (sameBits (read[o][k], silent[o][k]))
                    << "terms " << t << ", output " << o << ", sample " << k << ": " << read[o][k] << " vs " << silent[o][k];
    }
}

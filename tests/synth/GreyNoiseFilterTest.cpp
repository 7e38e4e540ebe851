#include "synth/GreyNoiseFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace marlume::synth::test
{
namespace
{
std::uint32_t bits (float v)
{
    return std::bit_cast<std::uint32_t> (v);
}

// A span gives, sample for sample and bit for bit, what processSample gives,
// and leaves every section where processSample would: spans shorter than the
// wavefront's four lanes, odd lengths, long ones, in place or not, one after
// another from whatever state the previous left.
TEST (GreyNoiseFilter, SpansGiveWhatSampleBySampleGives)
{
    for (const auto rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        GreyNoiseFilter single, spans;
        single.prepare (rate);
        spans.prepare (rate);

        std::mt19937 random (7);
        std::uniform_real_distribution<float> white (-1.0f, 1.0f);
        bool inPlace = false;
        for (const int n : {1, 2, 3, 4, 5, 7, 64, 1, 4096, 6, 3, 65})
        {
            SCOPED_TRACE (n);
            std::vector<float> input ((std::size_t) n), output ((std::size_t) n);
            for (auto& x : input)
                x = white (random);
            // A step and a large value reach the later sections' state too.
            input[0] = n == 7 ? 40.0f : input[0];

            std::vector<float> expected;
            for (const auto x : input)
                expected.push_back (single.processSample (x));

            if (inPlace)
            {
                spans.processSpan (input.data(), input.data(), n);
                output = input;
            }
            else
                spans.processSpan (input.data(), output.data(), n);
            inPlace = !inPlace;

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (bits (output[(std::size_t) i]), bits (expected[(std::size_t) i])) << "sample " << i;
        }

        // The state each leaves behind: the same samples from here on.
        for (int i = 0; i < 256; ++i)
        {
            const auto x = white (random);
            ASSERT_EQ (bits (spans.processSample (x)), bits (single.processSample (x))) << i;
        }
    }
}
} // namespace
} // namespace marlume::synth::test

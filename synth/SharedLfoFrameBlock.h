#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace marlume::synth
{
/**
    The engine's "Mono" LFOs rendered once per block for every voice to read:
    vectors 0-3 hold the centre values of LFOs 1-4, 4-7 their left values and
    8-11 their right values, index = sample of the block. firstSample is the
    output-buffer sample of index 0 (a host block longer than the prepared
    maximum is rendered in slices).

    Threads: sized by prepare off the audio thread; written by the engine and
    read by the voices on the audio thread.
*/
struct SharedLfoFrameBlock
{
    static constexpr int numLfos = 4;

    std::array<std::vector<float>, 3 * numLfos> values;
    int numSamples = 0;
    int firstSample = 0;

    void prepare (int maximumBlockSize)
    {
        for (auto& v : values)
            v.assign ((std::size_t) (maximumBlockSize > 0 ? maximumBlockSize : 1), 0.5f);
        numSamples = 0;
        firstSample = 0;
    }

    int capacity() const noexcept { return (int)values[0].size(); }

    /** n samples (0 when negative, at most the prepared size) of 0.5; no allocation. */
    void resize (int n) noexcept
    {
        numSamples = std::clamp (n, 0, capacity());
        for (auto& v : values)
            std::fill (v.begin(), v.begin() + numSamples, 0.5f);
    }

    const std::vector<float>& centre (int lfo) const noexcept { return values[(std::size_t)lfo]; }
    const std::vector<float>& left (int lfo) const noexcept { return values[(std::size_t) (numLfos + lfo)]; }
    const std::vector<float>& right (int lfo) const noexcept { return values[(std::size_t) (2 * numLfos + lfo)]; }
    std::vector<float>& centre (int lfo) noexcept { return values[(std::size_t)lfo]; }
    std::vector<float>& left (int lfo) noexcept { return values[(std::size_t) (numLfos + lfo)]; }
    std::vector<float>& right (int lfo) noexcept { return values[(std::size_t) (2 * numLfos + lfo)]; }
};
} // namespace marlume::synth

/*
 * Sums a voice's finished stereo samples into the output channels in bulk, either the run that
 * stageSample held back or a block the batch has filtered. Both paths add to what the channels
 * already hold, and both turn a non-finite side into 0 before the sum, so one bad sample cannot
 * spoil the mix. Two channels take vector loops first; a scalar loop then finishes the remainder,
 * or does the whole run for another channel count.
 */
#include "synth/voice/VoiceOutputWriter.h"

#include "synth/voice/DeferredMixAvx.h"

#include <juce_core/juce_core.h>

#include <xmmintrin.h>

namespace marlume::synth
{
bool VoiceOutputWriter::hasAvx() noexcept
{
    return juce::SystemStats::hasAVX();
}

namespace
{
/** x where x - x is 0 (finite), else 0. */
inline __m128 finiteOnly (__m128 x) noexcept
{
    // Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to 0, so the
    // mask clears that lane to +0.
    return _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()), x);
}
} // namespace

void VoiceOutputWriter::flushStaged (float* const* channels, int numChannels) noexcept
{
    // The count is cleared before the early return, so with no channels the held samples are
    // dropped and do not reach a later run.
    const int n = stagedCount;
    stagedCount = 0;
    if (n <= 0 || numChannels <= 0)
        return;

    int i = 0;
    if (numChannels == 2)
    {
        float* left = channels[0] + stagedStart;
        float* right = channels[1] + stagedStart;
        for (; i + 4 <= n; i += 4)
        {
            _mm_storeu_ps (left + i, _mm_add_ps (_mm_loadu_ps (left + i), finiteOnly (_mm_loadu_ps (stagedLeft.data() + i))));
            _mm_storeu_ps (right + i, _mm_add_ps (_mm_loadu_ps (right + i), finiteOnly (_mm_loadu_ps (stagedRight.data() + i))));
        }
    }

    // With n = 10 in stereo the loop above took samples 0 to 7 and this one takes 8 and 9; for
    // other channel counts i is still 0.
    for (; i < n; ++i)
        addFinite (channels, numChannels, stagedStart + i, {stagedLeft[(std::size_t) i], stagedRight[(std::size_t) i]});
}

void VoiceOutputWriter::mixDeferredBlock (juce::AudioBuffer<float>& buffer, int startSample, const DeferredFilterRenderBlock& block,
                                          bool track) noexcept
{
    const auto n = static_cast<int> (std::min (block.sampleCount, block.capacity));
    if (n <= 0)
        return;

    const auto numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    // The follower runs in a local and lands in the shared slots once.
    auto power = track ? voiceState.trackedPowers[voiceIndex] : 0.0f;
    const auto attack = track ? voiceState.powerAttackCoefficients[voiceIndex] : 0.0f;
    const auto release = track ? voiceState.powerReleaseCoefficients[voiceIndex] : 0.0f;

    // Two channels: the follower alone in order, the output four samples at a time.
    int i = 0;
    if (numChannels == 2)
    {
        // Each power depends on the one before it, so the follower cannot share the vector loop.
        // As in writeSample, it hears the sum before the gain.
        if (track)
            for (int j = 0; j < n; ++j)
            {
                const auto k = static_cast<std::size_t> (j);
                power = VoiceSignalPath::followPower (power, {block.filterLeft[k] + block.dryLeft[k], block.filterRight[k] + block.dryRight[k]},
                                                      attack, release);
            }

        float* left = channels[0] + startSample;
        float* right = channels[1] + startSample;
        // The returned count is where the next loop goes on, so a sample must not be mixed twice.
        if (avx)
            i = DeferredMixAvx::mixStereo (block.filterLeft, block.filterRight, block.dryLeft, block.dryRight, block.gains, n, left, right);
        for (; i + 4 <= n; i += 4)
        {
            const auto g = _mm_loadu_ps (block.gains + i);
            const auto l = _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (block.filterLeft + i), _mm_loadu_ps (block.dryLeft + i)), g);
            const auto r = _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (block.filterRight + i), _mm_loadu_ps (block.dryRight + i)), g);
            _mm_storeu_ps (left + i, _mm_add_ps (_mm_loadu_ps (left + i), finiteOnly (l)));
            _mm_storeu_ps (right + i, _mm_add_ps (_mm_loadu_ps (right + i), finiteOnly (r)));
        }
    }

    for (; i < n; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        const VoiceSignalPath::Stereo out{block.filterLeft[k] + block.dryLeft[k], block.filterRight[k] + block.dryRight[k]};
        // In stereo the follower has already run over the whole block; stepping it here again
        // would count the remainder twice.
        if (track && numChannels != 2)
            power = VoiceSignalPath::followPower (power, out, attack, release);

        const auto g = block.gains[k];
        VoiceSignalPath::Stereo result{out.left * g, out.right * g};
        if (!std::isfinite (result.left))
            result.left = 0.0f;
        if (!std::isfinite (result.right))
            result.right = 0.0f;
        VoiceSignalPath::addToChannels (channels, numChannels, startSample + i, result);
    }

    if (track)
    {
        // The level writeDeferredLevel stored last, as writeSample would leave it after the
        // block's final sample.
        voiceState.trackedAmplitudes[voiceIndex] = block.lastLevel;
        voiceState.trackedPowers[voiceIndex] = power;
    }
}
} // namespace marlume::synth

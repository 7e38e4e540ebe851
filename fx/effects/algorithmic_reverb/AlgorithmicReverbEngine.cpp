#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEngine.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
/** What processFrames mixes the wet signal from, for one call. */
struct WetSum
{
    const float* earlyLeft;
    const float* earlyRight;
    /** The diffuser's output, eight values per frame (the first two are its stereo pair). */
    const float* diffused;
    const float* tankLeft;
    const float* tankRight;
    float earlyLevel, direct, gain;
};

/** The diffuser's input for frames [0, n − n % 8): the reflections times
    the send plus the pre-delayed input, eight frames per vector. */
__attribute__ ((target ("avx"))) int diffuserInputEight (const float* earlyLeft, const float* earlyRight, const float* left, const float* right, float send,
                                                        float* diffuserLeft, float* diffuserRight, int n) noexcept
{
    const auto sendLanes = _mm256_set1_ps (send);
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        _mm256_storeu_ps (diffuserLeft + i, _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (earlyLeft + i), sendLanes), _mm256_loadu_ps (left + i)));
        _mm256_storeu_ps (diffuserRight + i, _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (earlyRight + i), sendLanes), _mm256_loadu_ps (right + i)));
    }
    _mm256_zeroupper();
    return i;
}

/** The four-frame loop's clean on eight lanes: not finite or below 1e-30
    in magnitude → 0, else held to ±4. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 cleanEight (__m256 x) noexcept
{
    const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    const auto keep = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ), _mm256_cmp_ps (magnitude, _mm256_set1_ps (1.0e-30f), _CMP_GE_OQ));
    return _mm256_and_ps (keep, _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-4.0f)), _mm256_set1_ps (4.0f)));
}

/** The first four values of the eight-value frames k and k + 4, in the low and high half. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 framesAndFourOn (const float* diffused, int k) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (diffused + 8 * k)), _mm_loadu_ps (diffused + 8 * (k + 4)), 1);
}

/** processFrames' wet sum for frames [0, n − n % 8), eight frames per
    vector: the four-frame loop's operations lane for lane (frames 0 … 3
    in the low halves, 4 … 7 in the high ones). */
__attribute__ ((target ("avx"))) int wetSumEight (const WetSum& sum, float* left, float* right, int n) noexcept
{
    const auto early = _mm256_set1_ps (sum.earlyLevel), directLevel = _mm256_set1_ps (sum.direct), wetGain = _mm256_set1_ps (sum.gain);
    // The sources in locals, which the stores below cannot touch, so they stay in registers.
    const auto* const earlyLeft = sum.earlyLeft;
    const auto* const earlyRight = sum.earlyRight;
    const auto* const tankLeft = sum.tankLeft;
    const auto* const tankRight = sum.tankRight;
    const auto* const diffusedFrames = sum.diffused;
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // The diffuser's pair gathered as the four-frame loop gathers it, in both halves.
        const auto* diffused = diffusedFrames + 8 * i;
        const auto first = _mm256_unpacklo_ps (framesAndFourOn (diffused, 0), framesAndFourOn (diffused, 1));
        const auto second = _mm256_unpacklo_ps (framesAndFourOn (diffused, 2), framesAndFourOn (diffused, 3));
        const auto d0 = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (1, 0, 1, 0));
        const auto d1 = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 2, 3, 2));
        const auto sumLeft = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (earlyLeft + i), early), _mm256_add_ps (_mm256_mul_ps (d0, directLevel), _mm256_loadu_ps (tankLeft + i)));
        const auto sumRight = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (earlyRight + i), early), _mm256_add_ps (_mm256_mul_ps (d1, directLevel), _mm256_loadu_ps (tankRight + i)));
        _mm256_storeu_ps (left + i, cleanEight (_mm256_mul_ps (sumLeft, wetGain)));
        _mm256_storeu_ps (right + i, cleanEight (_mm256_mul_ps (sumRight, wetGain)));
    }
    _mm256_zeroupper();
    return i;
}
} // namespace

void AlgorithmicReverbEngine::prepare (double rate, std::uint64_t newSeed, int maximumBlockSize, float preDelayMilliseconds, AlgorithmicReverbMode mode, float newSize,
                                       float diffusion, float decaySeconds, float damping, float modulation, AlgorithmicReverbCharacter character)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    seed = newSeed;
    size = std::isfinite (newSize) ? std::clamp (newSize, 0.0f, 1.0f) : 0.7f;

    network.prepare (sampleRate, mode, size, decaySeconds, damping, modulation, seed, character);
    vintageStage.prepare (sampleRate, seed ^ 0x5241434b494f5354ull, mode, character);
    preDelay.prepare (sampleRate, preDelayMilliseconds);
    earlyReflections.prepare (sampleRate, mode, size);
    diffuser.prepare (sampleRate, mode, size, diffusion);

    const auto frames = std::max (1, maximumBlockSize);
    if (earlyReflectionBuffer.getNumChannels() != 4 || earlyReflectionBuffer.getNumSamples() != frames)
        earlyReflectionBuffer.setSize (4, frames);
    earlyReflectionBuffer.clear();
    diffusedBuffer.assign ((std::size_t)frames * 8u, 0.0f);
    useEightFrames = juce::SystemStats::hasAVX();

    prepared = true;
    reset();
}

void AlgorithmicReverbEngine::reset() noexcept
{
    network.reset();
    preDelay.reset();
    earlyReflections.reset();
    diffuser.reset();
    vintageStage.reset();
    if (!earlyReflectionBuffer.hasBeenCleared())
        earlyReflectionBuffer.clear();
}

void AlgorithmicReverbEngine::setSize (float newSize) noexcept
{
    size = std::isfinite (newSize) ? std::clamp (newSize, 0.0f, 1.0f) : 0.7f;
    earlyReflections.setSize (size);
    diffuser.setParameters (size, diffuser.getDiffusion());
    network.setParameters (size, network.getDecaySeconds(), network.getDamping(), network.getModulation());
}

void AlgorithmicReverbEngine::setEarlyReflectionMode (AlgorithmicReverbMode mode) noexcept
{
    earlyReflections.setMode (mode);
    diffuser.setMode (mode);
    network.setMode (mode);
    vintageStage.retune (mode);
}

bool AlgorithmicReverbEngine::processWet (float* left, float* right, int numSamples, bool feedInput) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return false;

    // The reflection buffer holds one block; a longer call runs in pieces.
    const auto capacity = earlyReflectionBuffer.getNumSamples();
    auto held = true;
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto n = std::min (capacity, numSamples - start);
        if (!feedInput)
        {
            std::fill (left + start, left + start + n, 0.0f);
            std::fill (right + start, right + start + n, 0.0f);
        }
        held = processFrames (left + start, right + start, n) && held;
    }
    return held;
}

bool AlgorithmicReverbEngine::processFrames (float* left, float* right, int n) noexcept
{
    if (!vintageStage.isInputIdle())
        vintageStage.processInputFrames (left, right, n);

    preDelay.process (left, right, n);

    // The reflections of the pre-delayed frames, which stay for the diffuser's input.
    auto* earlyLeft = earlyReflectionBuffer.getWritePointer (0);
    auto* earlyRight = earlyReflectionBuffer.getWritePointer (1);
    earlyReflections.process (left, right, earlyLeft, earlyRight, n);

    const auto& row = AlgorithmicReverbConfig::row (network.getMode());
    const auto hasTaps = earlyReflections.getTapCount() > 0;
    const auto earlyLevel = hasTaps ? row.earlyReflectionLevel * 0.65f + 0.25f : 0.0f;
    const auto send = row.earlyReflectionSend;
    const auto direct = row.diffuserDirectLevel;
    const auto gain = AlgorithmicReverbConfig::wetGain[(std::size_t)AlgorithmicReverbConfig::index (network.getMode())];

    const auto clean = [] (float x)
    {
        if (!std::isfinite (x) || std::abs (x) < 1.0e-30f)
            return 0.0f;
        return std::clamp (x, -4.0f, 4.0f);
    };

    const juce::ScopedNoDenormals noDenormals;
    auto* diffuserLeft = earlyReflectionBuffer.getWritePointer (2);
    auto* diffuserRight = earlyReflectionBuffer.getWritePointer (3);
    for (int i = useEightFrames ? diffuserInputEight (earlyLeft, earlyRight, left, right, send, diffuserLeft, diffuserRight, n) : 0; i < n; ++i)
    {
        diffuserLeft[i] = earlyLeft[i] * send + left[i];
        diffuserRight[i] = earlyRight[i] * send + right[i];
    }
    diffuser.processBlock (diffuserLeft, diffuserRight, diffusedBuffer.data(), n);

    // The diffuser's input is spent: its two channels take the network's output.
    auto* tankLeft = diffuserLeft;
    auto* tankRight = diffuserRight;
    network.processBlock (diffusedBuffer.data(), tankLeft, tankRight, n);

    // The sum four frames at a time, the diffuser's first two outputs of the
    // four gathered from their frames; clean() lane for lane.
    const auto cleanFour = [] (__m128 x)
    {
        const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
        const auto keep = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()), _mm_cmpge_ps (magnitude, _mm_set1_ps (1.0e-30f)));
        return _mm_and_ps (keep, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-4.0f)), _mm_set1_ps (4.0f)));
    };
    const auto early = _mm_set1_ps (earlyLevel), directLevel = _mm_set1_ps (direct), wetGain = _mm_set1_ps (gain);
    auto i = useEightFrames ? wetSumEight ({earlyLeft, earlyRight, diffusedBuffer.data(), tankLeft, tankRight, earlyLevel, direct, gain}, left, right, n) : 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto* diffused = diffusedBuffer.data() + 8 * i;
        const auto first = _mm_unpacklo_ps (_mm_loadu_ps (diffused), _mm_loadu_ps (diffused + 8));
        const auto second = _mm_unpacklo_ps (_mm_loadu_ps (diffused + 16), _mm_loadu_ps (diffused + 24));
        const auto d0 = _mm_movelh_ps (first, second), d1 = _mm_movehl_ps (second, first);
        const auto sumLeft = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (earlyLeft + i), early), _mm_add_ps (_mm_mul_ps (d0, directLevel), _mm_loadu_ps (tankLeft + i)));
        const auto sumRight = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (earlyRight + i), early), _mm_add_ps (_mm_mul_ps (d1, directLevel), _mm_loadu_ps (tankRight + i)));
        _mm_storeu_ps (left + i, cleanFour (_mm_mul_ps (sumLeft, wetGain)));
        _mm_storeu_ps (right + i, cleanFour (_mm_mul_ps (sumRight, wetGain)));
    }
    for (; i < n; ++i)
    {
        const auto* diffused = diffusedBuffer.data() + 8 * i;
        left[i] = clean ((earlyLeft[i] * earlyLevel + (diffused[0] * direct + tankLeft[i])) * gain);
        right[i] = clean ((earlyRight[i] * earlyLevel + (diffused[1] * direct + tankRight[i])) * gain);
    }

    // The output colour follows the network and feeds nothing back into it.
    if (vintageStage.isOutputIdle())
        return true;
    vintageStage.processOutputFrames (left, right, n);
    return false;
}
} // namespace marlume::fx

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEngine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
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

void AlgorithmicReverbEngine::processWet (float* left, float* right, int numSamples, bool feedInput) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    // The reflection buffer holds one block; a longer call runs in pieces.
    const auto capacity = earlyReflectionBuffer.getNumSamples();
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto n = std::min (capacity, numSamples - start);
        if (!feedInput)
        {
            std::fill (left + start, left + start + n, 0.0f);
            std::fill (right + start, right + start + n, 0.0f);
        }
        processFrames (left + start, right + start, n);
    }
}

void AlgorithmicReverbEngine::processFrames (float* left, float* right, int n) noexcept
{
    if (!vintageStage.isInputIdle())
        vintageStage.processInputFrames (left, right, n);

    preDelay.process (left, right, n);

    auto* earlyLeft = earlyReflectionBuffer.getWritePointer (0);
    auto* earlyRight = earlyReflectionBuffer.getWritePointer (1);
    std::copy (left, left + n, earlyLeft);
    std::copy (right, right + n, earlyRight);
    earlyReflections.process (earlyLeft, earlyRight, n);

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
    for (int i = 0; i < n; ++i)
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
    auto i = 0;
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
    if (!vintageStage.isOutputIdle())
        vintageStage.processOutputFrames (left, right, n);
}
} // namespace marlume::fx

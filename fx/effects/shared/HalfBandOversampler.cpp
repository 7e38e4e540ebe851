#include "fx/effects/shared/HalfBandOversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::fx
{
namespace
{
/** One step of every chain: output = α·x + m, m = x − α·output; the
    steps past fullLength run in the direct chains' lanes only. */
__attribute__ ((always_inline)) inline __m128 runChain (const __m128* alphas, __m128* memories, int fullLength, int length, __m128 x) noexcept
{
    int n = 0;
    for (; n < fullLength; ++n)
    {
        const auto alpha = alphas[n];
        const auto output = _mm_add_ps (_mm_mul_ps (alpha, x), memories[n]);
        memories[n] = _mm_sub_ps (x, _mm_mul_ps (alpha, output));
        x = output;
    }
    for (; n < length; ++n)
    {
        const auto alpha = alphas[n];
        const auto output = _mm_add_ps (_mm_mul_ps (alpha, x), memories[n]);
        memories[n] = _mm_sub_ps (x, _mm_mul_ps (alpha, output));
        // The direct chains' lanes (0 and 2) take the step, the delayed ones keep x.
        using Lanes = float __attribute__ ((vector_size (16)));
        using Indices = int __attribute__ ((vector_size (16)));
        const Lanes stepped = (Lanes)output, kept = (Lanes)x;
        x = (__m128)__builtin_shuffle (stepped, kept, Indices{0, 5, 2, 7});
    }
    return x;
}
} // namespace

void HalfBandOversampler::designChain (Stage::Chain& chain, float transitionWidth, float stopbandDb)
{
    auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    std::vector<float> direct, delayed;
    for (int i = 0; i < structure.directPath.size(); ++i)
        direct.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // The delayed path's first element is the delay itself.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    // The chains are split as JUCE splits its one coefficient list: the
    // direct chain takes the larger half.
    std::vector<float> all (direct);
    all.insert (all.end(), delayed.begin(), delayed.end());
    const auto total = (int)all.size();
    const auto delayedLength = total / 2;
    const auto directLength = total - delayedLength;
    jassert (directLength <= maximumChainLength);

    chain = {};
    chain.length = std::min (directLength, maximumChainLength);
    chain.fullLength = std::min (delayedLength, chain.length);
    for (int n = 0; n < chain.length; ++n)
    {
        const auto d = all[(size_t)n];
        const auto hasDelayed = n < delayedLength;
        const auto e = hasDelayed ? all[(size_t)(directLength + n)] : 0.0f;
        chain.alphas[(size_t)n] = _mm_setr_ps (d, e, d, e);
    }
}

void HalfBandOversampler::prepare (int stageCount, int blockSize)
{
    numStages = std::clamp (stageCount, 0, maximumStages);
    maximumBlockSize = std::max (1, blockSize);
    vexEncoding = vexAllowed && juce::SystemStats::hasAVX();

    for (int s = 0; s < numStages; ++s)
    {
        auto& stage = stages[(size_t)s];
        const auto first = s == 0 ? 0.5f : 1.0f;
        designChain (stage.up, 0.10f * first, -90.0f + 10.0f * (float)s);
        designChain (stage.down, 0.12f * first, -75.0f + 10.0f * (float)s);
        const auto length = (size_t)maximumBlockSize << (s + 1);
        stage.left.assign (length, 0.0f);
        stage.right.assign (length, 0.0f);
    }
    plainLeft.assign ((size_t)maximumBlockSize, 0.0f);
    plainRight.assign ((size_t)maximumBlockSize, 0.0f);

    // The stages' latency as JUCE measures it (from the designed filters'
    // phase at DC), and the fractional delay that rounds it up.
    juce::dsp::Oversampling<float> reference (2, (size_t)numStages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    const auto stagesLatency = reference.getLatencyInSamples();
    auto fractionalDelay = 1.0f - (stagesLatency - std::floor (stagesLatency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = (double)(stagesLatency + fractionalDelay);

    thiranEnabled = fractionalDelay > 0.0f;
    auto delayInt = (int)std::floor (fractionalDelay);
    auto delayFrac = fractionalDelay - (float)delayInt;
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        delayFrac += 1.0f;
        --delayInt;
    }
    thiranAlpha = (1.0f - delayFrac) / (1.0f + delayFrac);
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill (std::begin (stage.up.memories), std::end (stage.up.memories), _mm_setzero_ps());
        std::fill (std::begin (stage.down.memories), std::end (stage.down.memories), _mm_setzero_ps());
        stage.downDelay = _mm_setzero_ps();
    }
    thiranInput = {};
    thiranOutput = {};
}

void HalfBandOversampler::snapToZero (Stage::Chain& chain) noexcept
{
    // Magnitudes up to 1e-8 (and NaN) become 0.
    const auto high = _mm_set1_ps (1.0e-8f), low = _mm_set1_ps (-1.0e-8f);
    for (int n = 0; n < chain.length; ++n)
    {
        auto& m = chain.memories[(size_t)n];
        m = _mm_and_ps (m, _mm_or_ps (_mm_cmplt_ps (m, low), _mm_cmpgt_ps (m, high)));
    }
}

namespace
{
/** The up-sampling loop of one stage: each input frame gives two output
    frames (the direct chains' and the delayed chains' outputs). With the
    chain lengths known at compile time the memories stay in registers. */
template <int fullLength, int length>
__attribute__ ((always_inline)) inline void upLoop (const __m128* alphas, __m128* memories, int runtimeFull, int runtimeLength, const float* left, const float* right, float* outLeft,
             float* outRight, int n) noexcept
{
    constexpr auto fixed = length > 0;
    __m128 local[fixed ? length : 16];
    const auto count = fixed ? length : runtimeLength;
    std::copy (memories, memories + count, local);
    for (int i = 0; i < n; ++i)
    {
        const auto y = runChain (alphas, local, fixed ? fullLength : runtimeFull, count, _mm_setr_ps (left[i], left[i], right[i], right[i]));
        _mm_storel_pi (reinterpret_cast<__m64*> (outLeft + 2 * i), y);
        _mm_storeh_pi (reinterpret_cast<__m64*> (outRight + 2 * i), y);
    }
    std::copy (local, local + count, memories);
}

/** The down-sampling loop of one stage: two input frames give one output
    frame, half the direct output plus the delayed chains' previous one. */
template <int fullLength, int length>
__attribute__ ((always_inline)) inline void downLoop (const __m128* alphas, __m128* memories, __m128* delayLanes, int runtimeFull, int runtimeLength, const float* inLeft,
               const float* inRight, float* left, float* right, int n) noexcept
{
    constexpr auto fixed = length > 0;
    __m128 local[fixed ? length : 16];
    const auto count = fixed ? length : runtimeLength;
    std::copy (memories, memories + count, local);
    auto delay = *delayLanes;
    const auto half = _mm_set1_ps (0.5f);
    alignas (16) float out[4];
    for (int i = 0; i < n; ++i)
    {
        auto x = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (inLeft + 2 * i));
        x = _mm_loadh_pi (x, reinterpret_cast<const __m64*> (inRight + 2 * i));
        const auto y = runChain (alphas, local, fixed ? fullLength : runtimeFull, count, x);
        _mm_store_ps (out, _mm_mul_ps (_mm_add_ps (delay, y), half));
        left[i] = out[0];
        right[i] = out[2];
        delay = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 1, 1));
    }
    *delayLanes = delay;
    std::copy (local, local + count, memories);
}

/** Calls loop<full, length> for the designs of this oversampler's stages (4/3, 3/3, 3/2 and 2/2 all-passes), else the run-time form. */
template <template <int, int> class Loop, typename... Args>
void dispatch (int full, int length, Args&&... args) noexcept
{
    if (full == 3 && length == 4)
        Loop<3, 4>::run (args...);
    else if (full == 3 && length == 3)
        Loop<3, 3>::run (args...);
    else if (full == 2 && length == 3)
        Loop<2, 3>::run (args...);
    else if (full == 2 && length == 2)
        Loop<2, 2>::run (args...);
    else
        Loop<0, 0>::run (args...);
}

template <int full, int length>
struct Up
{
    template <typename... Args>
    static void run (Args... args) noexcept { upLoop<full, length> (args...); }
};

template <int full, int length>
struct Down
{
    template <typename... Args>
    static void run (Args... args) noexcept { downLoop<full, length> (args...); }
};

// The same loops in the VEX encoding, where the processor has AVX: the same
// 128-bit operations (so the same samples), with three-operand forms that
// spare the register copies the all-pass steps otherwise take.
template <int full, int length>
struct UpVex
{
    template <typename... Args>
    __attribute__ ((target ("avx"))) static void run (Args... args) noexcept { upLoop<full, length> (args...); }
};

template <int full, int length>
struct DownVex
{
    template <typename... Args>
    __attribute__ ((target ("avx"))) static void run (Args... args) noexcept { downLoop<full, length> (args...); }
};

/** The down chains of both stages of a 4× oversampler, for one loop with
    each stage's memories in registers. The stages' recursions are
    independent, so the first stage's frame runs while the second stage's
    next two do: the same operations per chain in the same order as the
    stages one after the other (the intermediate frames are moved between
    lanes, not recomputed), so the same samples. Only the down direction:
    the up stages one after the other were as fast. */
struct TwoStageChains
{
    const __m128* alphas0;
    __m128* memories0;
    const __m128* alphas1;
    __m128* memories1;
};

/** Down: four input frames through the second stage's chains give two
    frames, those through the first stage's give one, and (when it is on)
    the Thiran all-pass follows on the same lanes (left in lane 0, right in
    lane 2). c's first chains are the first stage's. */
template <int full0, int length0, int full1, int length1>
__attribute__ ((always_inline)) inline void downTwoLoop (TwoStageChains c, __m128* delay0Lanes, __m128* delay1Lanes, const float* inLeft, const float* inRight, float* left, float* right, int n,
                                                         bool thiran, float thiranAlpha, float* thiranInput, float* thiranOutput) noexcept
{
    __m128 m0[length0], m1[length1];
    std::copy (c.memories0, c.memories0 + length0, m0);
    std::copy (c.memories1, c.memories1 + length1, m1);
    auto delay0 = *delay0Lanes, delay1 = *delay1Lanes;
    const auto half = _mm_set1_ps (0.5f);
    const auto alpha = _mm_set1_ps (thiranAlpha);
    auto previousInput = _mm_setr_ps (thiranInput[0], 0.0f, thiranInput[1], 0.0f);
    auto previousOutput = _mm_setr_ps (thiranOutput[0], 0.0f, thiranOutput[1], 0.0f);
    alignas (16) float out[4];
    for (int i = 0; i < n; ++i)
    {
        const auto second = [&] (int j) __attribute__ ((always_inline))
        {
            auto x = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (inLeft + 2 * j));
            x = _mm_loadh_pi (x, reinterpret_cast<const __m64*> (inRight + 2 * j));
            const auto y = runChain (c.alphas1, m1, full1, length1, x);
            const auto o = _mm_mul_ps (_mm_add_ps (delay1, y), half);
            delay1 = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 1, 1));
            return o; // the frame at twice the rate in lanes 0 (left) and 2 (right)
        };
        const auto even = second (2 * i);
        const auto odd = second (2 * i + 1);
        // (left even, left odd, right even, right odd), as the first stage reads them.
        const auto x0 = _mm_movelh_ps (_mm_unpacklo_ps (even, odd), _mm_unpackhi_ps (even, odd));
        const auto y0 = runChain (c.alphas0, m0, full0, length0, x0);
        auto o = _mm_mul_ps (_mm_add_ps (delay0, y0), half);
        delay0 = _mm_shuffle_ps (y0, y0, _MM_SHUFFLE (3, 3, 1, 1));
        if (thiran)
        {
            previousOutput = _mm_add_ps (previousInput, _mm_mul_ps (alpha, _mm_sub_ps (o, previousOutput)));
            previousInput = o;
            o = previousOutput;
        }
        _mm_store_ps (out, o);
        left[i] = out[0];
        right[i] = out[2];
    }
    *delay0Lanes = delay0;
    *delay1Lanes = delay1;
    std::copy (m0, m0 + length0, c.memories0);
    std::copy (m1, m1 + length1, c.memories1);
    if (thiran)
    {
        _mm_store_ps (out, previousInput);
        thiranInput[0] = out[0];
        thiranInput[1] = out[2];
        _mm_store_ps (out, previousOutput);
        thiranOutput[0] = out[0];
        thiranOutput[1] = out[2];
    }
}

// The designs of the 4× oversampler's down stages: 2/2 then 3/3 all-passes.
constexpr int downFull0 = 3, downLength0 = 3, downFull1 = 2, downLength1 = 2;

template <typename... Args>
void downTwo (Args... args) noexcept
{
    downTwoLoop<downFull0, downLength0, downFull1, downLength1> (args...);
}
template <typename... Args>
__attribute__ ((target ("avx"))) void downTwoVex (Args... args) noexcept
{
    downTwoLoop<downFull0, downLength0, downFull1, downLength1> (args...);
}
} // namespace

bool HalfBandOversampler::runsStagesTogether() const noexcept
{
    const auto& first = stages[0];
    const auto& second = stages[1];
    return stagesTogetherAllowed && numStages == 2 && first.down.fullLength == downFull0 && first.down.length == downLength0 && second.down.fullLength == downFull1 && second.down.length == downLength1;
}

void HalfBandOversampler::upStage (Stage& stage, const float* left, const float* right, int n, bool vex) noexcept
{
    auto& chain = stage.up;
    if (vex)
        dispatch<UpVex> (chain.fullLength, chain.length, chain.alphas, chain.memories, chain.fullLength, chain.length, left, right,
                         stage.left.data(), stage.right.data(), n);
    else
        dispatch<Up> (chain.fullLength, chain.length, chain.alphas, chain.memories, chain.fullLength, chain.length, left, right,
                  stage.left.data(), stage.right.data(), n);
    snapToZero (chain);
}

void HalfBandOversampler::downStage (Stage& stage, float* left, float* right, int n, bool vex) noexcept
{
    auto& chain = stage.down;
    if (vex)
        dispatch<DownVex> (chain.fullLength, chain.length, chain.alphas, chain.memories, &stage.downDelay, chain.fullLength, chain.length,
                           (const float*)stage.left.data(), (const float*)stage.right.data(), left, right, n);
    else
        dispatch<Down> (chain.fullLength, chain.length, chain.alphas, chain.memories, &stage.downDelay, chain.fullLength, chain.length,
                    (const float*)stage.left.data(), (const float*)stage.right.data(), left, right, n);
    snapToZero (chain);
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    n = std::clamp (n, 0, maximumBlockSize);
    if (numStages == 0)
    {
        std::copy_n (left, n, plainLeft.data());
        std::copy_n (right, n, plainRight.data());
        upChannels = {plainLeft.data(), plainRight.data()};
        return juce::dsp::AudioBlock<float> (upChannels.data(), 2, (size_t)n);
    }

    upStage (stages[0], left, right, n, vexEncoding);
    for (int s = 1; s < numStages; ++s)
        upStage (stages[(size_t)s], stages[(size_t)s - 1].left.data(), stages[(size_t)s - 1].right.data(), n << s, vexEncoding);

    auto& last = stages[(size_t)numStages - 1];
    upChannels = {last.left.data(), last.right.data()};
    return juce::dsp::AudioBlock<float> (upChannels.data(), 2, (size_t)n << numStages);
}

__attribute__ ((always_inline)) inline void HalfBandOversampler::processDownBody (float* left, float* right, int n) noexcept
{
    n = std::clamp (n, 0, maximumBlockSize);
    if (numStages == 0)
    {
        std::copy_n (plainLeft.data(), n, left);
        std::copy_n (plainRight.data(), n, right);
        return;
    }

    if (runsStagesTogether())
    {
        const TwoStageChains chains{stages[0].down.alphas, stages[0].down.memories, stages[1].down.alphas, stages[1].down.memories};
        const auto* inLeft = (const float*)stages[1].left.data();
        const auto* inRight = (const float*)stages[1].right.data();
        if (vexEncoding)
            downTwoVex (chains, &stages[0].downDelay, &stages[1].downDelay, inLeft, inRight, left, right, n, thiranEnabled, thiranAlpha, thiranInput.data(), thiranOutput.data());
        else
            downTwo (chains, &stages[0].downDelay, &stages[1].downDelay, inLeft, inRight, left, right, n, thiranEnabled, thiranAlpha, thiranInput.data(), thiranOutput.data());
        snapToZero (stages[1].down);
        snapToZero (stages[0].down);
        return;
    }

    for (int s = numStages - 1; s > 0; --s)
        downStage (stages[(size_t)s], stages[(size_t)s - 1].left.data(), stages[(size_t)s - 1].right.data(), n << s, vexEncoding);
    downStage (stages[0], left, right, n, vexEncoding);

    if (thiranEnabled)
    {
        // Both channels' all-passes in one loop: two independent chains side
        // by side, each with its own operations in its own order.
        auto inputLeft = thiranInput[0], outputLeft = thiranOutput[0];
        auto inputRight = thiranInput[1], outputRight = thiranOutput[1];
        const auto alpha = thiranAlpha;
        for (int i = 0; i < n; ++i)
        {
            const auto xl = left[i], xr = right[i];
            outputLeft = inputLeft + alpha * (xl - outputLeft);
            outputRight = inputRight + alpha * (xr - outputRight);
            inputLeft = xl;
            inputRight = xr;
            left[i] = outputLeft;
            right[i] = outputRight;
        }
        thiranInput = {inputLeft, inputRight};
        thiranOutput = {outputLeft, outputRight};
    }
}

void HalfBandOversampler::processDown (float* left, float* right, int n) noexcept
{
    if (vexEncoding)
        processDownVex (left, right, n);
    else
        processDownBody (left, right, n);
}

// The same operations in the VEX encoding (where the processor has AVX): the same samples.
__attribute__ ((target ("avx"))) void HalfBandOversampler::processDownVex (float* left, float* right, int n) noexcept
{
    processDownBody (left, right, n);
}
} // namespace marlume::fx

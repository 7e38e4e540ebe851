#include "fx/effects/micro_grain/FixedFftAnalysisBuffer.h"

#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include <juce_core/juce_core.h>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float flushState (float s) noexcept
{
    return (std::isfinite (s) && std::abs (s) >= 1.0e-25f) ? s : 0.0f;
}

float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

// The stereo pair as one signed sample: the RMS of the two, with the sign of
// the louder channel (the left one on a tie), so opposite-polarity channels
// do not cancel each other.
float foldToMono (float left, float right) noexcept
{
    if (left == 0.0f && right == 0.0f)
        return 0.0f;
    const float magnitude = std::sqrt ((left * left + right * right) * 0.5f);
    const float signSource = std::abs (left) >= std::abs (right) ? left : right;
    return signSource < 0.0f ? -magnitude : magnitude;
}
} // namespace

float FixedFftAnalysisBuffer::magnitude (float re, float im) noexcept
{
    const float m = std::hypot (re, im) / 256.0f;
    return std::isfinite (m) ? m : 0.0f;
}

namespace
{
// FixedFftAnalysisBuffer::magnitude of four bins: the square root of the
// squares' sum in double, rounded to float, which is what the library's
// float hypot computes for finite parts (a non-finite part gives 0 either way).
__m128 magnitudesOfFour (__m128 re, __m128 im) noexcept
{
    const auto lowRe = _mm_cvtps_pd (re), highRe = _mm_cvtps_pd (_mm_movehl_ps (re, re));
    const auto lowIm = _mm_cvtps_pd (im), highIm = _mm_cvtps_pd (_mm_movehl_ps (im, im));
    const auto low = _mm_cvtpd_ps (_mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (lowRe, lowRe), _mm_mul_pd (lowIm, lowIm))));
    const auto high = _mm_cvtpd_ps (_mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (highRe, highRe), _mm_mul_pd (highIm, highIm))));
    const auto m = _mm_div_ps (_mm_movelh_ps (low, high), _mm_set1_ps (256.0f));
    const auto finite = _mm_cmplt_ps (_mm_and_ps (m, _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF))), _mm_set1_ps (INFINITY));
    return _mm_and_ps (m, finite);
}

#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

/** magnitudesOfFour over eight bins in AVX's lanes: the same values. */
MARLUME_AVX __m256 magnitudesOfEight (__m256 re, __m256 im) noexcept
{
    const auto squares = [] (__m128 r, __m128 i) __attribute__ ((target ("avx"), always_inline))
    {
        const auto dr = _mm256_cvtps_pd (r), di = _mm256_cvtps_pd (i);
        return _mm256_cvtpd_ps (_mm256_sqrt_pd (_mm256_add_pd (_mm256_mul_pd (dr, dr), _mm256_mul_pd (di, di))));
    };
    const auto low = squares (_mm256_castps256_ps128 (re), _mm256_castps256_ps128 (im));
    const auto high = squares (_mm256_extractf128_ps (re, 1), _mm256_extractf128_ps (im, 1));
    const auto m = _mm256_div_ps (_mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1), _mm256_set1_ps (256.0f));
    const auto magnitude = _mm256_and_ps (m, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7FFFFFFF)));
    return _mm256_and_ps (m, _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OQ));
}

/** The butterfly t = w b; b = a - t; a = a + t on eight lanes. */
MARLUME_AVX void butterflyEight (__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr, __m256 wi) noexcept
{
    const auto tr = _mm256_sub_ps (_mm256_mul_ps (wr, br), _mm256_mul_ps (wi, bi));
    const auto ti = _mm256_add_ps (_mm256_mul_ps (wr, bi), _mm256_mul_ps (wi, br));
    br = _mm256_sub_ps (ar, tr);
    bi = _mm256_sub_ps (ai, ti);
    ar = _mm256_add_ps (ar, tr);
    ai = _mm256_add_ps (ai, ti);
}
#undef MARLUME_AVX

/** The transform's sizes 32 to 512 as `analyseFrame` runs them, eight
    neighbouring butterflies in AVX's lanes where it takes four: the same
    butterflies on the same values, so the same spectrum. `twiddleCos` and
    `twiddleMinusSin` are the stage-after-stage tables (from size 8). */
__attribute__ ((target ("avx"))) void laterStagesInEightLanes (float* real, float* imaginary, const float* twiddleCos, const float* twiddleMinusSin,
                                                               float* magnitudes) noexcept
{
    constexpr int size = FixedFftAnalysisBuffer::fftSize;
    constexpr int offset32 = 12, offset64 = 28, offset128 = 60, offset256 = 124, offset512 = 252;

    for (int start = 0; start < size; start += 32)
        for (int j = 0; j < 16; j += 8)
        {
            auto ar = _mm256_loadu_ps (real + start + j), ai = _mm256_loadu_ps (imaginary + start + j);
            auto br = _mm256_loadu_ps (real + start + j + 16), bi = _mm256_loadu_ps (imaginary + start + j + 16);
            butterflyEight (ar, ai, br, bi, _mm256_loadu_ps (twiddleCos + offset32 + j), _mm256_loadu_ps (twiddleMinusSin + offset32 + j));
            _mm256_storeu_ps (real + start + j, ar);
            _mm256_storeu_ps (imaginary + start + j, ai);
            _mm256_storeu_ps (real + start + j + 16, br);
            _mm256_storeu_ps (imaginary + start + j + 16, bi);
        }

    const auto twoSizes = [&] (int half, int firstOffset, int secondOffset, bool lastSizes) __attribute__ ((target ("avx"), always_inline))
    {
        for (int start = 0; start < size; start += 4 * half)
            for (int j = 0; j < half; j += 8)
            {
                const int at = start + j;
                auto r0 = _mm256_loadu_ps (real + at), i0 = _mm256_loadu_ps (imaginary + at);
                auto r1 = _mm256_loadu_ps (real + at + half), i1 = _mm256_loadu_ps (imaginary + at + half);
                auto r2 = _mm256_loadu_ps (real + at + 2 * half), i2 = _mm256_loadu_ps (imaginary + at + 2 * half);
                auto r3 = _mm256_loadu_ps (real + at + 3 * half), i3 = _mm256_loadu_ps (imaginary + at + 3 * half);
                auto wr = _mm256_loadu_ps (twiddleCos + firstOffset + j), wi = _mm256_loadu_ps (twiddleMinusSin + firstOffset + j);
                butterflyEight (r0, i0, r1, i1, wr, wi);
                butterflyEight (r2, i2, r3, i3, wr, wi);
                butterflyEight (r0, i0, r2, i2, _mm256_loadu_ps (twiddleCos + secondOffset + j), _mm256_loadu_ps (twiddleMinusSin + secondOffset + j));
                butterflyEight (r1, i1, r3, i3, _mm256_loadu_ps (twiddleCos + secondOffset + j + half), _mm256_loadu_ps (twiddleMinusSin + secondOffset + j + half));
                if (!lastSizes)
                {
                    _mm256_storeu_ps (real + at, r0);
                    _mm256_storeu_ps (imaginary + at, i0);
                    _mm256_storeu_ps (real + at + half, r1);
                    _mm256_storeu_ps (imaginary + at + half, i1);
                    _mm256_storeu_ps (real + at + 2 * half, r2);
                    _mm256_storeu_ps (imaginary + at + 2 * half, i2);
                    _mm256_storeu_ps (real + at + 3 * half, r3);
                    _mm256_storeu_ps (imaginary + at + 3 * half, i3);
                    continue;
                }
                _mm256_storeu_ps (magnitudes + at, magnitudesOfEight (r0, i0));
                _mm256_storeu_ps (magnitudes + at + half, magnitudesOfEight (r1, i1));
                if (at == 0)
                    magnitudes[size / 2] = FixedFftAnalysisBuffer::magnitude (_mm256_cvtss_f32 (r2), _mm256_cvtss_f32 (i2));
            }
    };
    twoSizes (32, offset64, offset128, false);
    twoSizes (128, offset256, offset512, true);
}
} // namespace

void FixedFftAnalysisBuffer::magnitudesOf (const float* re, const float* im, float* out, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps (out + k, magnitudesOfFour (_mm_loadu_ps (re + k), _mm_loadu_ps (im + k)));
    for (; k < count; ++k)
        out[k] = magnitude (re[k], im[k]);
}

float FixedFftAnalysisBuffer::Biquad::process (float x) noexcept
{
    const float y = b0 * x + s1;
    s1 = flushState (b1 * x - a1 * y + s2);
    s2 = flushState (b2 * x - a2 * y);
    return y;
}

FixedFftAnalysisBuffer::FixedFftAnalysisBuffer() noexcept
{
    prepare (44100.0);
    // Until the owner prepares for a real rate the sections pass the signal.
    antiAlias = {};
}

void FixedFftAnalysisBuffer::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    decimation = sampleRate >= 176400.0 ? 2 : 1;
    analysisRate = sampleRate / decimation;

    // Butterworth low-pass (Q = 1/sqrt 2) at the full rate, twice.
    double fc = std::min ({0.42 * analysisRate, 22000.0, 0.45 * sampleRate});
    fc = std::max (fc, 20.0);
    const double w = twoPi * fc / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double norm = 1.0 + alpha;
    Biquad section;
    section.b0 = static_cast<float> ((1.0 - cosW) / 2.0 / norm);
    section.b1 = static_cast<float> ((1.0 - cosW) / norm);
    section.b2 = section.b0;
    section.a1 = static_cast<float> (-2.0 * cosW / norm);
    section.a2 = static_cast<float> ((1.0 - alpha) / norm);
    antiAlias = {section, section};

    for (int n = 0; n < fftSize; ++n)
        window[(size_t)n] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * n / (fftSize - 1)));

    for (int i = 0; i < fftSize; ++i)
    {
        int reversed = 0;
        for (int bit = 0; bit < 9; ++bit)
            reversed |= ((i >> bit) & 1) << (8 - bit);
        bitReversed[(size_t)i] = static_cast<std::uint16_t> (reversed);
    }

    for (int k = 0; k < fftSize / 2; ++k)
    {
        const double phase = twoPi * k / fftSize;
        twiddleCos[(size_t)k] = static_cast<float> (std::cos (phase));
        twiddleMinusSin[(size_t)k] = static_cast<float> (-std::sin (phase));
    }

    for (int size = 8, offset = 0; size <= fftSize; offset += size / 2, size *= 2)
        for (int j = 0; j < size / 2; ++j)
        {
            stageTwiddleCos[(size_t)(offset + j)] = twiddleCos[(size_t)(j * (fftSize / size))];
            stageTwiddleMinusSin[(size_t)(offset + j)] = twiddleMinusSin[(size_t)(j * (fftSize / size))];
        }

    vexFrames = juce::SystemStats::hasAVX();
    clear();
}

void FixedFftAnalysisBuffer::setVexFramesForTesting (bool enabled) noexcept
{
    vexFrames = enabled && juce::SystemStats::hasAVX();
}

void FixedFftAnalysisBuffer::clear() noexcept
{
    ring.fill (0.0f);
    real.fill (0.0f);
    imaginary.fill (0.0f);
    magnitudes.fill (0.0f);
    for (auto& section : antiAlias)
        section.s1 = section.s2 = 0.0f;
    decimationCounter = 0;
    writeIndex = 0;
    filledSamples = 0;
    samplesSinceFrame = 0;
    lastFrameSample = 0;
    frameCount = 0;
    nonZeroSamples = 0;
}

bool FixedFftAnalysisBuffer::pushStereo (float left, float right, std::uint64_t sampleIndex) noexcept
{
    float sample = foldToMono (sanitiseInput (left), sanitiseInput (right));

    if (decimation == 2)
    {
        const float filtered = antiAlias[1].process (antiAlias[0].process (sample));
        if (++decimationCounter < 2)
            return false;
        decimationCounter = 0;
        sample = std::isfinite (filtered) ? filtered : 0.0f;
    }

    float& slot = ring[(size_t)writeIndex];
    if (slot != 0.0f)
        --nonZeroSamples;
    if (sample != 0.0f)
        ++nonZeroSamples;
    slot = sample;
    writeIndex = (writeIndex + 1) % fftSize;

    filledSamples = std::min<std::uint64_t> (filledSamples + 1, fftSize);
    ++samplesSinceFrame;

    if (filledSamples < (std::uint64_t)fftSize)
        return false;
    if (frameCount > 0 && samplesSinceFrame < (std::uint64_t)hopSize)
        return false;

    completeFrame (sampleIndex);
    return true;
}

void FixedFftAnalysisBuffer::completeFrame (std::uint64_t sampleIndex) noexcept
{
    samplesSinceFrame = 0;
    lastFrameSample = sampleIndex;
    if (nonZeroSamples > 0)
        analyseFrame();
    else
        magnitudes.fill (0.0f);
    ++frameCount;
}

std::size_t FixedFftAnalysisBuffer::pushStereoRun (const float* left, const float* right, std::size_t count, std::uint64_t firstSample,
                                                   bool& frameCompleted) noexcept
{
    frameCompleted = false;
    if (decimation != 1)
    {
        for (std::size_t k = 0; k < count; ++k)
            if (pushStereo (left[k], right[k], firstSample + k))
            {
                frameCompleted = true;
                return k + 1;
            }
        return count;
    }

    // The next frame comes with the push that fills the ring, then with
    // every hop-th push.
    const auto untilFrame = frameCount == 0 ? (std::uint64_t)fftSize - filledSamples : (std::uint64_t)hopSize - samplesSinceFrame;
    const auto n = (std::size_t)std::min<std::uint64_t> (count, untilFrame);
    for (std::size_t done = 0; done < n;)
    {
        const auto piece = std::min (n - done, (std::size_t)fftSize - (std::size_t)writeIndex);
        foldIntoRing (left + done, right + done, piece);
        writeIndex = (writeIndex + piece) % fftSize;
        done += piece;
    }
    filledSamples = std::min<std::uint64_t> (filledSamples + n, fftSize);
    samplesSinceFrame += n;

    if (n == untilFrame)
    {
        completeFrame (firstSample + n - 1);
        frameCompleted = true;
    }
    return n;
}

void FixedFftAnalysisBuffer::foldIntoRing (const float* left, const float* right, std::size_t count) noexcept
{
    // sanitiseInput and foldToMono four samples at a time. The fold needs no
    // case for silence here: two zeros give sqrt (0) = +0 and a sign source
    // that is not below 0. The non-zero samples leaving and entering the
    // ring are counted in the lanes.
    auto* slots = &ring[(size_t)writeIndex];
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    const auto sanitise = [&] (__m128 x) __attribute__ ((always_inline))
    {
        const auto finite = _mm_cmplt_ps (_mm_and_ps (x, signMask), _mm_set1_ps (INFINITY));
        return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f)));
    };
    auto entering = _mm_setzero_si128(), leaving = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const auto l = sanitise (_mm_loadu_ps (left + k)), r = sanitise (_mm_loadu_ps (right + k));
        const auto magnitude = _mm_sqrt_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r)), _mm_set1_ps (0.5f)));
        const auto leftLouder = _mm_cmpge_ps (_mm_and_ps (l, signMask), _mm_and_ps (r, signMask));
        const auto signSource = _mm_or_ps (_mm_and_ps (leftLouder, l), _mm_andnot_ps (leftLouder, r));
        const auto negative = _mm_and_ps (_mm_cmplt_ps (signSource, _mm_setzero_ps()), _mm_set1_ps (-0.0f));
        const auto sample = _mm_xor_ps (magnitude, negative);
        leaving = _mm_sub_epi32 (leaving, _mm_castps_si128 (_mm_cmpneq_ps (_mm_loadu_ps (slots + k), _mm_setzero_ps())));
        entering = _mm_sub_epi32 (entering, _mm_castps_si128 (_mm_cmpneq_ps (sample, _mm_setzero_ps())));
        _mm_storeu_ps (slots + k, sample);
    }
    alignas (16) std::int32_t counts[2][4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (counts[0]), entering);
    _mm_store_si128 (reinterpret_cast<__m128i*> (counts[1]), leaving);
    std::uint64_t entered = 0, departed = 0;
    for (int lane = 0; lane < 4; ++lane)
    {
        entered += (std::uint64_t)counts[0][lane];
        departed += (std::uint64_t)counts[1][lane];
    }
    for (; k < count; ++k)
    {
        const float sample = foldToMono (sanitiseInput (left[k]), sanitiseInput (right[k]));
        departed += slots[k] != 0.0f ? 1u : 0u;
        entered += sample != 0.0f ? 1u : 0u;
        slots[k] = sample;
    }
    nonZeroSamples = nonZeroSamples + entered - departed;
}

void FixedFftAnalysisBuffer::analyseFrame() noexcept
{
    if (vexFrames)
        analyseFrameVex();
    else
        analyseFrameBaseline();
}

void FixedFftAnalysisBuffer::analyseFrameBaseline() noexcept
{
    analyseFrameAs (false);
}

void FixedFftAnalysisBuffer::analyseFrameVex() noexcept
{
    analyseFrameAs (true);
}

inline void FixedFftAnalysisBuffer::analyseFrameAs (bool eightLanes) noexcept
{
    // The windowed ring, oldest sample first, four at a time. Frames come
    // every hop from a cleared ring, so the oldest sample's slot is a
    // multiple of the hop and both parts of the ring are whole vectors.
    static_assert (hopSize % 4 == 0 && fftSize % 4 == 0);
    {
        const auto oldest = (std::size_t)writeIndex;
        const auto firstPart = (std::size_t)fftSize - oldest;
        for (std::size_t n = 0; n < firstPart; n += 4)
            _mm_store_ps (&windowed[n], _mm_mul_ps (_mm_loadu_ps (&ring[oldest + n]), _mm_load_ps (&window[n])));
        for (std::size_t n = firstPart; n < (std::size_t)fftSize; n += 4)
            _mm_store_ps (&windowed[n], _mm_mul_ps (_mm_loadu_ps (&ring[n - firstPart]), _mm_load_ps (&window[n])));
    }

    // Iterative radix-2 decimation in time over the windowed samples in
    // bit-reversed order: every butterfly is, on its own values,
    //   t = w b; b = a - t; a = a + t
    // with w = cos - i sin of the stage's twiddle. Only the order in which
    // independent butterflies run and where their values wait differs from
    // one stage after another; a zero may come out with the other sign, which
    // no magnitude shows (a signed zero changes no sum or product that is not
    // zero itself).
    const auto butterfly = [] (__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 wr, __m128 wi) __attribute__ ((always_inline))
    {
        const auto tr = _mm_sub_ps (_mm_mul_ps (wr, br), _mm_mul_ps (wi, bi));
        const auto ti = _mm_add_ps (_mm_mul_ps (wr, bi), _mm_mul_ps (wi, br));
        br = _mm_sub_ps (ar, tr);
        bi = _mm_sub_ps (ai, ti);
        ar = _mm_add_ps (ar, tr);
        ai = _mm_add_ps (ai, ti);
    };
    // The twiddle of index 0 is 1 - i0: t = b.
    const auto butterflyByOne = [] (__m128& ar, __m128& ai, __m128& br, __m128& bi) __attribute__ ((always_inline))
    {
        const auto tr = br, ti = bi;
        br = _mm_sub_ps (ar, tr);
        bi = _mm_sub_ps (ai, ti);
        ar = _mm_add_ps (ar, tr);
        ai = _mm_add_ps (ai, ti);
    };
    const auto twiddle = [this] (int index, __m128& wr, __m128& wi) __attribute__ ((always_inline))
    {
        wr = _mm_set1_ps (twiddleCos[(size_t)index]);
        wi = _mm_set1_ps (twiddleMinusSin[(size_t)index]);
    };

    // Sizes 2 to 16, four groups of sixteen in the lanes. Point 4j + n of the
    // group starting at 16q is windowed sample 128 rev2(n) + 32 rev2(j) +
    // rev5(q) (rev: the bits reversed), so the groups whose rev5(q) are four
    // neighbours load each of their points as one vector: x[n][j] below.
    // The input is real: sizes 2 and 4 run on real parts alone.
    {
        constexpr int reversed2[4]{0, 2, 1, 3};
        __m128 c4, s4;
        twiddle (fftSize / 4, c4, s4);
        for (int base = 0; base < 32; base += 4)
        {
            __m128 re[4][4], im[4][4]; // [n][j]
            for (int j = 0; j < 4; ++j)
            {
                const auto* x = &windowed[(size_t)(base + 32 * reversed2[j])];
                const auto x0 = _mm_load_ps (x), x1 = _mm_load_ps (x + 256), x2 = _mm_load_ps (x + 128), x3 = _mm_load_ps (x + 384);
                // Size 2, twiddle 1: sums and differences of real pairs.
                const auto a0 = _mm_add_ps (x0, x1), a1 = _mm_sub_ps (x0, x1);
                const auto a2 = _mm_add_ps (x2, x3), a3 = _mm_sub_ps (x2, x3);
                // Size 4: twiddle 1 on (a0, a2); (c4, s4) on (a1, a3), t = (c4 a3, s4 a3).
                const auto tr = _mm_mul_ps (c4, a3), ti = _mm_mul_ps (s4, a3);
                re[0][j] = _mm_add_ps (a0, a2);
                re[2][j] = _mm_sub_ps (a0, a2);
                re[1][j] = _mm_add_ps (a1, tr);
                re[3][j] = _mm_sub_ps (a1, tr);
                im[0][j] = im[2][j] = _mm_setzero_ps();
                im[1][j] = ti;
                im[3][j] = _mm_sub_ps (_mm_setzero_ps(), ti);
            }

            // Size 8: point n of groups 0 and 2 with point n of groups 1 and 3, twiddle 64 n.
            for (int n = 0; n < 4; ++n)
            {
                if (n == 0)
                {
                    butterflyByOne (re[n][0], im[n][0], re[n][1], im[n][1]);
                    butterflyByOne (re[n][2], im[n][2], re[n][3], im[n][3]);
                    continue;
                }
                __m128 wr, wi;
                twiddle (64 * n, wr, wi);
                butterfly (re[n][0], im[n][0], re[n][1], im[n][1], wr, wi);
                butterfly (re[n][2], im[n][2], re[n][3], im[n][3], wr, wi);
            }

            // Size 16: point 4j + n (j = 0, 1) with point 4 (j + 2) + n, twiddle 32 (4j + n).
            for (int j = 0; j < 2; ++j)
                for (int n = 0; n < 4; ++n)
                {
                    if (j == 0 && n == 0)
                    {
                        butterflyByOne (re[n][j], im[n][j], re[n][j + 2], im[n][j + 2]);
                        continue;
                    }
                    __m128 wr, wi;
                    twiddle (32 * (4 * j + n), wr, wi);
                    butterfly (re[n][j], im[n][j], re[n][j + 2], im[n][j + 2], wr, wi);
                }

            // Back to the groups' own order: lane l is the group starting at 16 rev5(base + l).
            for (int j = 0; j < 4; ++j)
            {
                _MM_TRANSPOSE4_PS (re[0][j], re[1][j], re[2][j], re[3][j]);
                _MM_TRANSPOSE4_PS (im[0][j], im[1][j], im[2][j], im[3][j]);
                for (int lane = 0; lane < 4; ++lane)
                {
                    const auto at = (std::size_t)bitReversed[(size_t)(base + lane)] + (std::size_t)(4 * j); // 16 rev5 (base + lane)
                    _mm_store_ps (&real[at], re[lane][j]);
                    _mm_store_ps (&imaginary[at], im[lane][j]);
                }
            }
        }
    }

    if (eightLanes)
    {
        laterStagesInEightLanes (real.data(), imaginary.data(), stageTwiddleCos.data(), stageTwiddleMinusSin.data(), magnitudes.data());
        return;
    }

    // Sizes 32 to 512, four neighbouring butterflies as the lanes of one
    // vector, with twiddles laid out stage after stage (from size 8, at
    // `offset`). Sizes 64 and 128, and 256 and 512, run as pairs in one pass
    // over the four points that the two stages combine.
    const auto stageTwiddles = [this] (int offset, int j, __m128& wr, __m128& wi) __attribute__ ((always_inline))
    {
        wr = _mm_load_ps (&stageTwiddleCos[(size_t)(offset + j)]);
        wi = _mm_load_ps (&stageTwiddleMinusSin[(size_t)(offset + j)]);
    };
    const auto load = [this] (int at, __m128& r, __m128& i) __attribute__ ((always_inline))
    {
        r = _mm_load_ps (&real[(size_t)at]);
        i = _mm_load_ps (&imaginary[(size_t)at]);
    };
    const auto store = [this] (int at, __m128 r, __m128 i) __attribute__ ((always_inline))
    {
        _mm_store_ps (&real[(size_t)at], r);
        _mm_store_ps (&imaginary[(size_t)at], i);
    };
    constexpr int offset32 = 12, offset64 = 28, offset128 = 60, offset256 = 124, offset512 = 252;

    for (int start = 0; start < fftSize; start += 32)
        for (int j = 0; j < 16; j += 4)
        {
            __m128 ar, ai, br, bi, wr, wi;
            load (start + j, ar, ai);
            load (start + j + 16, br, bi);
            stageTwiddles (offset32, j, wr, wi);
            butterfly (ar, ai, br, bi, wr, wi);
            store (start + j, ar, ai);
            store (start + j + 16, br, bi);
        }

    // Points j, j + h, j + 2h, j + 3h: the first size pairs (0, 1) and (2, 3)
    // at twiddle j, the second (0, 2) at twiddle j and (1, 3) at j + h.
    const auto twoSizes = [&] (int half, int firstOffset, int secondOffset, bool lastSizes) __attribute__ ((always_inline))
    {
        for (int start = 0; start < fftSize; start += 4 * half)
            for (int j = 0; j < half; j += 4)
            {
                __m128 r0, i0, r1, i1, r2, i2, r3, i3, wr, wi;
                const int at = start + j;
                load (at, r0, i0);
                load (at + half, r1, i1);
                load (at + 2 * half, r2, i2);
                load (at + 3 * half, r3, i3);
                stageTwiddles (firstOffset, j, wr, wi);
                butterfly (r0, i0, r1, i1, wr, wi);
                butterfly (r2, i2, r3, i3, wr, wi);
                stageTwiddles (secondOffset, j, wr, wi);
                butterfly (r0, i0, r2, i2, wr, wi);
                stageTwiddles (secondOffset, j + half, wr, wi);
                butterfly (r1, i1, r3, i3, wr, wi);
                if (!lastSizes)
                {
                    store (at, r0, i0);
                    store (at + half, r1, i1);
                    store (at + 2 * half, r2, i2);
                    store (at + 3 * half, r3, i3);
                    continue;
                }
                // The spectrum's magnitudes straight from the last size's
                // butterflies: bins 0..255 and, of the second halves, bin 256 alone.
                _mm_storeu_ps (&magnitudes[(size_t)at], magnitudesOfFour (r0, i0));
                _mm_storeu_ps (&magnitudes[(size_t)(at + half)], magnitudesOfFour (r1, i1));
                if (at == 0)
                    magnitudes[(size_t)(fftSize / 2)] = magnitude (_mm_cvtss_f32 (r2), _mm_cvtss_f32 (i2));
            }
    };
    twoSizes (32, offset64, offset128, false);
    twoSizes (128, offset256, offset512, true);
}
} // namespace marlume::fx

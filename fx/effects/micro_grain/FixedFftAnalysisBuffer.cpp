#include "fx/effects/micro_grain/FixedFftAnalysisBuffer.h"

#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <xmmintrin.h>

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

void FixedFftAnalysisBuffer::magnitudesOf (const float* re, const float* im, float* out, int count) noexcept
{
    // Two bins per vector: the square root of the squares' sum in double,
    // rounded to float, which is what the library's float hypot computes
    // for finite parts (a non-finite part gives 0 either way).
    int k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const auto r = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (re + k))));
        const auto i = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (im + k))));
        const auto h = _mm_cvtpd_ps (_mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (r, r), _mm_mul_pd (i, i))));
        const auto m = _mm_div_ps (h, _mm_set1_ps (256.0f));
        const auto finite = _mm_cmplt_ps (_mm_and_ps (m, _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF))), _mm_set1_ps (INFINITY));
        _mm_store_sd (reinterpret_cast<double*> (out + k), _mm_castps_pd (_mm_and_ps (m, finite)));
    }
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

    clear();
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

    samplesSinceFrame = 0;
    lastFrameSample = sampleIndex;
    if (nonZeroSamples > 0)
        analyseFrame();
    else
        magnitudes.fill (0.0f);
    ++frameCount;
    return true;
}

void FixedFftAnalysisBuffer::analyseFrame() noexcept
{
    // Windowed ring, oldest sample first, loaded in bit-reversed order.
    for (int n = 0; n < fftSize; ++n)
    {
        const auto target = bitReversed[(size_t)n];
        real[target] = ring[(size_t)((writeIndex + (std::uint64_t)n) % fftSize)] * window[(size_t)n];
        imaginary[target] = 0.0f;
    }

    // Iterative radix-2 decimation in time. The butterflies of one stage are
    // independent: the first two stages run four groups of four at a time
    // (transposed so that each lane holds one group), and from size 8 on
    // four neighbours run as the lanes of one vector; either way lane for
    // lane the scalar butterfly
    //   t = w b; b = a - t; a = a + t
    // with w = cos - i sin of the stage's twiddle.
    const auto butterfly = [] (__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 wr, __m128 wi)
    {
        const auto tr = _mm_sub_ps (_mm_mul_ps (wr, br), _mm_mul_ps (wi, bi));
        const auto ti = _mm_add_ps (_mm_mul_ps (wr, bi), _mm_mul_ps (wi, br));
        br = _mm_sub_ps (ar, tr);
        bi = _mm_sub_ps (ai, ti);
        ar = _mm_add_ps (ar, tr);
        ai = _mm_add_ps (ai, ti);
    };

    {
        const auto w0r = _mm_set1_ps (twiddleCos[0]), w0i = _mm_set1_ps (twiddleMinusSin[0]);
        const auto w1r = _mm_set1_ps (twiddleCos[(size_t)(fftSize / 4)]), w1i = _mm_set1_ps (twiddleMinusSin[(size_t)(fftSize / 4)]);
        for (int start = 0; start < fftSize; start += 16)
        {
            auto r0 = _mm_load_ps (&real[(size_t)start]), r1 = _mm_load_ps (&real[(size_t)start + 4]);
            auto r2 = _mm_load_ps (&real[(size_t)start + 8]), r3 = _mm_load_ps (&real[(size_t)start + 12]);
            auto i0 = _mm_load_ps (&imaginary[(size_t)start]), i1 = _mm_load_ps (&imaginary[(size_t)start + 4]);
            auto i2 = _mm_load_ps (&imaginary[(size_t)start + 8]), i3 = _mm_load_ps (&imaginary[(size_t)start + 12]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3); // rn: element n of four groups
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            butterfly (r0, i0, r1, i1, w0r, w0i); // size 2
            butterfly (r2, i2, r3, i3, w0r, w0i);
            butterfly (r0, i0, r2, i2, w0r, w0i); // size 4
            butterfly (r1, i1, r3, i3, w1r, w1i);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            _mm_store_ps (&real[(size_t)start], r0);
            _mm_store_ps (&real[(size_t)start + 4], r1);
            _mm_store_ps (&real[(size_t)start + 8], r2);
            _mm_store_ps (&real[(size_t)start + 12], r3);
            _mm_store_ps (&imaginary[(size_t)start], i0);
            _mm_store_ps (&imaginary[(size_t)start + 4], i1);
            _mm_store_ps (&imaginary[(size_t)start + 8], i2);
            _mm_store_ps (&imaginary[(size_t)start + 12], i3);
        }
    }

    for (int size = 8, offset = 0; size <= fftSize; offset += size / 2, size *= 2)
    {
        const int half = size / 2;
        for (int start = 0; start < fftSize; start += size)
        {
            for (int j = 0; j < half; j += 4)
            {
                const auto wr = _mm_load_ps (&stageTwiddleCos[(size_t)(offset + j)]);
                const auto wi = _mm_load_ps (&stageTwiddleMinusSin[(size_t)(offset + j)]);
                const auto top = (size_t)(start + j);
                const auto bottom = top + (size_t)half;
                auto br = _mm_load_ps (&real[bottom]), bi = _mm_load_ps (&imaginary[bottom]);
                auto ar = _mm_load_ps (&real[top]), ai = _mm_load_ps (&imaginary[top]);
                butterfly (ar, ai, br, bi, wr, wi);
                _mm_store_ps (&real[bottom], br);
                _mm_store_ps (&imaginary[bottom], bi);
                _mm_store_ps (&real[top], ar);
                _mm_store_ps (&imaginary[top], ai);
            }
        }
    }

    magnitudesOf (real.data(), imaginary.data(), magnitudes.data(), binCount);
}
} // namespace marlume::fx

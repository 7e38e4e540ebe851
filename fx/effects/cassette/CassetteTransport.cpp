#include "fx/effects/cassette/CassetteTransport.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>

namespace marlume::fx
{
void CassetteTransport::prepare (const CassetteProfile& newProfile, double sampleRate)
{
    profile = newProfile;
    samplesPerMs = sampleRate > 0.0 ? static_cast<float> (sampleRate / 1000.0) : 48.0f;

    const auto n = static_cast<std::size_t> (std::max (0.0f, samplesPerMs * profile.delayBufferMs));
    const auto length = n + 8;

    for (int c = 0; c < 2; ++c)
    {
        storage[c].assign (length, 0.0f);
        lines[c].attach (storage[c].data(), length, static_cast<double> (length));
    }

    baseDelaySamples = static_cast<double> (profile.baseDelayMs * samplesPerMs);
    restart();
}

void CassetteTransport::reset() noexcept
{
    restart();
}

void CassetteTransport::restart() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        lines[c].clear(); // write index 0, the whole ring counted as written (silence)
        currentDelay[c] = targetDelay[c] = baseDelaySamples;
        delayStep[c] = 0.0;
    }
    firstTick = true;
}

void CassetteTransport::setTransportTargets (float wowMs, float flutterMs, float driftCommonMs, float driftLeftMs, float driftRightMs, int ticks) noexcept
{
    const auto base = wowMs + profile.baseDelayMs + flutterMs + driftCommonMs;
    const auto length = static_cast<double> (storage[0].size());
    const auto limit = length > 8.0 ? length - 6.0 : 1.0;
    const double offsets[2]{driftLeftMs, driftRightMs};

    for (int c = 0; c < 2; ++c)
    {
        const auto d = static_cast<double> ((base + static_cast<float> (offsets[c])) * samplesPerMs);
        const auto target = d < 1.0 || !std::isfinite (d) ? 1.0 : std::min (limit, d);

        if (firstTick)
        {
            currentDelay[c] = target;
            delayStep[c] = 0.0;
        }
        else
        {
            delayStep[c] = (target - currentDelay[c]) / static_cast<double> (std::max (1, ticks));
        }
        targetDelay[c] = target;
    }
    firstTick = false;
}
void CassetteTransport::processBlock (float* left, float* right, int n) noexcept
{
    const auto full = lines[0].readsFilled() && lines[1].readsFilled();
    for (int start = 0; start < n; start += runLength)
    {
        const auto count = std::min (runLength, n - start);
        if (!full || !processRunInStages (left + start, right + start, count))
            processRunInTurn (left + start, right + start, count);
    }
}

void CassetteTransport::processRunInTurn (float* left, float* right, int n) noexcept
{
    auto delayLeft = currentDelay[0], delayRight = currentDelay[1];
    const auto stepLeft = delayStep[0], stepRight = delayStep[1];
    if (lines[0].readsFilled() && lines[1].readsFilled())
    {
        for (int i = 0; i < n; ++i)
        {
            delayLeft += stepLeft;
            delayRight += stepRight;
            alignas (16) float reads[4];
            _mm_store_ps (reads, FractionalDelayLine::readFilledPair (lines[0], delayLeft, lines[1], delayRight));
            lines[0].write (left[i]);
            lines[1].write (right[i]);
            left[i] = reads[0];
            right[i] = reads[1];
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            delayLeft += stepLeft;
            delayRight += stepRight;
            const auto outLeft = lines[0].readFilled (delayLeft);
            const auto outRight = lines[1].readFilled (delayRight);
            lines[0].write (left[i]);
            lines[1].write (right[i]);
            left[i] = outLeft;
            right[i] = outRight;
        }
    }
    currentDelay[0] = delayLeft;
    currentDelay[1] = delayRight;
}

bool CassetteTransport::processRunInStages (float* left, float* right, int n) noexcept
{
    // The delays as the steps reach them, and readFilled's positions: sample
    // i reads from writePosition + i - delay before it writes.
    alignas (16) double delays[2][runLength];
    auto delayLeft = currentDelay[0], delayRight = currentDelay[1];
    for (int i = 0; i < n; ++i)
    {
        delayLeft += delayStep[0];
        delayRight += delayStep[1];
        delays[0][i] = delayLeft;
        delays[1][i] = delayRight;
    }

    alignas (16) int indices[2][runLength];
    alignas (16) double fractions[2][runLength];
    for (int c = 0; c < 2; ++c)
    {
        const auto size = static_cast<std::int64_t> (lines[c].size);
        if (size > ((std::int64_t)1 << 30))
            return false;
        const auto sizeLanes = _mm_set1_pd (static_cast<double> (size)), zero = _mm_setzero_pd();
        const auto shortest = _mm_set1_pd (static_cast<double> (n + 2));
        auto fits = _mm_castsi128_pd (_mm_set1_epi32 (-1));
        auto head = static_cast<std::int64_t> (lines[c].writePosition);
        for (int i = 0; i < n; i += 2)
        {
            // Two samples at a time (a last odd one repeats its delay one sample on).
            const auto delay = _mm_setr_pd (delays[c][i], delays[c][i + 1 < n ? i + 1 : i]);
            double heads[2];
            for (auto& h : heads)
            {
                h = static_cast<double> (head);
                if (++head >= size)
                    head = 0;
            }
            auto position = _mm_sub_pd (_mm_loadu_pd (heads), delay);
            position = _mm_add_pd (position, _mm_and_pd (_mm_cmplt_pd (position, zero), sizeLanes));
            fits = _mm_and_pd (fits, _mm_and_pd (_mm_cmpgt_pd (delay, shortest), _mm_and_pd (_mm_cmpge_pd (position, zero), _mm_cmplt_pd (position, sizeLanes))));
            const auto whole = _mm_cvttpd_epi32 (_mm_and_pd (fits, position));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (indices[c] + i), whole);
            _mm_store_pd (fractions[c] + i, _mm_sub_pd (position, _mm_cvtepi32_pd (whole)));
        }
        if (_mm_movemask_pd (fits) != 3)
            return false;
    }

    // The reads (readFilled's taps and Lagrange sum), then the writes.
    const auto tapsOf = [] (const FractionalDelayLine& line, int index, double fraction)
    {
        const auto* data = line.data;
        const auto size = static_cast<int> (line.size);
        FractionalDelayLine::FilledTaps t;
        t.xm1 = data[index == 0 ? size - 1 : index - 1];
        t.x0 = data[index];
        t.x1 = data[index + 1 >= size ? index + 1 - size : index + 1];
        t.x2 = data[index + 2 >= size ? index + 2 - size : index + 2];
        t.f = fraction;
        return t;
    };
    alignas (16) float reads[runLength][4];
    for (int i = 0; i < n; ++i)
        _mm_store_ps (reads[i], FractionalDelayLine::lagrangePair (tapsOf (lines[0], indices[0][i], fractions[0][i]),
                                                                   tapsOf (lines[1], indices[1][i], fractions[1][i])));
    for (int i = 0; i < n; ++i)
    {
        lines[0].write (left[i]);
        lines[1].write (right[i]);
        left[i] = reads[i][0];
        right[i] = reads[i][1];
    }
    currentDelay[0] = delayLeft;
    currentDelay[1] = delayRight;
    return true;
}
} // namespace marlume::fx

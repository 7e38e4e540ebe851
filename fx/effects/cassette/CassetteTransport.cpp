/*
 * Delays two channels through separate rings whose read distance glides in a straight line between
 * control ticks. Each tick turns millisecond deviations into a clamped target and a per-sample
 * step, which the block code then adds before every read. Blocks are cut into short runs, read in
 * stages where the delays allow it and sample by sample otherwise. Both routes carry the delay
 * reached back into the shared state, so runs of either kind can follow each other.
 */
#include "fx/effects/cassette/CassetteTransport.h"

#include "fx/effects/shared/FilledLinePairRun.h"

#include <emmintrin.h>

#include <algorithm>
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
        // The line works on this storage through a raw pointer, so a vector that is resized must
        // be attached again.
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
    // Makes the next tick jump to its target, since a ramp from the base delay would bend the
    // pitch at the start.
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
        // The delay is bounded here, once per tick, because the sample loops step it without a
        // check. NaN and infinity fail isfinite and become 1.
        const auto target = d < 1.0 || !std::isfinite (d) ? 1.0 : std::min (limit, d);

        if (firstTick)
        {
            currentDelay[c] = target;
            delayStep[c] = 0.0;
        }
        else
        {
            // The ramp starts from the delay actually reached, so rounding left by the last tick
            // is absorbed: 864 to 872 over 16 samples steps by 0.5. Nothing stops the ramp at its
            // target, so the next targets must be set after that many samples.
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
        // A refused staged run has changed nothing, so the same samples can be run in turn from
        // the same state. A block of 150 splits into 64, 64 and 22.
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
            // The inputs go into the lines before the outputs replace them in the same buffers.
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
    static_assert (runLength <= FilledLinePairRun::maximumLength);
    // The delays as the steps reach them, and readFilled's positions: sample
    // i reads from writePosition + i - delay before it writes.
    alignas (16) double delays[2][runLength + 2];
    // Adds the step repeatedly, as the sample-by-sample route does, so both accumulate the same
    // rounding. The locals leave the members untouched if the run is refused.
    auto delayLeft = currentDelay[0], delayRight = currentDelay[1];
    for (int i = 0; i < n; ++i)
    {
        delayLeft += delayStep[0];
        delayRight += delayStep[1];
        delays[0][i] = delayLeft;
        delays[1][i] = delayRight;
    }

    // Every read more than the run's length back (delay at least n + 2: its
    // nearest tap n back) reads nothing the run writes.
    FilledLinePairRun reads;
    // A full run of 64 needs delays of at least 66 samples; an 18 ms delay at 48 kHz is 864 and
    // clears that easily.
    if (!reads.locate (lines[0], delays[0], lines[1], delays[1], n, 0, n + 2.0, 0))
        return false;
    alignas (16) float outputs[runLength][4];
    for (int i = 0; i < n; ++i)
        _mm_store_ps (outputs[i], reads.read (i));
    // Both writes must come before the loop below, which overwrites the inputs held in left and
    // right.
    FilledLinePairRun::writeRun (lines[0], left, n);
    FilledLinePairRun::writeRun (lines[1], right, n);
    for (int i = 0; i < n; ++i)
    {
        left[i] = outputs[i][0];
        right[i] = outputs[i][1];
    }
    currentDelay[0] = delayLeft;
    currentDelay[1] = delayRight;
    return true;
}
} // namespace marlume::fx

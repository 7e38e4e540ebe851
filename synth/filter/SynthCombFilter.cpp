#include "synth/filter/SynthCombFilter.h"

#include "synth/filter/CombFormantRate.h"
#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

#include <juce_core/juce_core.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
constexpr double lowestCombFrequency = 8.0;
constexpr float loopLimit = 4.0f;
constexpr float outputLimit = 3.0f;
constexpr float tiny = 1.0e-25f;
constexpr float saturatorDrive = 1.55f;

/** Pole of the DC blocker: a corner near 5 Hz. */
double dcBlockerPole (FilterMathCache* cache, double rate) noexcept
{
    return filterExponential (cache, -10.0 * pi / rate);
}

/** Loop delay in samples for a comb frequency: one period, less the DC
    blocker's phase lead at that frequency. */
double loopDelay (double frequency, double rate, double pole) noexcept
{
    const auto w = twoPi * frequency / rate;
    const auto phase = std::atan2 (std::sin (w), 1.0 - std::cos (w)) - std::atan2 (pole * std::sin (w), 1.0 - pole * std::cos (w));
    return rate / frequency + phase / w;
}

} // namespace

SynthCombFilter::SynthCombFilter (const SynthCombFilter& other)
{
    *this = other;
}

SynthCombFilter& SynthCombFilter::operator= (const SynthCombFilter& other)
{
    if (this == &other)
        return *this;

    if (bufferSize != other.bufferSize)
    {
        buffer = other.bufferSize > 0 ? std::make_unique_for_overwrite<float[]> (other.bufferSize) : nullptr;
        bufferSize = other.bufferSize;
    }
    if (bufferSize > 0)
        std::memcpy (buffer.get(), other.buffer.get(), bufferSize * sizeof (float));
    leftLine = other.leftLine;
    rightLine = other.rightLine;
    dcInput = other.dcInput;
    dcOutput = other.dcOutput;
    cutoffHz = other.cutoffHz;
    resonance = other.resonance;
    feedback = other.feedback;
    primerState = other.primerState;
    primerCountdown = other.primerCountdown;
    sampleRate = other.sampleRate;
    dcCoefficient = other.dcCoefficient;
    maximumDelaySamples = other.maximumDelaySamples;
    channelCapacity = other.channelCapacity;
    recoveryCount = other.recoveryCount;
    prepared = other.prepared;
    avxLanes = other.avxLanes;
    mathCache = other.mathCache;

    // The lines must point into this comb's own buffer.
    for (auto* line : {&leftLine, &rightLine})
    {
        if (line->data != nullptr)
            line->data = buffer.get() + (line == &leftLine ? 0 : channelCapacity);
    }
    return *this;
}

void SynthCombFilter::prepare (double newSampleRate)
{
    sampleRate = combFormantSampleRate (newSampleRate);
    dcCoefficient = dcBlockerPole (mathCache, sampleRate);
    maximumDelaySamples = loopDelay (lowestCombFrequency, sampleRate, dcCoefficient);

    const auto n = static_cast<std::size_t> (std::ceil (maximumDelaySamples));
    channelCapacity = n + 8;
    const auto size = 2 * n + 16;

    // Fresh storage, not zeroed: a line reads only samples it wrote since it
    // was attached or cleared.
    if (size != bufferSize)
    {
        buffer = std::make_unique_for_overwrite<float[]> (size);
        bufferSize = size;
    }

    attachLines();
    prepared = true;
    avxLanes = juce::SystemStats::hasAVX();
    reset();
}

void SynthCombFilter::attachLines() noexcept
{
    leftLine.attach (buffer.get(), channelCapacity, maximumDelaySamples);
    applyChannelParameters (0);
    rightLine.attach (buffer.get() + channelCapacity, channelCapacity, maximumDelaySamples);
    applyChannelParameters (1);
}

void SynthCombFilter::reset() noexcept
{
    for (auto* line : {&leftLine, &rightLine})
    {
        line->writePosition = 0;
        line->validCount = 0;
        line->nonFiniteSeen = false;
    }
    dcInput.fill (0.0f);
    dcOutput.fill (0.0f);
    recoveryCount = 0;
    primerState = primerSeeds;
    armPrimer (0);
    armPrimer (1);
}

void SynthCombFilter::armPrimer (std::size_t c) noexcept
{
    primerCountdown[c] = feedback[c] > 1.0f
                             ? static_cast<std::int32_t> (std::max (8.0, std::ceil (lineFor (c).delaySamples)))
                             : 0;
}

void SynthCombFilter::setChannelParameters (int channel, float newCutoffHz, float newResonance) noexcept
{
    const auto c = channelIndex (channel);
    const auto cutoff = std::isfinite (newCutoffHz) ? std::clamp (newCutoffHz, 8.0f, 10000.0f) : 440.0f;
    const auto r = std::isfinite (newResonance) ? std::clamp (newResonance, 0.0f, 1.0f) : 0.0f;

    if (cutoff == cutoffHz[c] && r == resonance[c])
        return;

    const auto feedbackBefore = feedback[c];
    cutoffHz[c] = cutoff;
    resonance[c] = r;
    applyChannelParameters (c);

    if (feedbackBefore <= 1.0f && feedback[c] > 1.0f)
    {
        primerState[c] = primerSeeds[c];
        armPrimer (c);
    }
    else if (feedback[c] <= 1.0f)
    {
        primerCountdown[c] = 0;
    }
}

void SynthCombFilter::applyChannelParameters (unsigned long channel) noexcept
{
    const auto c = static_cast<std::size_t> (channel == 0 ? 0 : 1);

    auto r = resonance[c];
    if (!std::isfinite (r) || r < 0.0f)
        r = 0.0f;
    r = std::min (r, 1.0f);

    // 1 at r ≈ 0.9285, bent softly towards 1.055 at r = 1.
    auto fb = 1.16f * (r * r);
    if (fb > 1.0f)
        fb = 1.0f + (std::tanh ((fb - 1.0f) / 0.045f) * 0.055f) / std::tanh (3.5555546f);
    feedback[c] = fb;

    const auto rate = combFormantSampleRate (sampleRate);
    const auto pole = dcBlockerPole (mathCache, rate);
    const auto highest = std::min (static_cast<float> (rate / 3.0), 10000.0f);
    const auto frequency = std::clamp (std::isfinite (cutoffHz[c]) ? cutoffHz[c] : 440.0f, 8.0f, highest);

    auto& line = lineFor (c);
    if (line.isAttached())
        line.delaySamples = line.clampDelay (loopDelay (frequency, rate, pole));
}

float SynthCombFilter::readLoop (std::size_t c) noexcept
{
    auto& line = lineFor (c);
    if (!line.isAttached())
        return 0.0f;
    // delaySamples is stored clamped (applyChannelParameters, attach), and
    // the line is written only with flushed, finite samples (finishSample): a
    // full line reads without the per-tap tests. A sample spoilt in memory
    // still reads non-finite, and finishSample recovers the channel.
    return line.readFilled (line.delaySamples);
}

float SynthCombFilter::primerSample (std::size_t c) noexcept
{
    if (primerCountdown[c] <= 0)
        return 0.0f;

    primerState[c] = xorshift (primerState[c]);
    --primerCountdown[c];
    const auto uniform = static_cast<float> (primerState[c] & 0xFFFFFFu) * 1.1920930376163597e-07f - 1.0f;
    return uniform * 0.012f * laneClamp ((feedback[c] - 1.0f) / 0.055f, 0.0f, 1.0f);
}

float SynthCombFilter::finishSample (std::size_t c, float y, float written, float read) noexcept
{
    auto& line = lineFor (c);
    line.write (written);

    if (!line.nonFiniteSeen && isFinite (read)) [[likely]]
        return flush (y, outputLimit, tiny);

    return recoverChannel (c);
}

float SynthCombFilter::recoverChannel (std::size_t c) noexcept
{
    auto& line = lineFor (c);
    ++recoveryCount;
    line.clear();
    dcInput[c] = 0.0f;
    dcOutput[c] = 0.0f;
    primerState[c] = primerSeeds[c];
    armPrimer (c);
    return 0.0f;
}

float SynthCombFilter::processSample (int channel, float input) noexcept
{
    if (!prepared)
        return 0.0f;

    const auto c = channelIndex (channel);
    const auto e = readLoop (c);

    const auto y = flush ((dcOutput[c] + e - dcInput[c]) * static_cast<float> (dcCoefficient), loopLimit, tiny);
    dcInput[c] = e;
    dcOutput[c] = y;

    const auto p = primerSample (c);
    const auto x = isFinite (input) ? laneClamp (input, -3.0f, 3.0f) : 0.0f;
    const auto v = p + (saturatorTanh (saturatorDrive * y) / saturatorDrive * feedback[c] + x);

    return finishSample (c, y, flush (v, loopLimit, tiny), e);
}

FilterStereoSample SynthCombFilter::processStereo (float left, float right) noexcept
{
    using namespace filterlanes;
    using fx::FractionalDelayLine;

    if (!prepared)
        return {};

    // processSample's steps with the left channel in lane 0 and the right in
    // lane 1 (the same operations in the same order).
    const auto e = leftLine.readsFilled() && rightLine.readsFilled()
                       ? FractionalDelayLine::readFilledPair (leftLine, leftLine.delaySamples, rightLine, rightLine.delaySamples)
                       : _mm_setr_ps (readLoop (0), readLoop (1), 0.0f, 0.0f);
    const auto pole = splat (static_cast<float> (dcCoefficient));
    const auto y = flush (_mm_mul_ps (_mm_sub_ps (_mm_add_ps (loadPair (dcOutput), e), loadPair (dcInput)), pole), loopLimit, tiny);

    const auto read = store (e);
    storePair (e, dcInput);
    storePair (y, dcOutput);

    // The primers run only for a loop period after they are armed.
    const auto primer = primerCountdown[0] > 0 || primerCountdown[1] > 0 ? _mm_setr_ps (primerSample (0), primerSample (1), 0.0f, 0.0f)
                                                                          : _mm_setzero_ps();
    const auto raw = _mm_setr_ps (left, right, 0.0f, 0.0f);
    const auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -3.0f, 3.0f));
    const auto saturated = saturatorTanh (_mm_mul_ps (splat (saturatorDrive), y));
    // Written a channel at a time by the parameter updates: read likewise.
    const auto fb = _mm_setr_ps (feedback[0], feedback[1], 0.0f, 0.0f);
    const auto loop = _mm_add_ps (_mm_mul_ps (_mm_div_ps (saturated, splat (saturatorDrive)), fb), x);
    const auto written = store (flush (_mm_add_ps (primer, loop), loopLimit, tiny));

    // finishSample of both channels, the output flush in lanes.
    leftLine.write (written[0]);
    rightLine.write (written[1]);
    std::array<float, 2> out;
    storePair (flush (y, outputLimit, tiny), out);
    if (leftLine.nonFiniteSeen || !isFinite (read[0])) [[unlikely]]
        out[0] = recoverChannel (0);
    if (rightLine.nonFiniteSeen || !isFinite (read[1])) [[unlikely]]
        out[1] = recoverChannel (1);
    return {out[0], out[1]};
}

void SynthCombFilter::processBatch (const std::array<SynthCombFilter*, 4>& combs,
                                    const std::array<float, 4>& inputs,
                                    std::array<float, 4>& outputs,
                                    int channel) noexcept
{
    using namespace filterlanes;

    if (!(combs[0]->prepared && combs[1]->prepared && combs[2]->prepared && combs[3]->prepared))
    {
        for (std::size_t i = 0; i < 4; ++i)
            outputs[i] = combs[i]->processSample (channel, inputs[i]);
        return;
    }

    const auto c = channelIndex (channel);

    std::array<float, 4> read;
    for (std::size_t i = 0; i < 4; ++i)
        read[i] = combs[i]->readLoop (c);

    const auto e = load (read);
    const auto dcOut = gather ([&] (int i)
                               { return combs[(std::size_t)i]->dcOutput[c]; });
    const auto dcIn = gather ([&] (int i)
                              { return combs[(std::size_t)i]->dcInput[c]; });
    const auto pole = gather ([&] (int i)
                              { return static_cast<float> (combs[(std::size_t)i]->dcCoefficient); });
    const auto y = store (flush (_mm_mul_ps (_mm_sub_ps (_mm_add_ps (dcOut, e), dcIn), pole), loopLimit, tiny));

    std::array<float, 4> primer;
    for (std::size_t i = 0; i < 4; ++i)
    {
        combs[i]->dcInput[c] = read[i];
        combs[i]->dcOutput[c] = y[i];
        primer[i] = combs[i]->primerSample (c);
    }
    const auto saturated = saturatorTanh (_mm_mul_ps (splat (saturatorDrive), load (y)));

    const auto fb = gather ([&] (int i)
                            { return combs[(std::size_t)i]->feedback[c]; });
    const auto raw = load (inputs);
    const auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -3.0f, 3.0f));
    const auto loop = _mm_add_ps (_mm_mul_ps (_mm_div_ps (saturated, splat (saturatorDrive)), fb), x);
    const auto written = store (flush (_mm_add_ps (load (primer), loop), loopLimit, tiny));

    for (std::size_t i = 0; i < 4; ++i)
        outputs[i] = combs[i]->finishSample (c, y[i], written[i], read[i]);
}

bool SynthCombFilter::settledInLanes (const std::array<SynthCombFilter*, 4>& combs, std::size_t c, bool filling) noexcept
{
    for (const auto* comb : combs)
    {
        if (!comb->prepared || comb->primerCountdown[c] > 0)
            return false;
        const auto& line = c == 0 ? comb->leftLine : comb->rightLine;
        if (!(line.readsFilled() || (filling && line.readsFirstFill())) || line.nonFiniteSeen || line.size >= ((std::uint64_t)1 << 31))
            return false;
    }
    return true;
}

namespace
{
/** A settled group's run of one channel (runSettledLanes): the loop state
    in registers, one step a sample after the reads. */
struct SettledLanes
{
    std::array<fx::FractionalDelayLine*, 4> lines;
    std::array<double, 4> delays;
    __m128 pole, fb, dcIn, dcOut;
};

/** The part of a settled sample after its reads e, for the run's lanes:
    processBatch's steps from the DC blocker on. Returns the lanes whose
    read came back non-finite (bit i for lane i), for the caller to recover. */
[[gnu::always_inline]] inline int stepSettledLanes (SettledLanes& run, __m128 e, bool cold, float* at, float drive, float loopLimit,
                                                    float outputLimit, float tiny) noexcept
{
    using namespace filterlanes;
    const auto y = flush (_mm_mul_ps (_mm_sub_ps (_mm_add_ps (run.dcOut, e), run.dcIn), run.pole), loopLimit, tiny);
    run.dcIn = e;
    run.dcOut = y;

    // The silent primers add nothing: adding their 0 changes no bit the
    // flush keeps (it turns only a -0 into +0, which the flush gives for either).
    const auto driveLanes = splat (drive);
    const auto saturated = saturatorTanh (_mm_mul_ps (driveLanes, y));
    const auto raw = _mm_loadu_ps (at);
    const auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -3.0f, 3.0f));
    const auto written = store (flush (_mm_add_ps (_mm_mul_ps (_mm_div_ps (saturated, driveLanes), run.fb), x), loopLimit, tiny));
    // Flushed, so finite: what write() would store.
    for (std::size_t i = 0; i < 4; ++i)
        run.lines[i]->writeUnchecked (written[i]);
    _mm_storeu_ps (at, flush (y, outputLimit, tiny));

    // finishSample's test. Only a cold read can have marked a line.
    auto bad = maskBits (finiteMask (e)) ^ 0xF;
    if (cold)
        for (std::size_t i = 0; i < 4; ++i)
            bad |= run.lines[i]->nonFiniteSeen ? 1 << i : 0;
    return bad;
}

/** The reads of a sample whose taps some lane cannot find on its line:
    readFilled lane by lane. */
[[gnu::noinline]] __m128 readSettledLanesCold (const SettledLanes& run) noexcept
{
    return _mm_setr_ps (run.lines[0]->readFilled (run.delays[0]), run.lines[1]->readFilled (run.delays[1]),
                        run.lines[2]->readFilled (run.delays[2]), run.lines[3]->readFilled (run.delays[3]));
}

/** What a settled run's AVX reads take from its four lines once: the rings'
    sizes (as doubles and, less two, as the end of the interior indices)
    and their samples. A run writes the lines but never resizes or moves
    them, so only the write positions are read again per sample. */
struct SettledLineShape
{
    __m256d sizes;
    __m128i interiorEnd; // size - 2: the first index whose taps wrap past the ring's end
    const float* data[4];
};

__attribute__ ((target ("avx"), always_inline)) inline SettledLineShape settledLineShapeOf (const SettledLanes& run) noexcept
{
    // Sizes below 2^31 (settledInLanes): each fits an int32 and a double exactly.
    const auto& l = run.lines;
    SettledLineShape shape;
    shape.sizes = _mm256_setr_pd ((double)(std::int64_t)l[0]->size, (double)(std::int64_t)l[1]->size, (double)(std::int64_t)l[2]->size,
                                  (double)(std::int64_t)l[3]->size);
    shape.interiorEnd = _mm_setr_epi32 ((std::int32_t)l[0]->size - 2, (std::int32_t)l[1]->size - 2, (std::int32_t)l[2]->size - 2,
                                        (std::int32_t)l[3]->size - 2);
    for (std::size_t i = 0; i < 4; ++i)
        shape.data[i] = l[i]->data;
    return shape;
}

/** Whether every line of the run is written all the way round. */
inline bool linesFull (const SettledLanes& run) noexcept
{
    const auto& l = run.lines;
    return l[0]->validCount == l[0]->size && l[1]->validCount == l[1]->size && l[2]->validCount == l[2]->size
           && l[3]->validCount == l[3]->size;
}

/** readFilled of the four lanes with AVX: the positions, fractions and the
    Lagrange sum four doubles to a register, the taps of lines read away
    from the ring's ends loaded four to a register and transposed; every
    operation readFilled's own, so every lane its bits. False where a
    position falls outside its ring (readFilled then reads it cold).

    Filling: lines may also be filling for the first time, and readFilled
    then reads them as readFirstFill does: a tap at or past the write
    position (never written) as 0, and the sixths of the outer weights
    divided by 6 rather than multiplied by a sixth. */
template <bool Filling>
__attribute__ ((target ("avx"), always_inline)) inline bool readSettledLanesAvx (const SettledLanes& run, const SettledLineShape& shape,
                                                                                 __m256d delays, __m128& e) noexcept
{
    const auto& l = run.lines;
    const auto n = shape.sizes;
    const auto written = _mm256_setr_pd ((double)(std::int64_t)l[0]->writePosition, (double)(std::int64_t)l[1]->writePosition,
                                         (double)(std::int64_t)l[2]->writePosition, (double)(std::int64_t)l[3]->writePosition);
    auto position = _mm256_sub_pd (written, delays);
    // Adding 0 where the position is not negative keeps it (it is never -0:
    // a difference of equal values rounds to +0).
    position = _mm256_add_pd (position, _mm256_and_pd (_mm256_cmp_pd (position, _mm256_setzero_pd(), _CMP_LT_OQ), n));
    const auto inside = _mm256_and_pd (_mm256_cmp_pd (position, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (position, n, _CMP_LT_OQ));
    if (_mm256_movemask_pd (inside) != 0xF)
        return false;

    // Positions below the ring's size, which is below 2^31: the truncation
    // is the scalar one.
    const auto whole = _mm256_cvttpd_epi32 (position);
    const auto f = _mm256_sub_pd (position, _mm256_cvtepi32_pd (whole));
    alignas (16) std::int32_t index[4];
    _mm_store_si128 ((__m128i*)index, whole);

    // Lines written all the way round (every tap written), and the write
    // positions, which sizes below 2^31 keep in int32.
    __m128i full = _mm_set1_epi32 (-1), writes = _mm_setzero_si128();
    if constexpr (Filling)
    {
        full = _mm_cmpeq_epi32 (_mm_setr_epi32 ((std::int32_t)l[0]->validCount, (std::int32_t)l[1]->validCount,
                                                (std::int32_t)l[2]->validCount, (std::int32_t)l[3]->validCount),
                                _mm_add_epi32 (shape.interiorEnd, _mm_set1_epi32 (2)));
        writes = _mm_setr_epi32 ((std::int32_t)l[0]->writePosition, (std::int32_t)l[1]->writePosition, (std::int32_t)l[2]->writePosition,
                                 (std::int32_t)l[3]->writePosition);
    }

    // Interior: 1 <= index < size - 2 in every lane, so no tap wraps.
    __m128 t0, t1, t2, t3;
    const auto interior = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()), _mm_cmpgt_epi32 (shape.interiorEnd, whole));
    if (_mm_movemask_ps (_mm_castsi128_ps (interior)) == 0xF)
    {
        fx::FractionalDelayLine::loadInteriorTapsFour (shape.data, index, t0, t1, t2, t3);
        if constexpr (Filling)
        {
            // Tap index + offset, written where it lies before the write position.
            const auto written = [&] (int offset)
            { return _mm_castsi128_ps (_mm_or_si128 (full, _mm_cmpgt_epi32 (writes, _mm_add_epi32 (whole, _mm_set1_epi32 (offset))))); };
            t0 = _mm_and_ps (t0, written (-1));
            t1 = _mm_and_ps (t1, written (0));
            t2 = _mm_and_ps (t2, written (1));
            t3 = _mm_and_ps (t3, written (2));
        }
    }
    else
    {
        alignas (16) float x[4][4];
        alignas (16) std::int32_t fullLane[4];
        _mm_store_si128 ((__m128i*)fullLane, full);
        for (std::size_t i = 0; i < 4; ++i)
        {
            const auto size = (std::int64_t)l[i]->size;
            const std::int64_t k = index[i];
            const auto* data = l[i]->data;
            const auto tap = [&] (std::int64_t at) { return !Filling || fullLane[i] != 0 || at < (std::int64_t)l[i]->writePosition ? data[at] : 0.0f; };
            x[0][i] = tap (k == 0 ? size - 1 : k - 1);
            x[1][i] = tap (k);
            x[2][i] = tap (k + 1 >= size ? k + 1 - size : k + 1);
            x[3][i] = tap (k + 2 >= size ? k + 2 - size : k + 2);
        }
        t0 = _mm_load_ps (x[0]);
        t1 = _mm_load_ps (x[1]);
        t2 = _mm_load_ps (x[2]);
        t3 = _mm_load_ps (x[3]);
    }

    const auto one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0);
    const auto sixth = _mm256_set1_pd (1.0 / 6.0), half = _mm256_set1_pd (0.5);
    const auto sixthOf = [&] (__m256d x) __attribute__ ((target ("avx")))
    {
        if constexpr (Filling)
        {
            // Full lines take the sixth, filling ones the division (lanes
            // widened to doubles: each int32 mask twice).
            const auto wide = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_castsi128_pd (_mm_unpacklo_epi32 (full, full))),
                                                    _mm_castsi128_pd (_mm_unpackhi_epi32 (full, full)), 1);
            return _mm256_blendv_pd (_mm256_div_pd (x, _mm256_set1_pd (6.0)), _mm256_mul_pd (x, sixth), wide);
        }
        else
            return _mm256_mul_pd (x, sixth);
    };
    const auto fp1 = _mm256_add_pd (f, one), fm1 = _mm256_sub_pd (f, one), fm2 = _mm256_sub_pd (f, two);
    const auto negative = _mm256_xor_pd (_mm256_cvtps_pd (t0), _mm256_set1_pd (-0.0));
    const auto w0 = sixthOf (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (negative, f), fm1), fm2));
    const auto w1 = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_cvtps_pd (t1), fp1), fm1), fm2), half);
    const auto w2 = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_cvtps_pd (t2), fp1), f), fm2), half);
    const auto w3 = sixthOf (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_cvtps_pd (t3), fp1), f), fm1));
    e = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_sub_pd (_mm256_add_pd (w0, w1), w2), w3));
    return true;
}

[[gnu::always_inline]] inline __m128 readSettledLanes (const SettledLanes& run, bool& cold) noexcept
{
    const auto& l = run.lines;
    std::array<fx::FractionalDelayLine::FilledTaps, 4> t;
    if (l[0]->findFilledTaps (run.delays[0], t[0]) && l[1]->findFilledTaps (run.delays[1], t[1])
        && l[2]->findFilledTaps (run.delays[2], t[2]) && l[3]->findFilledTaps (run.delays[3], t[3])) [[likely]]
        return _mm_movelh_ps (fx::FractionalDelayLine::lagrangePair (t[0], t[1]), fx::FractionalDelayLine::lagrangePair (t[2], t[3]));
    cold = true;
    return readSettledLanesCold (run);
}
} // namespace

void SynthCombFilter::finishSettledRun (const std::array<SynthCombFilter*, 4>& combs, std::size_t c, __m128 dcIn, __m128 dcOut, float* at,
                                        int bad) noexcept
{
    const auto in = filterlanes::store (dcIn), out = filterlanes::store (dcOut);
    for (std::size_t i = 0; i < 4; ++i)
    {
        combs[i]->dcInput[c] = in[i];
        combs[i]->dcOutput[c] = out[i];
    }
    for (std::size_t i = 0; i < 4; ++i)
        if ((bad & (1 << i)) != 0)
            at[i] = combs[i]->recoverChannel (c);
}

// The settled run, compiled once for baseline x86-64 and once for AVX; the
// reads differ only in how they are computed.
#define MARLUME_SETTLED_RUN(name, attributes, ...)                                                                                   \
    attributes int SynthCombFilter::name (const std::array<SynthCombFilter*, 4>& combs, std::size_t c, float* samples, int start, \
                                          int numSamples) noexcept                                                                \
    {                                                                                                                             \
        using namespace filterlanes;                                                                                              \
        SettledLanes run;                                                                                                         \
        for (std::size_t i = 0; i < 4; ++i)                                                                                       \
        {                                                                                                                         \
            run.lines[i] = &combs[i]->lineFor (c);                                                                                \
            run.delays[i] = run.lines[i]->delaySamples;                                                                           \
        }                                                                                                                         \
        run.pole = gather ([&] (int i) { return static_cast<float> (combs[(std::size_t)i]->dcCoefficient); });                   \
        run.fb = gather ([&] (int i) { return combs[(std::size_t)i]->feedback[c]; });                                            \
        run.dcIn = gather ([&] (int i) { return combs[(std::size_t)i]->dcInput[c]; });                                           \
        run.dcOut = gather ([&] (int i) { return combs[(std::size_t)i]->dcOutput[c]; });                                         \
        __VA_ARGS__                                                                                                               \
    }


MARLUME_SETTLED_RUN (runSettledLanes, , {
    for (int k = start; k < numSamples; ++k)
    {
        float* const at = samples + 4 * k;
        bool cold = false;
        const auto e = readSettledLanes (run, cold);
        if (const auto bad = stepSettledLanes (run, e, cold, at, saturatorDrive, loopLimit, outputLimit, tiny); bad != 0) [[unlikely]]
            {
            finishSettledRun (combs, c, run.dcIn, run.dcOut, at, bad);
            return k + 1;
        }
    }
    finishSettledRun (combs, c, run.dcIn, run.dcOut, samples, 0);
    return numSamples;
})

MARLUME_SETTLED_RUN (runSettledLanesAvx, __attribute__ ((target ("avx"))), {
    const auto delays = _mm256_loadu_pd (run.delays.data());
    const auto shape = settledLineShapeOf (run);
    // From k on: the samples up to numSamples or a recovery (then true and
    // k after its sample), and with Filling only while some line fills.
    int k = start;
    const auto loop = [&]<bool Filling>() __attribute__ ((target ("avx")))
    {
        for (; k < numSamples && !(Filling && linesFull (run)); ++k)
        {
            float* const at = samples + 4 * k;
            __m128 e;
            const bool cold = !readSettledLanesAvx<Filling> (run, shape, delays, e);
            if (cold) [[unlikely]]
                e = readSettledLanesCold (run);
            if (const auto bad = stepSettledLanes (run, e, cold, at, saturatorDrive, loopLimit, outputLimit, tiny); bad != 0) [[unlikely]]
                {
                finishSettledRun (combs, c, run.dcIn, run.dcOut, at, bad);
                ++k;
                return true;
            }
        }
        return false;
    };
    // A line fills once: after a recovery the run has ended.
    if (!linesFull (run) && loop.template operator()<true>())
        return k;
    if (loop.template operator()<false>())
        return k;
    finishSettledRun (combs, c, run.dcIn, run.dcOut, samples, 0);
    return numSamples;
})
#undef MARLUME_SETTLED_RUN

void SynthCombFilter::processBatchRuns (const std::array<SynthCombFilter*, 4>* groups, float* const* samples, const int* channels,
                                        int runs, int numSamples) noexcept
{
    for (int g = 0; g < runs; ++g)
    {
        const auto& combs = groups[g];
        const auto c = channelIndex (channels[g]);
        for (int k = 0; k < numSamples;)
        {
            if (settledInLanes (combs, c, combs[0]->avxLanes))
            {
                k = combs[0]->avxLanes ? runSettledLanesAvx (combs, c, samples[g], k, numSamples)
                                       : runSettledLanes (combs, c, samples[g], k, numSamples);
                continue;
            }
            float* const at = samples[g] + 4 * k;
            std::array<float, 4> in, out;
            std::copy (at, at + 4, in.begin());
            processBatch (combs, in, out, channels[g]);
            std::copy (out.begin(), out.end(), at);
            ++k;
        }
    }
}
} // namespace marlume::synth

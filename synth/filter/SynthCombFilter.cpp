#include "synth/filter/SynthCombFilter.h"

#include "synth/filter/CombFormantRate.h"
#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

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

/** readFilled's Lagrange sum of two lines' taps side by side in lanes 0
    and 1 (readFilledPair's operations, so each lane is that line's
    readFilled bit for bit); lanes 2 and 3 zero. */
inline __m128 lagrangePair (const fx::FractionalDelayLine::FilledTaps& a, const fx::FractionalDelayLine::FilledTaps& b) noexcept
{
    const auto f = _mm_setr_pd (a.f, b.f), one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0);
    const auto sixth = _mm_set1_pd (1.0 / 6.0), half = _mm_set1_pd (0.5);
    const auto fp1 = _mm_add_pd (f, one), fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two);
    const auto t0 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (-a.xm1, -b.xm1), f), fm1), fm2), sixth);
    const auto t1 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x0, b.x0), fp1), fm1), fm2), half);
    const auto t2 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x1, b.x1), fp1), f), fm2), half);
    const auto t3 = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_setr_pd (a.x2, b.x2), fp1), f), fm1), sixth);
    return _mm_cvtpd_ps (_mm_add_pd (_mm_sub_pd (_mm_add_pd (t0, t1), t2), t3));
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

bool SynthCombFilter::settledInLanes (const std::array<SynthCombFilter*, 4>& combs, std::size_t c) noexcept
{
    for (const auto* comb : combs)
    {
        if (!comb->prepared || comb->primerCountdown[c] > 0)
            return false;
        const auto& line = c == 0 ? comb->leftLine : comb->rightLine;
        if (!line.readsFilled() || line.nonFiniteSeen)
            return false;
    }
    return true;
}

int SynthCombFilter::runSettledLanes (const std::array<SynthCombFilter*, 4>& combs, std::size_t c, float* samples, int start,
                                      int numSamples) noexcept
{
    using namespace filterlanes;
    using fx::FractionalDelayLine;

    // processBatch's steps for combs that settledInLanes: the reads find
    // their taps on a full line, the loop state stays in registers, and the
    // silent primers add nothing (adding their 0 changes no bit the flush
    // keeps: it turns only a -0 into +0, which the flush gives for either).
    std::array<FractionalDelayLine*, 4> lines;
    std::array<double, 4> delays;
    for (std::size_t i = 0; i < 4; ++i)
    {
        lines[i] = &combs[i]->lineFor (c);
        delays[i] = lines[i]->delaySamples;
    }
    const auto pole = gather ([&] (int i) { return static_cast<float> (combs[(std::size_t)i]->dcCoefficient); });
    const auto fb = gather ([&] (int i) { return combs[(std::size_t)i]->feedback[c]; });
    auto dcIn = gather ([&] (int i) { return combs[(std::size_t)i]->dcInput[c]; });
    auto dcOut = gather ([&] (int i) { return combs[(std::size_t)i]->dcOutput[c]; });
    const auto drive = splat (saturatorDrive);

    const auto storeState = [&]
    {
        const auto in = store (dcIn), out = store (dcOut);
        for (std::size_t i = 0; i < 4; ++i)
        {
            combs[i]->dcInput[c] = in[i];
            combs[i]->dcOutput[c] = out[i];
        }
    };

    for (int k = start; k < numSamples; ++k)
    {
        float* const at = samples + 4 * k;
        std::array<FractionalDelayLine::FilledTaps, 4> t;
        Lanes e;
        bool cold = false;
        if (lines[0]->findFilledTaps (delays[0], t[0]) && lines[1]->findFilledTaps (delays[1], t[1])
            && lines[2]->findFilledTaps (delays[2], t[2]) && lines[3]->findFilledTaps (delays[3], t[3])) [[likely]]
            e = _mm_movelh_ps (lagrangePair (t[0], t[1]), lagrangePair (t[2], t[3]));
        else
        {
            e = _mm_setr_ps (lines[0]->readFilled (delays[0]), lines[1]->readFilled (delays[1]), lines[2]->readFilled (delays[2]),
                             lines[3]->readFilled (delays[3]));
            cold = true;
        }

        const auto y = flush (_mm_mul_ps (_mm_sub_ps (_mm_add_ps (dcOut, e), dcIn), pole), loopLimit, tiny);
        dcIn = e;
        dcOut = y;

        const auto saturated = saturatorTanh (_mm_mul_ps (drive, y));
        const auto raw = _mm_loadu_ps (at);
        const auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -3.0f, 3.0f));
        const auto written = store (flush (_mm_add_ps (_mm_mul_ps (_mm_div_ps (saturated, drive), fb), x), loopLimit, tiny));
        // Flushed, so finite: what write() would store.
        for (std::size_t i = 0; i < 4; ++i)
            lines[i]->writeUnchecked (written[i]);
        _mm_storeu_ps (at, flush (y, outputLimit, tiny));

        // finishSample's test: a read that came back non-finite recovers its
        // comb, whose line then refills through processBatch.
        auto bad = maskBits (finiteMask (e)) ^ 0xF;
        if (cold)
            for (std::size_t i = 0; i < 4; ++i)
                bad |= lines[i]->nonFiniteSeen ? 1 << i : 0;
        if (bad != 0) [[unlikely]]
        {
            storeState();
            for (std::size_t i = 0; i < 4; ++i)
                if ((bad & (1 << i)) != 0)
                    at[i] = combs[i]->recoverChannel (c);
            return k + 1;
        }
    }
    storeState();
    return numSamples;
}

void SynthCombFilter::processBatchRuns (const std::array<SynthCombFilter*, 4>* groups, float* const* samples, const int* channels,
                                        int runs, int numSamples) noexcept
{
    for (int g = 0; g < runs; ++g)
    {
        const auto& combs = groups[g];
        const auto c = channelIndex (channels[g]);
        for (int k = 0; k < numSamples;)
        {
            if (settledInLanes (combs, c))
            {
                k = runSettledLanes (combs, c, samples[g], k, numSamples);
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

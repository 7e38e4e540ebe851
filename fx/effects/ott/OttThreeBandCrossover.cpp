/*
 * Turns stereo samples into three bands per channel by chaining small state-variable stages.
 * processSample first moves the two frequencies one step and rebuilds the coefficients while they
 * glide, then runs splitChannel on left and right with the same set. Each stage goes through tick,
 * which updates and guards its state. prepare must come first, because frequencies that have
 * settled trigger no rebuild.
 */
#include "fx/effects/ott/OttThreeBandCrossover.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float damping = 1.4142135f;            // k = √2: Butterworth stages
// A stage's input equals low + k·band + high, so subtracting 2k·band leaves low − k·band + high,
// the all-pass.
constexpr float allPassDamping = 2.0f * damping; // 2k

/** What one stage gives for one sample; `valid` is false when it cleared itself. */
struct StageOutput
{
    float band;
    float low;
    bool valid;
};

inline float flushed (float state) noexcept
{
    return std::abs (state) < OttThreeBandCrossover::stateFlushThreshold ? 0.0f : state;
}

inline bool runsAway (float state) noexcept
{
    // NaN compares false with the limit, so it needs the isfinite test.
    return ! std::isfinite (state) || std::abs (state) > OttThreeBandCrossover::stateRunawayLimit;
}

/** One trapezoidal state-variable step with the crossover's guards. */
inline StageOutput tick (OttThreeBandCrossover::StageState& s, float x, const OttThreeBandCrossover::SvfCoefficients& c) noexcept
{
    const auto d = x - s.ic2;
    const auto band = c.a1 * s.ic1 + c.a2 * d;
    const auto low = s.ic2 + c.a2 * s.ic1 + c.a3 * d;
    // The new state is twice the output less the old state, so band and low must both be worked
    // out before either state is overwritten.
    const auto ic1 = 2.0f * band - s.ic1;
    const auto ic2 = 2.0f * low - s.ic2;

    if (runsAway (ic1) || runsAway (ic2))
    {
        s = {};
        return { 0.0f, 0.0f, false };
    }

    s.ic1 = flushed (ic1);
    s.ic2 = flushed (ic2);
    return { band, low, true };
}

inline float lowPass (OttThreeBandCrossover::StageState& s, float x, const OttThreeBandCrossover::SvfCoefficients& c) noexcept
{
    return tick (s, x, c).low;
}

inline float highPass (OttThreeBandCrossover::StageState& s, float x, const OttThreeBandCrossover::SvfCoefficients& c) noexcept
{
    const auto o = tick (s, x, c);
    // A cleared stage reports band and low as 0; without the valid test the whole input would come
    // through as high.
    return o.valid ? x - damping * o.band - o.low : 0.0f;
}

inline float allPass (OttThreeBandCrossover::StageState& s, float x, const OttThreeBandCrossover::SvfCoefficients& c) noexcept
{
    const auto o = tick (s, x, c);
    return o.valid ? x - allPassDamping * o.band : 0.0f;
}
} // namespace

// For g = 1, a1 = 1 / (1 + 2.414) ≈ 0.293, and a2 and a3 are the same. The damping must match the
// one highPass subtracts with.
OttThreeBandCrossover::SvfCoefficients OttThreeBandCrossover::SvfCoefficients::fromGain (float g) noexcept
{
    SvfCoefficients c;
    c.a1 = 1.0f / (1.0f + g * (g + damping));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    return c;
}

float OttThreeBandCrossover::gainFor (double frequencyHz, double rate) noexcept
{
    // 12 kHz at a 48 kHz rate gives 0.25 and a gain of tan (π/4) = 1. The ceiling stays below 0.5,
    // where the tangent has its pole; at 0.47 the gain is about 10.6.
    const auto r = frequencyHz / rate;
    const auto held = r >= minimumRatio ? std::min (r, maximumRatio) : minimumRatio; // NaN takes the floor
    return (float) std::tan (3.141592653589793 * held);
}

void OttThreeBandCrossover::prepare (double rate, float lowHz, float highHz) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    frequencySmoothing = (float) std::exp (-1.0 / (glideSeconds * sampleRate));
    targetLowHz = currentLowHz = lowHz;
    targetHighHz = currentHighHz = highHz;
    gLow = gainFor (currentLowHz, sampleRate);
    gHigh = gainFor (currentHighHz, sampleRate);
    lowCoefficients = SvfCoefficients::fromGain (gLow);
    highCoefficients = SvfCoefficients::fromGain (gHigh);
    reset();
}

void OttThreeBandCrossover::reset() noexcept
{
    left = {};
    right = {};
}

void OttThreeBandCrossover::setTargets (float lowHz, float highHz) noexcept
{
    targetLowHz = lowHz;
    targetHighHz = highHz;
}

// The exact comparison with 0 can succeed because tick stores tiny decaying states as 0.
bool OttThreeBandCrossover::isSettledAndSilent() const noexcept
{
    if (! (std::abs (targetLowHz - currentLowHz) < settledHz && std::abs (targetHighHz - currentHighHz) < settledHz))
        return false;

    for (const auto* channel : { &left, &right })
        for (const auto& stage : channel->stages)
            if (stage.ic1 != 0.0f || stage.ic2 != 0.0f)
                return false;
    return true;
}

void OttThreeBandCrossover::processSample (float l, float r, std::array<float, 3>& leftBands, std::array<float, 3>& rightBands) noexcept
{
    if (! (std::abs (targetLowHz - currentLowHz) < settledHz && std::abs (targetHighHz - currentHighHz) < settledHz))
    {
        // At 48 kHz the smoothing is about 0.99958, so a glide from 120 to 1000 Hz first lands on
        // 1000 − 0.99958 · 880 ≈ 120.37 Hz.
        currentLowHz = targetLowHz + frequencySmoothing * (currentLowHz - targetLowHz);
        currentHighHz = targetHighHz + frequencySmoothing * (currentHighHz - targetHighHz);
        gLow = gainFor (currentLowHz, sampleRate);
        gHigh = gainFor (currentHighHz, sampleRate);
        lowCoefficients = SvfCoefficients::fromGain (gLow);
        highCoefficients = SvfCoefficients::fromGain (gHigh);
    }

    const auto lb = splitChannel (left, l, lowCoefficients, highCoefficients);
    const auto rb = splitChannel (right, r, lowCoefficients, highCoefficients);
    leftBands = { lb.low, lb.mid, lb.high };
    rightBands = { rb.low, rb.mid, rb.high };
}

OttThreeBandCrossover::Bands OttThreeBandCrossover::splitChannel (ChannelState& state, float x, const SvfCoefficients& low,
                                                                  const SvfCoefficients& high) noexcept
{
    // Zero lets the stages ring out; a NaN would make tick clear them and cut their tails.
    if (! std::isfinite (x))
        x = 0.0f;

    auto& s = state.stages;
    const auto lowBeforeCompensation = lowPass (s[1], lowPass (s[0], x, low), low);
    // Mid and top both start from this one result, since running these two stages twice would
    // advance their states twice per sample.
    const auto rest = highPass (s[3], highPass (s[2], x, low), low);
    const auto mid = lowPass (s[5], lowPass (s[4], rest, high), high);
    const auto top = highPass (s[7], highPass (s[6], rest, high), high);
    const auto bottom = allPass (s[8], lowBeforeCompensation, high);
    return { bottom, mid, top };
}
} // namespace marlume::fx

#include "fx/effects/rotary/RotaryRotorVoice.h"


#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void RotaryRotorVoice::prepare (double rate, const RotaryProfile& p, bool horn)
{
    profile = p;
    isHorn = horn;
    sampleRate = std::max (8000.0, rate);
    crossfeed = 0.2f;
    directFeed = 0.8f;

    const auto n = (std::uint64_t)std::ceil ((p.maxDelayMs + 2.0) * 0.001 * sampleRate);
    const auto lineSize = n + 8;
    storage.assign ((size_t)(2 * lineSize), 0.0f);
    for (size_t i = 0; i < 2; ++i)
    {
        lines[i].attach (storage.data() + i * lineSize, lineSize, (double)n);
        lines[i].clear();
    }
    maxMicDelayMs = p.maxDelayMs + 1.0f;

    for (auto& f : filters)
        f.prepare (sampleRate, p, horn);
    outputGain = std::pow (10.0f, (horn ? p.horn.outputGainDb : p.drum.outputGainDb) / 20.0f);

    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

void RotaryRotorVoice::release()
{
    for (auto& l : lines)
        l.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (storage);
}

void RotaryRotorVoice::reset() noexcept
{
    for (auto& l : lines)
        l.clear();
    for (auto& f : filters)
        f.reset();
    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

void RotaryRotorVoice::setTargets (const RotaryGeometryModel::RotorTargets& targets, int n) noexcept
{
    if (n < 2)
        n = 1;
    last = targets;
    const auto inverse = 1.0f / (float)n;
    const std::array<RotaryGeometryModel::MicTargets, 2> goal{targets.mic0, targets.mic1};
    for (size_t m = 0; m < 2; ++m)
    {
        increments[m].delayMs = (goal[m].delayMs - current[m].delayMs) * inverse;
        increments[m].gain = (goal[m].gain - current[m].gain) * inverse;
    }
    filters[0].setFacing (targets.facing0, n);
    filters[1].setFacing (targets.facing1, n);
}

std::array<float, 2> RotaryRotorVoice::processSample (float l, float r) noexcept
{
    lines[0].write (directFeed * l + crossfeed * r);
    lines[1].write (directFeed * r + crossfeed * l);

    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += increments[m].delayMs;
        current[m].gain += increments[m].gain;
    }
    return {renderMic (0, current[0]), renderMic (1, current[1])};
}

void RotaryRotorVoice::skipRamps (int samples) noexcept
{
    if (samples < 1)
        return;
    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += (float)samples * increments[m].delayMs;
        current[m].gain += (float)samples * increments[m].gain;
    }
    for (auto& f : filters)
        f.skipRamp (samples);
}

float RotaryRotorVoice::renderMic (int mic, const RotaryGeometryModel::MicTargets& t) noexcept
{
    const auto seconds = t.delayMs < 0.2f ? 0.0002 : std::min (maxMicDelayMs, t.delayMs) * 0.001;
    auto& line = lines[(size_t)mic];
    // The line's clampDelay, inline (a NaN delay in ms reads at the shortest delay).
    const auto delay = seconds * sampleRate;
    const auto clamped = delay >= FractionalDelayLine::minimumSafeDelaySamples ? std::min (delay, line.maximumDelaySamples)
                                                                              : FractionalDelayLine::minimumSafeDelaySamples;
    const auto read = line.readFilled (clamped);
    const auto out = filters[(size_t)mic].process (read) * std::clamp (t.gain, 0.0f, 2.0f) * outputGain;
    return std::isfinite (out) ? out : 0.0f;
}
} // namespace marlume::fx

#include "tools/sample-generator/OneShotSynthesiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::tools
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

/** Equal-power gains of a pan, 1 each at the centre. */
void panGains (double pan, double& left, double& right)
{
    const auto theta = (std::clamp (pan, -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
    left = std::cos (theta) * std::numbers::sqrt2;
    right = std::sin (theta) * std::numbers::sqrt2;
}

double hann (std::size_t i, std::size_t length)
{
    const auto s = std::sin (std::numbers::pi * (double)i / (double)length);
    return s * s;
}
} // namespace

OneShotSynthesiser::OneShotSynthesiser (double rate, double fundamentalHz, double durationSeconds, std::uint32_t seed)
    : sampleRate (rate)
    , fundamental (fundamentalHz)
    , randomState (seed)
{
    const auto frames = (std::size_t)std::llround (durationSeconds * rate);
    mix[0].assign (frames, 0.0);
    mix[1].assign (frames, 0.0);
}

double OneShotSynthesiser::nextRandom() noexcept
{
    randomState = randomState * 1664525u + 1013904223u;
    return (randomState >> 8) * 0x1p-24;
}

double OneShotSynthesiser::nextPhase() noexcept
{
    return twoPi * nextRandom();
}

void OneShotSynthesiser::addPartial (const Partial& p)
{
    const auto frequency = p.ratio * fundamental;

    if (frequency >= 0.45 * sampleRate)
        return;

    double gain[2];
    panGains (p.pan, gain[0], gain[1]);

    // The fundamental starts in sine phase in both channels, so the strike is
    // a clean zero crossing; the other partials get their own phases, slightly
    // apart between the channels for width.
    const auto isFundamental = p.ratio == 1.0;
    const auto phase = isFundamental ? 0.0 : nextPhase();
    const auto spread = isFundamental ? 0.0 : (nextRandom() - 0.5) * 1.2;
    const double phases[2]{phase, phase + spread};

    // A doublet: two modes beatHz apart, the lower one stronger on the left.
    const auto doublet = p.beatHz > 0.0;
    const double lowerWeight[2]{doublet ? 0.68 : 1.0, doublet ? 0.32 : 1.0};

    for (int c = 0; c < 2; ++c)
    {
        auto& out = mix[c];

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double)i / sampleRate;
            const auto envelope = p.amplitude * gain[c] * std::exp (-t / p.decaySeconds);

            if (!doublet)
            {
                out[i] += envelope * std::sin (twoPi * frequency * t + phases[c]);
                continue;
            }

            const auto lower = std::sin (twoPi * (frequency - 0.5 * p.beatHz) * t + phases[c]);
            const auto upper = std::sin (twoPi * (frequency + 0.5 * p.beatHz) * t + phases[c]);
            out[i] += envelope * (lowerWeight[c] * lower + (1.0 - lowerWeight[c]) * upper);
        }
    }
}

void OneShotSynthesiser::addNoiseBurst (const NoiseBurst& burst)
{
    // Band-pass (Audio EQ Cookbook, constant peak gain) over white noise,
    // independent noise per channel.
    const auto w = twoPi * burst.centreHz / sampleRate;
    const auto alpha = std::sin (w) / (2.0 * burst.q);
    const auto a0 = 1.0 + alpha;
    const auto b0 = alpha / a0, b2 = -alpha / a0;
    const auto a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    const auto length = std::min (mix[0].size(), (std::size_t) (burst.decaySeconds * 12.0 * sampleRate));

    for (int c = 0; c < 2; ++c)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto t = (double)i / sampleRate;
            const auto x = 2.0 * nextRandom() - 1.0;
            const auto y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            mix[c][i] += burst.amplitude * y * std::exp (-t / burst.decaySeconds);
        }
    }
}

void OneShotSynthesiser::addFmVoice (const FmVoice& v)
{
    // Carrier at the fundamental. With an integer modulator ratio every
    // sideband lands on a harmonic, so the pitch stays exactly on the
    // fundamental as the index falls.
    for (int c = 0; c < 2; ++c)
    {
        auto& out = mix[c];

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double)i / sampleRate;
            const auto index = v.indexEnd + (v.indexStart - v.indexEnd) * std::exp (-t / v.indexDecaySeconds);
            const auto modulator = std::sin (twoPi * v.modulatorRatio * fundamental * t);
            out[i] += v.amplitude * std::exp (-t / v.decaySeconds) * std::sin (twoPi * fundamental * t + index * modulator);
        }
    }
}

void OneShotSynthesiser::finish (double attackSeconds, double fadeSeconds, double silenceSeconds, double peakDb)
{
    const auto frames = mix[0].size();
    const auto attack = std::max<std::size_t> (1, (std::size_t)std::llround (attackSeconds * sampleRate));
    const auto silence = std::min (frames, (std::size_t)std::llround (silenceSeconds * sampleRate));
    const auto end = frames - silence;
    const auto fade = std::min (end, (std::size_t)std::llround (fadeSeconds * sampleRate));

    // DC blocker at 8 Hz: the decaying partials leave a small offset.
    const auto r = std::exp (-twoPi * 8.0 / sampleRate);

    for (auto& channel : mix)
    {
        double previousIn = 0.0, previousOut = 0.0;

        for (std::size_t i = 0; i < frames; ++i)
        {
            auto x = channel[i];

            if (i < attack)
                x *= 0.5 - 0.5 * std::cos (std::numbers::pi * (double)i / (double)attack);

            const auto y = x - previousIn + r * previousOut;
            previousIn = x;
            previousOut = y;
            channel[i] = y;
        }

        for (std::size_t i = 0; i < frames; ++i)
        {
            if (i >= end)
                channel[i] = 0.0;
            else if (i >= end - fade)
                channel[i] *= 0.5 + 0.5 * std::cos (std::numbers::pi * (double)(i - (end - fade) + 1) / (double)fade);
        }

        // Whatever offset remains is taken out along a Hann window over the
        // sound: a bump far below hearing, zero at the strike and at the end.
        double mean = 0.0;
        for (const auto sample : channel)
            mean += sample;

        double windowSum = 0.0;
        for (std::size_t i = 0; i < end; ++i)
            windowSum += hann (i, end);

        if (windowSum > 0.0)
            for (std::size_t i = 0; i < end; ++i)
                channel[i] -= mean * hann (i, end) / windowSum;
    }

    double peak = 0.0;
    for (const auto& channel : mix)
        for (const auto s : channel)
            peak = std::max (peak, std::abs (s));

    const auto gain = peak > 0.0 ? std::pow (10.0, peakDb / 20.0) / peak : 0.0;

    for (int c = 0; c < 2; ++c)
    {
        output[c].resize (frames);
        for (std::size_t i = 0; i < frames; ++i)
            output[c][i] = static_cast<float> (mix[c][i] * gain);
    }
}
} // namespace marlume::tools

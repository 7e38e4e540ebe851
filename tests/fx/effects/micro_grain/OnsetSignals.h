#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace marlume::test::onset
{
constexpr double pi = 3.14159265358979323846;

/** Mono test material for the onset detectors; onsets at known samples. */
struct Signal
{
    std::vector<float> samples;

    explicit Signal (std::size_t length)
        : samples (length, 0.0f)
    {
    }

    /** A stick-like click: 2 ms of seeded noise decaying with 0.4 ms. */
    Signal& click (std::size_t at, double rate, float amplitude = 0.8f, unsigned seed = 11)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto length = (std::size_t) (0.002 * rate);
        for (std::size_t n = 0; n < length && at + n < samples.size(); ++n)
            samples[at + n] += amplitude * (float)std::exp (-(double)n / (0.0004 * rate)) * noise (random);
        return *this;
    }

    /** A swell from -90 dB to toDb over the given time, linear in dB, then held. */
    Signal& swell (double rate, double frequency, double toDb, double seconds)
    {
        for (std::size_t n = 0; n < samples.size(); ++n)
        {
            const double t = (double)n / rate;
            const double db = -90.0 + (toDb + 90.0) * std::min (t / seconds, 1.0);
            samples[n] += (float)(std::pow (10.0, db / 20.0) * std::sin (2.0 * pi * frequency * t));
        }
        return *this;
    }

    /** A snare-like hit: seeded noise plus a 180 Hz body, 1 ms rise, 60 ms decay. */
    Signal& drum (std::size_t at, double rate, float amplitude = 0.7f, unsigned seed = 7)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto length = (std::size_t) (0.4 * rate);
        for (std::size_t n = 0; n < length && at + n < samples.size(); ++n)
        {
            const double t = (double)n / rate;
            const double envelope = std::min (t / 0.001, 1.0) * std::exp (-t / 0.06);
            const double body = std::sin (2.0 * pi * 180.0 * t);
            samples[at + n] += (float)(amplitude * envelope * (0.6 * noise (random) + 0.4 * body));
        }
        return *this;
    }

    /** A plucked string: eight harmonics of f0, the upper ones decaying faster. */
    Signal& pluck (std::size_t at, double rate, double f0 = 196.0, float amplitude = 0.5f)
    {
        const auto length = (std::size_t) (1.5 * rate);
        for (std::size_t n = 0; n < length && at + n < samples.size(); ++n)
        {
            const double t = (double)n / rate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::exp (-t * (2.0 + 3.0 * h)) * std::sin (2.0 * pi * f0 * h * t) / h;
            samples[at + n] += (float)(amplitude * 0.6 * v);
        }
        return *this;
    }

    /** A sine that starts abruptly at `from` and holds to the end. */
    Signal& tone (std::size_t from, double rate, double frequency, float amplitude)
    {
        for (std::size_t n = from; n < samples.size(); ++n)
            samples[n] += (float)(amplitude * std::sin (2.0 * pi * frequency * (double)(n - from) / rate));
        return *this;
    }
};
} // namespace marlume::test::onset

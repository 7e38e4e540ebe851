#pragma once

// Measuring helpers for the three-band compressor's tests: single-frequency
// phasors of rendered signals and the product's rack context around a
// processor.

#include "fx/OttMeterBank.h"
#include "fx/RackProcessorCreationContext.h"
#include "fx/effects/ott/OttParameters.h"

#include <cmath>
#include <complex>
#include <vector>

namespace marlume::test::ott
{
constexpr double pi = 3.141592653589793;

/** The complex amplitude of `frequency` in x[first .. end) (a sine of amplitude
    A reads as magnitude A over a whole number of cycles). */
inline std::complex<double> phasorOf (const std::vector<float>& x, double frequency, double sampleRate, size_t first = 0)
{
    const auto step = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    std::complex<double> rotor = std::polar (1.0, -2.0 * pi * frequency / sampleRate * (double) first);
    std::complex<double> sum = 0.0;
    for (size_t n = first; n < x.size(); ++n)
    {
        sum += (double) x[n] * rotor;
        rotor *= step;
        if ((n & 1023) == 0)
            rotor /= std::abs (rotor);
    }
    return sum * (2.0 / (double) (x.size() - first));
}

inline double decibels (double linear)
{
    return 20.0 * std::log10 (linear);
}

/** A block holding every parameter at its default (count 125), to edit. */
inline fx::RackEffectParameterBlock defaultBlock()
{
    fx::RackEffectParameterBlock block;
    const auto defaults = fx::OttParameters::defaults();
    for (size_t i = 0; i < defaults.values.size(); ++i)
        block.values[(size_t) fx::OttParameters::firstIndex + i] = defaults.values[i];
    block.values[(size_t) fx::OttParameters::bypassIndex] = 0.0f;
    block.count = fx::OttParameters::bypassIndex + 1;
    return block;
}

inline void setParameter (fx::RackEffectParameterBlock& block, int index, float value)
{
    block.values[(size_t) (fx::OttParameters::firstIndex + index)] = value;
}

inline fx::RackProcessorCreationContext makeContext (int slotId, std::int64_t generation, fx::OttMeterBank* bank = nullptr,
                                                     const std::atomic<bool>* telemetry = nullptr)
{
    fx::RackProcessorCreationContext context;
    context.identity = { slotId, generation, "0123456789abcdef0123456789abcdef" };
    context.slotIndex = slotId - 1;
    context.ottMeters = bank;
    context.telemetryEnabled = telemetry;
    return context;
}
} // namespace marlume::test::ott

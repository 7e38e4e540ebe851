#include "synth/ModulatedVoiceParameters.h"

#include "modulation/ModulationMatrix.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;

float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}

double roundHalfAwayFromZero (double v) noexcept
{
    return std::round (v);
}
} // namespace

float ModulatedVoiceParameters::clampedSum (float base, float modulation, float lo, float hi) noexcept
{
    return std::clamp (finiteOrZero (base) + finiteOrZero (modulation), lo, hi);
}

float ModulatedVoiceParameters::knobSum (int target, float base, float modulation, float lo, float hi) noexcept
{
    return ModulationMatrix::applyTargetModulation (TargetID (target), base, modulation, lo, hi);
}

float ModulatedVoiceParameters::value (const TargetArray& centre, int target) noexcept
{
    return ModulationMatrix::getTargetValue (centre, TargetID (target));
}

float ModulatedVoiceParameters::subLevel (float base, float modulation, bool enabled) noexcept
{
    return enabled ? std::clamp (knobSum (238, base, modulation, 0.0f, 1.0f), 0.0f, 1.0f) : 0.0f;
}

float ModulatedVoiceParameters::noiseTonePosition (float toneHz) noexcept
{
    static const double skew = std::log (0.5) / std::log (980.0 / 19980.0);
    const auto tone = std::isfinite (toneHz) ? toneHz : 20.0f;
    const auto t = std::clamp ((std::min (static_cast<double> (tone), 20000.0) - 20.0) / 19980.0, 0.0, 1.0);
    return static_cast<float> (std::pow (t, skew));
}

float ModulatedVoiceParameters::noiseToneCoefficient (float toneHz, double sampleRate) noexcept
{
    const auto r = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    const auto top = std::max (20.0, 0.475 * r);
    const auto f = std::isfinite (toneHz) ? std::clamp (static_cast<double> (toneHz), 20.0, top) : 20.0;
    return static_cast<float> (std::exp (-2.0 * 3.14159265358979323846 * f / r));
}

double ModulatedVoiceParameters::phaseOffsetCycles (int target, float basePhaseDegrees, float modulation) noexcept
{
    auto m = finiteOrZero (modulation);
    if (m != 0.0f)
        if (const auto* range = ModulationMatrix::getTargetKnobRange (TargetID (target)))
        {
            const auto b = finiteOrZero (basePhaseDegrees);
            m = knobSum (target, b, m, range->start, range->end) - std::clamp (b, range->start, range->end);
        }

    return std::isfinite (m) ? static_cast<double> (std::clamp (m, -360.0f, 360.0f)) / 360.0 : 0.0;
}
} // namespace marlume::synth

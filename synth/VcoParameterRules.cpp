#include "synth/VcoParameterRules.h"

#include "common/SampleSanitiser.h"
#include "synth/EmbeddedSampleBank.h"
#include "wavetable/WavetableMetadata.h"

#include <algorithm>
#include <cstdint>

namespace marlume::synth
{
namespace
{
using dsp::SampleSanitiser;

constexpr std::int32_t maxLanes = 8;

std::int32_t clampInt (std::int32_t value, std::int32_t low, std::int32_t high) noexcept
{
    return std::min (std::max (value, low), high);
}
} // namespace

VcoParameters VcoParameterRules::limited (const VcoParameters& p) noexcept
{
    const VcoParameters d;
    VcoParameters s = p;
    s.wavetable = clampInt (p.wavetable, 0, wavetable::numBuiltInWavetables - 1);
    s.discreteSource = clampInt (p.discreteSource, 0, 5);
    s.wavePosition = SampleSanitiser::clampedOr (p.wavePosition, 0.0f, 1.0f, d.wavePosition);
    s.coarse = SampleSanitiser::clampedOr (p.coarse, -96.0f, 96.0f, 0.0f);
    s.fine = SampleSanitiser::clampedOr (p.fine, -200.0f, 200.0f, 0.0f);
    s.level = SampleSanitiser::clampedOr (p.level, 0.0f, 1.0f, d.level);
    s.pan = limitedPan (p.pan);
    s.phase = SampleSanitiser::clampedOr (p.phase, 0.0f, 360.0f, 0.0f);
    s.drift = SampleSanitiser::clampedOr (p.drift, 0.0f, 1.0f, d.drift);
    s.frequencyAmount = SampleSanitiser::clampedOr (p.frequencyAmount, -100.0f, 100.0f, 0.0f);
    s.unisonVoices = clampInt (p.unisonVoices, 1, maxLanes);
    s.unisonDetune = SampleSanitiser::clampedOr (p.unisonDetune, 0.0f, 50.0f, 0.0f);
    s.unisonSpread = SampleSanitiser::clampedOr (p.unisonSpread, 0.0f, 1.0f, d.unisonSpread);
    s.unisonBlend = SampleSanitiser::clampedOr (p.unisonBlend, 0.0f, 1.0f, d.unisonBlend);
    s.sampleSource = clampInt (p.sampleSource, 0, EmbeddedSampleBank::numSamples);
    return s;
}

} // namespace marlume::synth

/*
 * Limits a copy of a VCO parameter block field by field, integers through clampInt and floats
 * through SampleSanitiser with a fallback for non-finite input. No field's result depends on
 * another's.
 */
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

// Equals VcoSampleLayer::maxLanes, the size of that layer's per-lane arrays; the constants are
// separate, so change them together.
constexpr std::int32_t maxLanes = 8;

std::int32_t clampInt (std::int32_t value, std::int32_t low, std::int32_t high) noexcept
{
    return std::min (std::max (value, low), high);
}
} // namespace

VcoParameters VcoParameterRules::limited (const VcoParameters& p) noexcept
{
    const VcoParameters d;
    // Starting from the copy lets a field with no line below pass through unlimited, so a new
    // field needs its own line.
    VcoParameters s = p;
    s.wavetableIndex = clampInt (p.wavetableIndex, 0, wavetable::numBuiltInWavetables - 1);
    s.discreteSource = clampInt (p.discreteSource, 0, 5);
    s.wavePosition = SampleSanitiser::clampedOr (p.wavePosition, 0.0f, 1.0f, d.wavePosition);
    s.coarseSemitones = SampleSanitiser::clampedOr (p.coarseSemitones, -96.0f, 96.0f, 0.0f);
    s.fineCents = SampleSanitiser::clampedOr (p.fineCents, -200.0f, 200.0f, 0.0f);
    s.level = SampleSanitiser::clampedOr (p.level, 0.0f, 1.0f, d.level);
    s.pan = limitedPan (p.pan);
    s.phaseDegrees = SampleSanitiser::clampedOr (p.phaseDegrees, 0.0f, 360.0f, 0.0f);
    s.drift = SampleSanitiser::clampedOr (p.drift, 0.0f, 1.0f, d.drift);
    s.tuningOffsetCents = SampleSanitiser::clampedOr (p.tuningOffsetCents, -100.0f, 100.0f, 0.0f);
    s.unisonVoices = clampInt (p.unisonVoices, 1, maxLanes);
    s.unisonDetuneCents = SampleSanitiser::clampedOr (p.unisonDetuneCents, 0.0f, 50.0f, 0.0f);
    s.unisonSpread = SampleSanitiser::clampedOr (p.unisonSpread, 0.0f, 1.0f, d.unisonSpread);
    s.unisonBlend = SampleSanitiser::clampedOr (p.unisonBlend, 0.0f, 1.0f, d.unisonBlend);
    // 0 plays no sample and samples count from 1, so numSamples itself is valid, unlike the
    // wavetable count above.
    s.sampleSource = clampInt (p.sampleSource, 0, EmbeddedSampleBank::numSamples);
    return s;
}

} // namespace marlume::synth

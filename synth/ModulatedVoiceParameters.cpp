/*
 * Joins the base settings of a voice with its current modulation values, giving the limited values
 * to play with. Most fields go through the knob-space rule of their target, while a few use a
 * plain clamped sum. The envelope and LFO functions find each field's modulation through a table
 * of target ids, and a memo kept by the caller spares the LFO set from being recomputed while its
 * inputs stay the same.
 */
#include "synth/ModulatedVoiceParameters.h"

#include "common/SampleSanitiser.h"
#include "modulation/ModulationMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;

using marlume::dsp::SampleSanitiser;

// One row per LFO, with columns in the order rate, depth, waveform, phase, lrPhase, fade, delay,
// smooth. Both modulatedLfo overloads index by column, so the order must match theirs.
constexpr int lfoTargetIds[4][8] = {{48, 49, 80, 50, 51, 52, 53, 54}, {55, 56, 81, 57, 58, 59, 60, 61}, {62, 63, 82, 64, 65, 66, 67, 68}, {69, 70, 83, 71, 72, 73, 74, 75}};

// Unlike ==, this treats a NaN as equal to itself, so it doesn't force a recompute on each sample,
// and it tells -0 from +0, which knobSum handles differently.
bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// Every field of the set: a field added to LfoParameters must join here.
static_assert (sizeof (modulation::LfoParameters) == 64, "compare the new field in sameSet");
bool sameSet (const modulation::LfoParameters& a, const modulation::LfoParameters& b) noexcept
{
    // A field left out here would let the memo keep returning a result built from its old value.
    return a.mode == b.mode && sameBits (a.rate, b.rate) && sameBits (a.depth, b.depth) && a.waveform == b.waveform
           && a.sync == b.sync && a.syncRate == b.syncRate && sameBits (a.phase, b.phase) && sameBits (a.lrPhase, b.lrPhase)
           && sameBits (a.fade, b.fade) && sameBits (a.delay, b.delay) && a.retrigger == b.retrigger && a.oneShot == b.oneShot
           && sameBits (a.smooth, b.smooth) && a.customShape == b.customShape && a.customShapeGeneration == b.customShapeGeneration;
}
} // namespace

float ModulatedVoiceParameters::modulatedKnobSum (int target, float base, float modulation, float lo, float hi) noexcept
{
    return ModulationMatrix::applyTargetModulation (TargetID (target), base, modulation, lo, hi);
}

void ModulatedVoiceParameters::knobSums (int target, float base, const float* modulations, float* out, int count, float lo, float hi) noexcept
{
    // knobSum gives the target's rule bit for bit, modulated or not.
    modulation::target_modulation::applyTargetModulationRun (TargetID (target), base, modulations, out, count, lo, hi,
                                                           modulation::KnobRangeRegistry::getInstance());
}

float ModulatedVoiceParameters::subLevel (float base, float modulation, bool enabled) noexcept
{
    return enabled ? std::clamp (knobSum (238, base, modulation, 0.0f, 1.0f), 0.0f, 1.0f) : 0.0f;
}

float ModulatedVoiceParameters::noiseTonePosition (float toneHz) noexcept
{
    // The exponent that maps 1 kHz to 0.5: (980 / 19980)^skew = 0.5, so skew is about 0.23.
    // Computed once, on the first call.
    static const double skew = std::log (0.5) / std::log (980.0 / 19980.0);
    const auto tone = std::isfinite (toneHz) ? toneHz : 20.0f;
    const auto t = std::clamp ((std::min (static_cast<double> (tone), 20000.0) - 20.0) / 19980.0, 0.0, 1.0);
    return static_cast<float> (std::pow (t, skew));
}

float ModulatedVoiceParameters::noiseToneCoefficient (float toneHz, double sampleRate) noexcept
{
    const auto r = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    // Keeps the upper limit from falling below 20 at very low rates, since std::clamp needs
    // ordered bounds.
    const auto top = std::max (20.0, 0.475 * r);
    const auto f = std::isfinite (toneHz) ? std::clamp (static_cast<double> (toneHz), 20.0, top) : 20.0;
    // One-pole coefficient: 1 kHz at 48 kHz gives exp (-0.1309), about 0.877.
    return static_cast<float> (std::exp (-2.0 * 3.14159265358979323846 * f / r));
}

// Returns just the shift caused by the modulation, without the base phase. A base of 90 degrees
// moved to 180 gives 0.25 cycles. For a target without a knob range, the modulation itself is read
// as degrees.
double ModulatedVoiceParameters::phaseOffsetCycles (int target, float basePhaseDegrees, float modulation) noexcept
{
    auto m = SampleSanitiser::finiteOrZero (modulation);
    if (m != 0.0f)
        if (const auto* range = ModulationMatrix::getTargetKnobRange (TargetID (target)))
        {
            const auto b = SampleSanitiser::finiteOrZero (basePhaseDegrees);
            // The base is clamped before subtracting because knobSum limits its result too;
            // otherwise a base outside the range would add an offset of its own.
            m = knobSum (target, b, m, range->start, range->end) - std::clamp (b, range->start, range->end);
        }

    return std::isfinite (m) ? static_cast<double> (std::clamp (m, -360.0f, 360.0f)) / 360.0 : 0.0;
}

modulation::EnvelopeParameters ModulatedVoiceParameters::modulatedEnvelope (modulation::EnvelopeParameters p, int envelope, const TargetArray& v) noexcept
{
    // Columns follow the order of the assignments below: attack, hold, decay, sustain, release,
    // velocity, depth.
    static constexpr int ids[4][7] = {{28, 76, 29, 30, 31, 32, 101}, {33, 77, 34, 35, 36, 37, 102}, {38, 78, 39, 40, 41, 42, 103}, {43, 79, 44, 45, 46, 47, 104}};
    // The mask keeps the row in 0..3, so an index of 4 wraps to 0.
    const auto* id = ids[envelope & 3];
    const auto m = [&] (int k)
    { return value (v, id[k]); };
    p.attack = knobSum (id[0], p.attack, m (0), 0.0f, 20.0f);
    p.hold = knobSum (id[1], p.hold, m (1), 0.0f, 10.0f);
    p.decay = knobSum (id[2], p.decay, m (2), 0.0f, 20.0f);
    p.sustain = clampedSum (p.sustain, m (3), 0.0f, 1.0f);
    // The lower limit is 0.001 rather than 0, so modulation can't bring the release down to zero.
    p.release = knobSum (id[4], p.release, m (4), 0.001f, 35.0f);
    p.velocity = clampedSum (p.velocity, m (5), 0.0f, 1.0f);
    p.depth = clampedSum (p.depth, m (6), 0.0f, 1.0f);
    return p;
}

modulation::LfoParameters ModulatedVoiceParameters::modulatedLfo (modulation::LfoParameters p, int lfo, const TargetArray& v) noexcept
{
    const auto* id = lfoTargetIds[lfo & 3];
    const auto m = [&] (int k)
    { return value (v, id[k]); };
    p.rate = knobSum (id[0], p.rate, m (0), 0.01f, 20.0f);
    p.depth = clampedSum (p.depth, m (1), 0.0f, 1.0f);
    // Rounds to a whole waveform index in 0..6: a sum of 2.6 selects 3.
    p.waveform = static_cast<std::int32_t> (
        std::lround (knobSum (id[2], static_cast<float> (p.waveform), m (2), 0.0f, 6.0f)));
    p.phase = knobSum (id[3], p.phase, m (3), 0.0f, 360.0f);
    p.lrPhase = knobSum (id[4], p.lrPhase, m (4), 0.0f, 360.0f);
    p.fade = knobSum (id[5], p.fade, m (5), 0.0f, 10.0f);
    p.delay = knobSum (id[6], p.delay, m (6), 0.0f, 10.0f);
    p.smooth = clampedSum (p.smooth, m (7), 0.0f, 1.0f);
    return p;
}

// The returned reference points into memo and its contents change when a later call recomputes.
// The LFO index isn't compared, so each LFO needs its own memo.
const modulation::LfoParameters& ModulatedVoiceParameters::modulatedLfo (const modulation::LfoParameters& p, int lfo, const TargetArray& v,
                                                                        LfoMemo& memo) noexcept
{
    const auto* id = lfoTargetIds[lfo & 3];
    std::array<float, 8> m;
    // The valid flag forces the first computation, even if the inputs happen to equal the memo's
    // defaults.
    bool same = memo.valid && sameSet (p, memo.base);
    // Runs to the end even after a mismatch, because the full set of values is stored below.
    for (std::size_t k = 0; k < m.size(); ++k)
    {
        m[k] = value (v, id[k]);
        same = same && sameBits (m[k], memo.modulation[k]);
    }

    if (!same)
    {
        memo.base = p;
        memo.modulation = m;
        memo.result = modulatedLfo (p, lfo, v);
        memo.valid = true;
    }
    return memo.result;
}
} // namespace marlume::synth

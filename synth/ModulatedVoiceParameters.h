#pragma once

#include "common/SampleSanitiser.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/EnvelopeParameters.h"
#include "modulation/LfoParameters.h"
#include "modulation/ModulationTargets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::synth
{
/**
    How one modulated voice parameter is joined with its base value: the
    clamped sum, the knob-space sum, and the rules of the few parameters that
    need their own (sub level on a disabled sub, the noise tone's knob
    position and coefficient, the VCO phase offset).

    Pure functions. Threads: any; no allocation.
*/
struct ModulatedVoiceParameters
{
    using TargetArray = modulation::VoiceTargetStateArray<float>;

    /** Non-finite parts count as 0; the sum limited to lo..hi. */
    static float clampedSum (float base, float modulation, float lo, float hi) noexcept
    {
        return std::clamp (dsp::SampleSanitiser::finiteOrZero (base) + dsp::SampleSanitiser::finiteOrZero (modulation), lo, hi);
    }

    /** The modulation of target id applied in the target's knob space (its own rule without a knob). */
    static float knobSum (int target, float base, float modulation, float lo, float hi) noexcept
    {
        // Unmodulated, every rule but the stepped one (LFO waveforms 80-83,
        // sub octave 236) gives the base limited to lo..hi: the knob rule
        // returns it, the octave rule multiplies it by 2^0 and the plain sum
        // adds 0. A base of -0 is left to the rules (the sum turns it into +0).
        if (modulation == 0.0f && std::isfinite (base) && !(base == 0.0f && std::signbit (base))
            && !(target >= 80 && target <= 83) && target != 236)
            return std::min (std::max (base, lo), hi);
        return modulatedKnobSum (target, base, modulation, lo, hi);
    }

    /** knobSum by the target's rule, whatever the modulation. */
    static float modulatedKnobSum (int target, float base, float modulation, float lo, float hi) noexcept;

    /** knobSum of one target, base and limits for each of count modulation
        values, into out: the target's rule looked up once for the run. */
    static void knobSums (int target, float base, const float* modulations, float* out, int count, float lo, float hi) noexcept;

    /** The centre value of a target (0 for ids without a voice slot). */
    static float value (const TargetArray& centre, int target) noexcept
    {
        const auto slot = modulation::voiceSlotForTarget (static_cast<std::uint32_t> (target));
        return slot < modulation::numVoiceSlots ? centre[slot] : 0.0f;
    }

    /** The sub level: the knob-space sum limited to 0..1, 0 for a disabled sub. */
    static float subLevel (float base, float modulation, bool enabled) noexcept;

    /** The noise tone in Hz as a 0..1 knob position with 1 kHz at the centre. */
    static float noiseTonePosition (float toneHz) noexcept;

    /** exp (-2π f / r) of a tone frequency clamped to 20..0.475 r (computed in double). */
    static float noiseToneCoefficient (float toneHz, double sampleRate) noexcept;

    /** The phase offset in cycles of a modulated VCO phase (target 7 or 10). */
    static double phaseOffsetCycles (int target, float basePhaseDegrees, float modulation) noexcept;

    /** Envelope envelope (0..3) with its seven modulated fields (targets 28-47, 76-79, 101-104). */
    static modulation::EnvelopeParameters modulatedEnvelope (modulation::EnvelopeParameters p, int envelope, const TargetArray& v) noexcept;

    /** LFO lfo (0..3) with its eight modulated fields (targets 48-75, 80-83). */
    static modulation::LfoParameters modulatedLfo (modulation::LfoParameters p, int lfo, const TargetArray& v) noexcept;

    /** One LFO's last modulated set, with the base and the eight modulation values it came from. */
    struct LfoMemo
    {
        modulation::LfoParameters base{};
        modulation::LfoParameters result{};
        std::array<float, 8> modulation{};
        bool valid = false;
    };

    /** modulatedLfo for a caller that applies it on every sample: while the
        base and the LFO's modulation values are the same bits as last time,
        the remembered set is returned without computing it again. */
    static const modulation::LfoParameters& modulatedLfo (const modulation::LfoParameters& p, int lfo, const TargetArray& v,
                                                          LfoMemo& memo) noexcept;
};
} // namespace marlume::synth

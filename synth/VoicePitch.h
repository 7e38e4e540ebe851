#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationTargets.h"

#include <cmath>
#include <cstdint>

namespace marlume::synth
{
/**
    The pitch arithmetic of a voice: wheel positions to bends, modulated
    coarse and fine tuning to semitone offsets (with semitone landing), glide
    start and the frequencies the filters track. Pure functions; the voice
    holds the state (wheels, glide ramp, caches) and calls these.

    Units: Hz (double), semitones (double), cents for fine tuning, wheel
    values 0..16383 with 8192 at rest, bend ranges in whole semitones 0..48.
    Threads: any; no allocation.
*/
struct VoicePitch
{
    using TargetArray = modulation::VoiceTargetStateArray<float>;

    static constexpr double middleCHz = 261.6255653005986;
    static constexpr double wheelCentre = 8192.0;
    static constexpr int mpePerNoteRange = 48;
    static constexpr double maxOffsetSemitones = 144.0;

    /** The bend of a wheel position with the up and down ranges in semitones. */
    static double wheelToBend (double wheel, double upRange, double downRange) noexcept;

    /** clamp (range + modulation of target 4, 0, 48); 0 when not finite. */
    static double modulatedRange (int baseRange, float rangeModulation) noexcept;

    struct BendInputs
    {
        double perNoteWheel = wheelCentre;
        double globalWheel = wheelCentre;
        bool mpe = false;
        int upRange = 2;
        int downRange = 2;
    };

    /** The total bend: the per-note wheel (range 48 in MPE mode) plus, in MPE
        mode, the master wheel; exactly 0 with the wheels at rest. */
    static double currentBendSemitones (const BendInputs& in, const TargetArray& targets) noexcept;

    /** 2^(bend / 12) of the per-note wheel at the MPE range; 1 when that is not
        a positive finite number. */
    static double mpeKeyTrackingRatio (double perNoteWheel) noexcept;

    /** The modulation of one coarse/fine pair in semitones, relative to the
        tuning the oscillator already applies. With landing the coarse result
        is taken to the nearest whole semitone (halves away from zero). */
    static double pitchOffsetSemitones (const TargetArray& targets, int coarseTarget, int fineTarget, bool landing,
                                        double baseCoarse, double baseFine) noexcept
    {
        // Unmodulated (0 or not finite: taken as 0) and not landed: no offset,
        // whatever the base. Inline: most calls end here.
        if (!landing && unmodulated (targets, coarseTarget) && unmodulated (targets, fineTarget))
            return 0.0;
        return modulatedPitchOffsetSemitones (targets, coarseTarget, fineTarget, landing, baseCoarse, baseFine);
    }

    /** 12 log2 (f / 440) + 69. */
    static double midiPitch (double frequencyHz) noexcept;

    /** A4 = 440 Hz. */
    static double noteFrequency (int note) noexcept;

    /** f in MPE mode times the per-note ratio when that product is a positive
        finite number; f otherwise. */
    static double filterKeyTrackingFrequency (double frequencyHz, bool mpe, double mpeRatio) noexcept;

    /** The frequency a filter is told to track: 0 for f ≤ 0, middle C when not finite. */
    static double sanitiseKeyTracking (double frequencyHz) noexcept;

private:
    static bool unmodulated (const TargetArray& targets, int target) noexcept
    {
        const auto slot = modulation::voiceSlotForTarget (static_cast<std::uint32_t> (target));
        const auto v = slot < targets.size() ? targets[slot] : 0.0f;
        return v == 0.0f || !std::isfinite (v);
    }
    static double modulatedPitchOffsetSemitones (const TargetArray& targets, int coarseTarget, int fineTarget, bool landing,
                                                 double baseCoarse, double baseFine) noexcept;
};
} // namespace marlume::synth

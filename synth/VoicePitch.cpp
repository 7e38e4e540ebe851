/*
 * Computes a voice's pitch in semitones from wheel positions and modulation targets, and converts
 * between note numbers and Hz. Bends go through wheelToBend, with ranges from modulatedRange
 * except for the fixed MPE per-note range. Coarse and fine tuning become displacements from a base
 * in modulationDelta, then are summed in semitones. Non-finite values are replaced at several
 * steps along the way, so that one bad modulation value doesn't spread into the pitch.
 */
#include "synth/VoicePitch.h"

#include "modulation/ModulationMatrix.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;

double finiteOrZero (double v) noexcept
{
    return std::isfinite (v) ? v : 0.0;
}

float targetValue (const VoicePitch::TargetArray& targets, int id) noexcept
{
    const auto v = ModulationMatrix::getTargetValue (targets, TargetID (id));
    return std::isfinite (v) ? v : 0.0f;
}

/** The knob-space displacement of one target's modulation m around base b. */
double modulationDelta (int target, double base, float m) noexcept
{
    if (m == 0.0f)
        return 0.0;

    if (const auto* range = ModulationMatrix::getTargetKnobRange (TargetID (target)))
    {
        const auto lo = range->start;
        const auto hi = range->end;
        // The range found here serves the modulation too (m is finite; a base
        // beyond float's range starts from the knob's low end).
        const auto b = static_cast<float> (base);
        const auto from = std::isfinite (b) ? b : lo;
        // Only the displacement is wanted, so the base, held within the knob's range, is taken off
        // the modulated value.
        return static_cast<double> (modulation::target_modulation::applyKnobRangeModulation (*range, from, m, lo, hi))
               - static_cast<double> (std::clamp (b, lo, hi));
    }

    return m;
}
} // namespace

double VoicePitch::wheelToBend (double wheel, double upRange, double downRange) noexcept
{
    const auto w = std::isfinite (wheel) ? std::clamp (wheel, 0.0, 16383.0) : wheelCentre;
    const auto d = w - wheelCentre;
    // There are 8191 steps above the centre and 8192 below, so each side has its own divisor and
    // both ends reach their full range: with ranges of 2, wheel 16383 gives 2 and wheel 0 gives
    // -2.
    return d >= 0.0 ? d / 8191.0 * upRange : d / 8192.0 * downRange;
}

double VoicePitch::modulatedRange (int baseRange, float rangeModulation) noexcept
{
    const auto r = static_cast<double> (baseRange) + static_cast<double> (rangeModulation);
    // A non-finite sum gives range 0, which stops the bend. A range of 2 modulated by -5 also
    // stops at 0 instead of reversing the bend's direction.
    return std::isfinite (r) ? std::clamp (r, 0.0, 48.0) : 0.0;
}

double VoicePitch::currentBendSemitones (const BendInputs& in, const TargetArray& targets) noexcept
{
    // Outside MPE mode the global wheel is ignored, so moving it alone still ends here.
    if (in.perNoteWheel == wheelCentre && (!in.mpe || in.globalWheel == wheelCentre))
        return 0.0;

    const auto rangeModulation = ModulationMatrix::getTargetValue (targets, TargetID (4));
    const auto up = modulatedRange (in.upRange, rangeModulation);
    const auto down = modulatedRange (in.downRange, rangeModulation);

    if (!in.mpe)
        return wheelToBend (in.perNoteWheel, up, down);

    return wheelToBend (in.perNoteWheel, mpePerNoteRange, mpePerNoteRange) + wheelToBend (in.globalWheel, up, down);
}

double VoicePitch::mpeKeyTrackingRatio (double perNoteWheel) noexcept
{
    // Twelve semitones double the ratio: a wheel at 0 bends by -48, giving 2^-4 = 0.0625.
    const auto ratio = std::exp2 (wheelToBend (perNoteWheel, mpePerNoteRange, mpePerNoteRange) / 12.0);
    return std::isfinite (ratio) && ratio > 0.0 ? ratio : 1.0;
}

double VoicePitch::modulatedPitchOffsetSemitones (const TargetArray& targets, int coarseTarget, int fineTarget, bool landing,
                                                  double baseCoarse, double baseFine) noexcept
{
    const auto coarseModulation = targetValue (targets, coarseTarget);
    const auto fineModulation = targetValue (targets, fineTarget);

    // Unmodulated and not landed: both displacements are 0, whatever the base.
    if (!landing && coarseModulation == 0.0f && fineModulation == 0.0f)
        return 0.0;

    baseCoarse = finiteOrZero (baseCoarse);
    baseFine = finiteOrZero (baseFine);

    auto coarse = modulationDelta (coarseTarget, baseCoarse, coarseModulation);

    // Landing applies even without modulation, since the base itself may be fractional. A base of
    // 0.4 with a displacement of 1.3 sums to 1.7 and lands on 2, so coarse becomes 1.6.
    if (landing)
    {
        const auto clampedBase = std::clamp (baseCoarse, -48.0, 48.0);
        const auto landed = ModulationMatrix::snapCoarsePitchLanding (TargetID (coarseTarget),
                                                                      static_cast<float> (clampedBase + coarse));
        coarse = static_cast<double> (landed) - clampedBase;
    }

    const auto fine = finiteOrZero (modulationDelta (fineTarget, baseFine, fineModulation) / 100.0);
    return finiteOrZero (coarse) + fine;
}

double VoicePitch::midiPitch (double frequencyHz) noexcept
{
    return 12.0 * std::log2 (frequencyHz / 440.0) + 69.0;
}

double VoicePitch::noteFrequency (int note) noexcept
{
    return 440.0 * std::exp2 ((static_cast<double> (note) - 69.0) / 12.0);
}

double VoicePitch::filterKeyTrackingFrequency (double frequencyHz, bool mpe, double mpeRatio) noexcept
{
    if (!mpe || !(std::isfinite (frequencyHz) && frequencyHz > 0.0))
        return frequencyHz;

    const auto product = frequencyHz * mpeRatio;
    return std::isfinite (product) && product > 0.0 ? product : frequencyHz;
}

double VoicePitch::sanitiseKeyTracking (double frequencyHz) noexcept
{
    // Tested first because NaN < 0 is false, so the comparison below would let a NaN through.
    if (!std::isfinite (frequencyHz))
        return middleCHz;
    return frequencyHz < 0.0 ? 0.0 : frequencyHz;
}
} // namespace marlume::synth

/*
 * Shapes one modulation route's source value into its contribution to a target. Sanitising bounds
 * the stored settings first; the compiling constructor then bakes the remap curve and the
 * quantiser's scale distances into tables, relying on those bounds. Evaluation runs in a fixed
 * order: clamp the source, remap, scale by amount and polarity, scale by via, then snap to the
 * scale. The tables are written in the constructor alone, so evaluation just reads them.
 */
#include "modulation/RouteExpression.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{
namespace
{
// Keeps the divisor in the remap table build above zero when both input ends coincide.
constexpr float minimumInputSpan = 0.0001f;

// The % operator keeps the sign of its left operand, so -1 % 12 is -1; adding 12 and reducing
// again gives 11, a usable table index.
int positiveModulo12 (int value) noexcept
{
    return ((value % 12) + 12) % 12;
}
} // namespace

//==============================================================================
void RouteExpression::sanitise (int sourceCount) noexcept
{
    if (viaSource < 0 || viaSource >= sourceCount)
        viaSource = -1;

    if (! std::isfinite (remapInLow) || remapInLow < 0.0f)
        remapInLow = 0.0f;
    else if (remapInLow > 1.0f)
        remapInLow = 1.0f;

    if (! std::isfinite (remapInHigh))
        remapInHigh = 1.0f;
    // The low end is already bounded here, which this test depends on. The high end may pass 1
    // slightly: a low end of 1 needs a high end of 1.0001 to keep the span.
    if (remapInHigh < remapInLow + minimumInputSpan)
        remapInHigh = remapInLow + minimumInputSpan;
    else if (remapInHigh > 1.0f + minimumInputSpan)
        remapInHigh = 1.0f + minimumInputSpan;

    if (! std::isfinite (remapOutLow) || remapOutLow < 0.0f)
        remapOutLow = 0.0f;
    else if (remapOutLow > 1.0f)
        remapOutLow = 1.0f;

    if (! std::isfinite (remapOutHigh))
        remapOutHigh = 1.0f;
    remapOutHigh = std::clamp (remapOutHigh, 0.0f, 1.0f);

    if (! std::isfinite (remapCurve))
        remapCurve = 0.0f;
    remapCurve = std::clamp (remapCurve, -1.0f, 1.0f);

    pitchScale = static_cast<std::uint16_t> (pitchScale & 0x0fffu);
    // An empty mask would leave the scale searches in the constructor without a match, so it
    // becomes the full chromatic mask.
    if (pitchScale == 0)
        pitchScale = 4095;

    pitchRoot = std::clamp (pitchRoot, 0, 11);
}

bool RouteExpression::operator== (const RouteExpression& other) const noexcept
{
    return viaSource == other.viaSource
        && viaInverted == other.viaInverted
        && remapEnabled == other.remapEnabled
        && remapInLow == other.remapInLow
        && remapInHigh == other.remapInHigh
        && remapOutLow == other.remapOutLow
        && remapOutHigh == other.remapOutHigh
        && remapCurve == other.remapCurve
        && pitchQuantize == other.pitchQuantize
        && pitchScale == other.pitchScale
        && pitchRoot == other.pitchRoot
        && semitoneStep == other.semitoneStep;
}

//==============================================================================
CompiledRouteExpression::CompiledRouteExpression() noexcept
    : CompiledRouteExpression (RouteExpression {}, 1.0f)
{
}

// Takes the expression as given without sanitising it, so callers sanitise first. Tables of a
// disabled stage stay zero and evaluate() does not read them.
CompiledRouteExpression::CompiledRouteExpression (const RouteExpression& e, float unitsPerSemitoneToUse) noexcept
    : expression (e),
      unitsPerSemitone (unitsPerSemitoneToUse)
{
    if (expression.remapEnabled)
    {
        // The curve is baked here so that the audio thread never computes a power.
        const auto curve = static_cast<double> (expression.remapCurve);
        // The exponent doubles with each quarter of curve: 0.25 gives 2, 0.5 gives 4 and 1 gives
        // 16.
        const auto power = std::pow (2.0, 4.0 * std::abs (curve));
        const auto inLow = static_cast<double> (expression.remapInLow);
        const auto inSpan = static_cast<double> (expression.remapInHigh) - inLow;
        const auto outLow = static_cast<double> (expression.remapOutLow);
        const auto outSpan = static_cast<double> (expression.remapOutHigh) - outLow;

        for (int k = 0; k < remapTableSize; ++k)
        {
            const auto x = static_cast<double> (k) / 64.0;
            const auto n = std::clamp ((x - inLow) / inSpan, 0.0, 1.0);

            double y = n;
            if (curve > 0.0)
                y = std::pow (n, power);
            else if (curve < 0.0)
                y = 1.0 - std::pow (1.0 - n, power);

            remapTable[static_cast<std::size_t> (k)] = static_cast<float> (outLow + y * outSpan);
        }
    }

    if (expression.pitchQuantize)
    {
        const auto inScale = [this] (int pitchClass)
        {
            return (expression.pitchScale >> positiveModulo12 (pitchClass)) & 1u;
        };

        // Stores the distance from each pitch class to the nearest scale tone below and above,
        // zero when it is in the scale itself. With mask 2741 (bits 0, 2, 4, 5, 7, 9, 11), class 1
        // gets one step either way.
        for (int i = 0; i < 12; ++i)
        {
            for (int k = 0; k < 12; ++k)
            {
                if (inScale (i - k))
                {
                    downSteps[static_cast<std::size_t> (i)] = k;
                    break;
                }
            }

            for (int k = 0; k < 12; ++k)
            {
                if (inScale (i + k))
                {
                    upSteps[static_cast<std::size_t> (i)] = k;
                    break;
                }
            }
        }
    }
}

float CompiledRouteExpression::evaluate (float source, float via, float amount, bool bipolar) const noexcept
{
    auto x = std::clamp (source, 0.0f, 1.0f);

    // A NaN source passes the clamp unchanged (producers keep sources finite);
    // it must not index the table.
    if (expression.remapEnabled && x == x)
    {
        const auto scaled = 64.0f * x;
        // A source of 1 scales to 64; capping the index at 63 keeps i + 1 inside the 65 entries,
        // and the fraction of 1 then yields the last entry.
        const auto i = std::min (static_cast<int> (std::floor (scaled)), 63);
        const auto low = remapTable[static_cast<std::size_t> (i)];
        const auto high = remapTable[static_cast<std::size_t> (i + 1)];
        x = low + (high - low) * (scaled - static_cast<float> (i));
    }

    auto v = amount * (bipolar ? 2.0f * x - 1.0f : x);

    if (expression.viaSource >= 0)
    {
        const auto w = std::clamp (via, 0.0f, 1.0f);
        v = expression.viaInverted ? v * (1.0f - w) : v * w;
    }

    // A zero contribution stays zero even when the root puts it outside the scale.
    if (expression.pitchQuantize && v != 0.0f && unitsPerSemitone != 0.0f && std::isfinite (v))
    {
        // Contributions are bounded by the target range; the clamp only keeps
        // the integer conversion defined for absurd units.
        const auto s = std::clamp (v / unitsPerSemitone, -1.0e6f, 1.0e6f);
        const auto o = static_cast<int> (std::floor (s));
        const auto d = o - expression.pitchRoot;
        const auto down = static_cast<float> (o - downSteps[static_cast<std::size_t> (positiveModulo12 (d))]);
        const auto up = static_cast<float> (o + 1 + upSteps[static_cast<std::size_t> (positiveModulo12 (d + 1))]);

        // Picks the nearer tone, and the lower on a tie. With mask 2741 and root 0, 1.4 semitones
        // lies between 0 and 2 and goes to 2, while exactly 1.0 goes to 0.
        v = (up - s >= s - down) ? down * unitsPerSemitone : up * unitsPerSemitone;
    }

    return v;
}

} // namespace marlume::modulation

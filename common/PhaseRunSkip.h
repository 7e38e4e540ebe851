#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace marlume::common
{
/**
    Steps a phase accumulator that nobody hears or reads (a silent sub
    oscillator, a VCO at level 0, an LFO no route reads) over a run of
    samples, ending bit for bit where stepping sample by sample would: per
    sample p = p + increment, and 1 is taken off once p reaches 1.

    Why whole stretches can be taken at once: while p stays inside one binade
    [2^(e-1), 2^e), p is a multiple of that binade's spacing u, so the rounded
    sum p + increment is p plus the increment rounded to a multiple of u (the
    same amount on every step; where the increment sits exactly half-way
    between two multiples, round-to-even makes every sum an even multiple,
    so from an even one p moves by the even one of the two). So p moves by
    one fixed multiple of u per step until the next step would leave the
    binade; that step, a tie's first step from an odd multiple, a wrap and
    anything outside the domain below (an increment of 1 or more, not above
    0, a phase outside [0, 1), tiny phases near the subnormals) go through
    the caller's own step, and a phase that step leaves unchanged (a zero
    increment) ends the run. Every wrap goes through the caller's step, so a
    step may also act on a wrap (an LFO's random draws). A cycle costs about one pass per binade between the increment and 1
    instead of one per sample.

    Pure arithmetic: no allocation, no lock; the audio thread's.
*/
class PhaseRunSkip
{
public:
    /** step (p) is one sample of the caller's accumulator; it must give
        p + increment, less 1 when that reaches 1, for 0 <= p < 1 and
        0 < increment < 1 (any wrap rule that agrees there). */
    template <typename Step>
    static double advance (double phase, double increment, std::int64_t samples, Step&& step) noexcept
    {
        const bool inDomain = increment > 0.0 && increment < 1.0;
        while (samples > 0)
        {
            if (!inDomain || !(phase >= smallestSkipped && phase < 1.0))
            {
                // The step depends on the phase alone: a phase it leaves as it
                // was (a zero increment, one too small to move it) stays so.
                const auto next = step (phase);
                --samples;
                if (sameBits (next, phase))
                    return next;
                phase = next;
                continue;
            }

            // u: the spacing of phase's binade [2^(e-1), 2^e), e <= 0; P = phase / u.
            constexpr double binadeEnd = 9007199254740992.0; // 2^53
            double u, perSpacing;
            binadeSpacing (phase, u, perSpacing);
            const auto r = increment * perSpacing; // exact: a power-of-two scale
            const auto P = static_cast<std::int64_t> (phase * perSpacing);
            std::int64_t R = 0; // the step in spacings, while the sums stay in the binade
            if (r < binadeEnd)
            {
                const auto W = static_cast<std::int64_t> (r); // floor: r is positive
                const auto fraction = r - static_cast<double> (W); // exact
                if (W == 0 && fraction < 0.5)
                    return phase; // below half a spacing: every step leaves the phase where it is

                if (fraction < 0.5)
                    R = W;
                else if (fraction > 0.5)
                    R = W + 1;
                else if ((P & 1) == 0)
                    R = W + (W & 1); // a tie rounds to the even sum: from an even P, P + W or P + W + 1, even again
            }

            if (R > 0)
            {
                // Steps k with P + k R below 2^53 stay in the binade.
                const auto fits = (static_cast<std::int64_t> (binadeEnd) - 1 - P) / R;
                const auto k = std::min (samples, fits);
                if (k > 0)
                {
                    phase = static_cast<double> (P + k * R) * u;
                    samples -= k;
                    if (samples == 0)
                        break;
                }
            }

            // This step leaves the binade (or wraps).
            phase = step (phase);
            --samples;
        }
        return phase;
    }

private:
    // Below this the spacing would reach the subnormals; such phases step one by one.
    static constexpr double smallestSkipped = 0x1p-960;

    static bool sameBits (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    /** u, phase's spacing (its exponent less the significand's 52 bits), and
        1 / u, both powers of two built from the exponent bits; phase is
        normal, at least smallestSkipped and below 1, so both are normal. */
    static void binadeSpacing (double phase, double& u, double& perSpacing) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &phase, sizeof bits);
        const auto exponentBits = (bits >> 52) & 0x7ffu;
        const std::uint64_t spacingBits = (exponentBits - 52u) << 52;
        const std::uint64_t inverseBits = (2046u - (exponentBits - 52u)) << 52;
        std::memcpy (&u, &spacingBits, sizeof u);
        std::memcpy (&perSpacing, &inverseBits, sizeof perSpacing);
    }
};
} // namespace marlume::common

#include "synth/filter/FilterDisplayResponse.h"

#include "common/SampleSanitiser.h"
#include "common/VowelFormantTable.h"
#include "synth/filter/VoiceFilterCutoffLimits.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
float gainOfDb (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

using marlume::dsp::SampleSanitiser;

/** Three resonant band-passes at the vowel's formants, summed in power. The
    shift s maps the cutoff onto the formants: 1/4 at 8 Hz, 1 at `top`
    (8 kHz, or 0.455 × rate when lower) and 4 at the highest cutoff, so the
    cutoff moves the vowel two octaves down or up. */
float formantMagnitude (float f, float fc, float r, float vowel, float sampleRate) noexcept
{
    const auto formants = fx::VowelFormantTable::interpolate (vowel);
    const auto sr = sampleRate > 1000.0f ? sampleRate : 44100.0f;
    const auto fmax = std::min (0.455f * sr, 20000.0f);
    const auto c = fc < 8.0f ? 8.0f : std::min (fc, fmax);
    const auto top = std::min (fmax, 8000.0f);

    float shift = 1.0f;
    if (c <= top)
        shift = top > 8.0f ? 0.25f * std::exp2 (2.0f * std::log (c / 8.0f) / std::log (top / 8.0f)) : 1.0f;
    else
        shift = std::exp2 (2.0f * std::log (c / top) / std::log (fmax / top));

    const auto qScale = std::clamp (std::exp2 (2.0f * (r - 0.18f)), 0.45f, 3.2f);

    float sum = 0.0f;
    for (const auto& formant : formants.formants)
    {
        const auto fr = std::max (formant.frequencyHz * shift, 20.0f);
        const auto bw = std::max (formant.bandwidthHz * shift, 8.0f);
        const auto rho = std::max (f / fr, 1.0e-6f);
        const auto q = std::clamp (fr / bw * qScale, 0.35f, 30.0f);
        const auto d = std::sqrt (std::max ((rho / q) * (rho / q) + (1.0f - rho * rho) * (1.0f - rho * rho), 1.0e-8f));
        const auto band = gainOfDb (formant.gainDb) * rho / (q * d);
        sum += band * band;
    }
    return std::sqrt (std::max (sum, 1.0e-8f));
}
/** The clean ladders (LP 18, LP 24, LP 36) as they sound at resonance 0: a
    cascade of `poles` identical trapezoidal one-poles, each
    1 / sqrt(1 + (t / tp)²) with t = tan(pi f / rate). The filters set the
    stages' tangent tp from the cutoff's tangent T as T / divisor (LP 18
    1.1719, LP 24 1, LP 36 0.8046), so that a resonant peak lands on the
    cutoff; without resonance each corner (-3 dB) lies near 0.435 x cutoff and
    the response at the cutoff is -11 to -13 dB. The cutoff is limited as the
    filters limit it (0.455 x rate) and the frequency stays below Nyquist. */
float ladderMagnitude (int poles, float divisor, float f, float fc, float sampleRate) noexcept
{
    constexpr auto pi = 3.14159265358979f;
    const auto sr = sampleRate > 1000.0f ? sampleRate : 44100.0f;
    const auto cutoffTangent = std::tan (pi * std::clamp (fc, 8.0f, 0.455f * sr) / sr);
    const auto tangent = std::tan (pi * std::clamp (f, 0.0f, 0.4999f * sr) / sr);
    const auto x = tangent * divisor / cutoffTangent;
    return std::pow (1.0f + x * x, -0.5f * (float) poles);
}
/** LP 12 and HP as they sound: the state-variable stage runs at the cutoff
    the voice filter shifts for them (0.43496 x for LP 12, / 0.43496 for HP at
    resonance 0, none from resonance 0.9), a two-pole Butterworth response in
    the stage's own (trapezoidal) frequency scale. */
float stateVariableMagnitude (bool highPass, float f, float fc, float r, float sampleRate) noexcept
{
    constexpr auto pi = 3.14159265358979f;
    const auto sr = sampleRate > 1000.0f ? sampleRate : 44100.0f;
    const auto type = highPass ? FilterType::highPass : FilterType::lowPass12;
    const auto shifted = VoiceFilterCutoffLimits::compensated (type, std::clamp (fc, 8.0f, 20000.0f), std::clamp (r, 0.0f, 1.0f));
    const auto stageTangent = std::tan (pi * std::clamp (shifted, 8.0f, 0.455f * sr) / sr);
    const auto x = std::max (std::tan (pi * std::clamp (f, 0.0f, 0.4999f * sr) / sr) / stageTangent, 1.0e-4f);
    const auto ratio = highPass ? 1.0f / x : x;
    return 1.0f / std::sqrt (1.0f + ratio * ratio * ratio * ratio);
}
} // namespace

float FilterDisplayResponse::magnitude (FilterType type, float f, float fc, float r, float d, float vowel,
                                        float sampleRate) noexcept
{
    fc = std::isfinite (fc) && fc > 0.0f ? fc : 8.0f;
    f = SampleSanitiser::finiteOr (f, fc);
    r = SampleSanitiser::finiteOr (r, 0.0f);
    d = SampleSanitiser::finiteOr (d, 0.0f);
    sampleRate = SampleSanitiser::finiteOr (sampleRate, 44100.0f);

    const auto u = 1.0f + d / 80.0f; // drive lifts every type alike
    const auto x = std::max (f / fc, 1.0e-4f);
    const auto q = 0.72f + 28.0f * r * r;
    const auto typeIndex = static_cast<std::int32_t> (type);

    float base = 1.0f;
    switch (typeIndex)
    {
        case 0: base = stateVariableMagnitude (false, f, fc, r, sampleRate); break;
        case 5: base = ladderMagnitude (3, 1.1719f, f, fc, sampleRate); break;
        case 1: base = ladderMagnitude (4, 1.0f, f, fc, sampleRate); break;
        case 6: base = ladderMagnitude (6, 0.8046f, f, fc, sampleRate); break;
        case 2: base = stateVariableMagnitude (true, f, fc, r, sampleRate); break;
        case 3:
        {
            const auto xq = x / q;
            base = std::clamp (xq / std::max (std::sqrt (xq * xq + (1.0f - x * x) * (1.0f - x * x)), 1.0e-4f), 0.0f, 4.0f);
            break;
        }
        case 4:
        {
            const auto xq = x / q;
            return std::abs (1.0f - x * x) / std::max (std::sqrt (xq * xq + (1.0f - x * x) * (1.0f - x * x)), 1.0e-4f) * u;
        }
        case 7:
        {
            // Resonance sets the feedback; peaks on whole multiples of the cutoff.
            const auto rho = std::clamp (r, 0.0f, 1.0f);
            const auto gc = std::min (1.16f * rho * rho, 0.995f);
            const auto theta = 2.0f * 3.14159265358979f * f / std::max (fc, 1.0f);
            return (1.0f - 0.72f * gc) / std::sqrt (std::max (1.0f + gc * gc - 2.0f * gc * std::cos (theta), 1.0e-8f)) * u;
        }
        case 8: return formantMagnitude (f, fc, r, vowel, sampleRate) * u;
        default: break; // outside 0..8: flat, with the resonance bump below
    }

    // The resonance bump: centred on the cutoff, its width in squared octaves
    // shrinking from 0.18 (resonance 0) to 0.045 (resonance 1); 36 dB high at
    // full resonance plus 0.12 dB per unit of drive times the resonance.
    const auto octaves = std::log2 (x);
    const auto bump = std::exp (-octaves * octaves / (0.18f - 0.135f * std::clamp (r, 0.0f, 1.0f)));
    const auto peakDb = (36.0f * std::pow (std::max (r, 0.0f), 1.35f) + 0.12f * r * d) * bump;
    return base * gainOfDb (peakDb) * u;
}
} // namespace marlume::synth

/*
 * Turns a telemetry snapshot of the filter into the curve the editor draws. calculate settles a
 * valid frequency range, samples magnitudeDecibels at log-spaced points and then has populatePeaks
 * mark formants or comb harmonics through that same function, so a marker's level agrees with the
 * curve at its frequency. formantMagnitude and populatePeaks share displayShift, which keeps the
 * formant markers on the drawn bands. Nothing is kept between calls.
 */
#include "fx/effects/multimode_filter/MultimodeFilterResponseModel.h"

#include "common/VowelFormantTable.h"
#include "fx/effects/multimode_filter/FxFilterMode.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float pi = 3.14159265358979323846f;

// Runs from 0.5 at r = 0 through about 1.22 at r = 0.5 to 18 at r = 1.
float quality (float r) noexcept
{
    return 0.5f * std::pow (36.0f, r * r);
}

// Magnitude of 1 − x² + jx/q, a second-order section's denominator at x = f/fc. At x = 1 it is
// 1/q, so the low-pass reads q there; the floor keeps the result at 1e-4 or more, since callers
// divide by it.
float denominator (float x, float q) noexcept
{
    const auto a = 1.0f - x * x;
    const auto b = x / q;
    return std::sqrt (std::max (1.0e-8f, a * a + b * b));
}

struct DisplayShift
{
    float shift, maxHz, dflt;
};

/** The display's one-octave formant shift for a snapshot. */
DisplayShift displayShift (const MultimodeFilterTelemetrySnapshot& s) noexcept
{
    const auto maxHz = MultimodeFilterConfig::highestCutoffHz (MultimodeFilterConfig::sanitiseSampleRate ((double)s.sampleRate));
    const auto dflt = std::min (maxHz, 8000.0f);
    auto c = std::isfinite (s.effectiveCutoffHz) && s.effectiveCutoffHz > 0.0f ? s.effectiveCutoffHz : dflt;
    c = c < 20.0f ? 20.0f : std::min (maxHz, c);

    float shift = 1.0f;
    // Two log interpolations that meet at dflt. With dflt at 8000, 20 Hz gives 0.5, 400 Hz about
    // 0.71, 8000 Hz gives 1 and maxHz gives 2. If maxHz is 8000 or less, c cannot exceed dflt and
    // the lower branch covers everything.
    if (c > dflt)
    {
        const auto l = std::log (maxHz / dflt);
        shift = l > 0.0f ? std::exp2 (std::log (c / dflt) / l) : 1.0f;
    }
    else
    {
        const auto l = std::log (dflt / 20.0f);
        shift = l > 0.0f ? 0.5f * std::exp2 (std::log (c / 20.0f) / l) : 1.0f;
    }
    return {shift, maxHz, dflt};
}

float logPosition (float hz, float minHz, float maxHz) noexcept
{
    const auto c = std::clamp (std::isfinite (hz) && hz > 0.0f ? hz : minHz, minHz, maxHz);
    const auto p = std::log (c / minHz) / std::log (maxHz / minHz);
    return std::isnan (p) ? 0.0f : std::clamp (p, 0.0f, 1.0f);
}

bool addPeak (MultimodeFilterResponseSnapshot& r, float hz) noexcept
{
    // A full table returns false, which ends the comb's loop.
    if (r.peakCount >= MultimodeFilterResponseSnapshot::maxPeaks)
        return false;
    r.peaks[r.peakCount++] = {hz, MultimodeFilterResponseModel::magnitudeDecibels (r.telemetry, hz)};
    return true;
}
} // namespace

float MultimodeFilterResponseModel::formantMagnitude (const MultimodeFilterTelemetrySnapshot& s, float f) noexcept
{
    const auto formants = VowelFormantTable::interpolate (s.vowel);
    const auto shift = displayShift (s).shift;
    const auto resonanceScale = std::clamp (std::exp2 (2.0f * (s.resonance - 0.18f)), 0.45f, 3.2f);

    float sum = 0.0f;
    for (const auto& formant : formants.formants)
    {
        const auto fb = std::max (20.0f, formant.frequencyHz * shift);
        const auto bw = std::max (10.0f, formant.bandwidthHz * shift);
        const auto xb = std::max (f / fb, 1.0e-6f);
        auto q = resonanceScale * fb / bw;
        q = q < 0.35f ? 0.35f : std::min (q, 30.0f);
        const auto gb = std::pow (10.0f, formant.gainDb / 20.0f);
        // At the centre (xb = 1) the denominator is 1/q, so band equals gb whatever the resonance.
        // Summing squares adds the bands as power, without their phases.
        const auto band = gb * xb / (q * denominator (xb, q));
        sum += band * band;
    }
    return std::sqrt (std::max (1.0e-8f, sum));
}

float MultimodeFilterResponseModel::magnitudeDecibels (const MultimodeFilterTelemetrySnapshot& s, float frequencyHz) noexcept
{
    const auto f = std::isfinite (frequencyHz) && frequencyHz > 0.0f ? frequencyHz : 20.0f;
    const auto fc = std::isfinite (s.effectiveCutoffHz) && s.effectiveCutoffHz > 0.0f ? s.effectiveCutoffHz : 8000.0f;
    const auto r = std::isfinite (s.resonance) ? std::clamp (s.resonance, 0.0f, 1.0f) : 0.0f;
    const auto x = std::max (f / fc, 1.0e-6f);
    const auto q = quality (r);
    // Two equal sections in series double the peak in dB, so the 24 dB modes get less resonance:
    // at r = 1, q24 is about 3.2, which squared is some 20 dB, against 25 dB for one section at q
    // = 18.
    const auto r24 = std::clamp (0.72f * r, 0.0f, 1.0f);
    const auto q24 = quality (r24);
    const auto octaves = std::log2 (x);
    const auto bump = std::exp (-(octaves * octaves) / (2.0f * 0.1444f));

    float h = 1.0f;
    switch (s.mode)
    {
        case (std::uint8_t)FxFilterMode::lowPass12:
            h = 1.0f / denominator (x, q);
            break;
        case (std::uint8_t)FxFilterMode::lowPass24:
            h = 1.0f / denominator (x, q24), h *= h;
            break;
        case (std::uint8_t)FxFilterMode::highPass12:
            h = x * x / denominator (x, q);
            break;
        case (std::uint8_t)FxFilterMode::highPass24:
            h = x * x / denominator (x, q24), h *= h;
            break;
        case (std::uint8_t)FxFilterMode::bandPass:
            h = x / (q * denominator (x, q));
            break;
        case (std::uint8_t)FxFilterMode::notch:
            h = std::abs (1.0f - x * x) / denominator (x, q);
            break;
        case (std::uint8_t)FxFilterMode::peak:
            h = 1.0f + (std::pow (10.0f, 18.0f * r * r / 20.0f) - 1.0f) * x / (q * denominator (x, q));
            break;
        case (std::uint8_t)FxFilterMode::comb:
        {
            const auto fb = 0.985f * r * r;
            // The root is the magnitude of 1 − fb·e^(−jω), smallest at multiples of fc. At r = 1
            // the teeth reach 0.2908 / 0.015, about +26 dB, and halfway between them the level is
            // 0.2908 / 1.985, about −17 dB.
            h = (1.0f - 0.72f * fb) / std::sqrt (std::max (1.0e-8f, 1.0f + fb * fb - 2.0f * fb * std::cos (2.0f * pi * f / std::max (1.0f, fc))));
            break;
        }
        case (std::uint8_t)FxFilterMode::formant:
            h = formantMagnitude (s, f);
            break;
        case (std::uint8_t)FxFilterMode::lowPass18:
            // At cutoff the Butterworth part is down 3.0103 dB, which the odd decimals cancel: at
            // r = 1 the curve stands at 21 dB there, and at 24 dB for the 36 dB mode below.
            h = (1.0f + (std::pow (10.0f, 24.0103f * r * r / 20.0f) - 1.0f) * bump) / std::sqrt (std::max (1.0e-8f, 1.0f + std::pow (x, 6.0f)));
            break;
        case (std::uint8_t)FxFilterMode::lowPass36:
            h = (1.0f + (std::pow (10.0f, 27.0103f * r * r / 20.0f) - 1.0f) * bump) / std::sqrt (std::max (1.0e-8f, 1.0f + std::pow (x, 12.0f)));
            break;
        default:
            break;
    }

    float total = 1.0f;
    if (!s.bypassed)
    {
        const auto m = std::isfinite (s.mix) ? std::clamp (s.mix, 0.0f, 1.0f) : 1.0f;
        // Equal-power mix with wet and dry magnitudes added as if in phase: h = 1 at half mix
        // gives 1.414, about +3 dB.
        const auto a = m * pi * 0.5f;
        total = std::sin (a) * std::max (h, 0.0f) + std::cos (a);
    }
    const auto db = 20.0f * std::log10 (std::max (1.0e-8f, total));
    return std::isfinite (db) ? std::clamp (db, -96.0f, 36.0f) : -96.0f;
}

void MultimodeFilterResponseModel::populatePeaks (MultimodeFilterResponseSnapshot& response) noexcept
{
    const auto& s = response.telemetry;
    if (s.mode == (std::uint8_t)FxFilterMode::formant)
    {
        const auto formants = VowelFormantTable::interpolate (s.vowel);
        const auto shift = displayShift (s).shift;
        for (const auto& formant : formants.formants)
        {
            const auto hz = formant.frequencyHz * shift;
            if (hz >= response.minHz && hz <= response.maxHz)
                addPeak (response, hz);
        }
    }
    else if (s.mode == (std::uint8_t)FxFilterMode::comb)
    {
        const auto spacing = std::isfinite (s.effectiveCutoffHz) ? std::max (1.0f, s.effectiveCutoffHz) : 8000.0f;
        // Starts at the first harmonic inside the range, never at 0 Hz. Over 20..20000 Hz a
        // spacing of 500 marks 40 peaks; a spacing of 100 would need 200 and stops when the table
        // is full.
        for (auto k = std::max (1.0f, std::ceil (response.minHz / spacing)); k * spacing <= response.maxHz; k += 1.0f)
            if (!addPeak (response, k * spacing))
                break;
    }
}

MultimodeFilterResponseSnapshot MultimodeFilterResponseModel::calculate (const MultimodeFilterTelemetrySnapshot& snapshot, float minHz, float maxHz) noexcept
{
    MultimodeFilterResponseSnapshot r;
    r.telemetry = snapshot;

    const auto low = std::isfinite (minHz) && minHz > 0.0f ? minHz : 20.0f;
    auto high = std::isfinite (maxHz) && maxHz > 0.0f ? maxHz : 20000.0f;
    // Keeps the log axis at least 1% wide, so logPosition never divides by log 1.
    high = std::max (high, 1.01f * low);
    r.minHz = low;
    r.maxHz = high;
    r.cutoffPosition = logPosition (snapshot.cutoffHz, low, high);
    r.effectiveCutoffPosition = logPosition (snapshot.effectiveCutoffHz, low, high);

    const auto ratio = high / low;
    for (size_t i = 0; i < MultimodeFilterResponseSnapshot::numPoints; ++i)
    {
        // Both ends are hit: i = 0 gives low and i = 255 gives high. Over 20..20000 Hz, i = 51
        // lands near 80 Hz.
        const auto f = low * std::pow (ratio, (float)i / (float)(MultimodeFilterResponseSnapshot::numPoints - 1));
        r.points[i] = {f, magnitudeDecibels (snapshot, f)};
    }
    // Comes last because it reads the telemetry and range stored above.
    populatePeaks (r);
    return r;
}
} // namespace marlume::fx

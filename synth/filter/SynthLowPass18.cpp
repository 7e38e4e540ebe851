/*
 * Turns a cutoff meant for the whole three-pole cascade into the lower cutoff its stages need, and
 * hands it to the ladder together with the feedback. The update method clamps and stores the
 * controls per channel, and applyChannel derives the ladder's settings from that stored pair, so
 * reset can rebuild both channels without new input. The sample rate has to reach the ladder
 * before reset runs, an order prepare keeps.
 */
#include "synth/filter/SynthLowPass18.h"

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
using namespace filtercore;

void SynthLowPass18::setMathCache (FilterMathCache* cache) noexcept
{
    mathCache = cache;
    ladder.setMathCache (cache);
}

void SynthLowPass18::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    ladder.setSampleRate (sampleRate);
    reset();
}

void SynthLowPass18::reset() noexcept
{
    ladder.reset();
    applyChannel (0);
    applyChannel (1);
}

void SynthLowPass18::update (int channel, float cutoffHz, float newResonance) noexcept
{
    const auto ceiling = sampleRate > 0.0 ? static_cast<float> (0.455 * sampleRate) : 20065.5f;
    auto cutoff = std::isfinite (cutoffHz) ? cutoffHz : 8.0f;
    cutoff = std::min (ceiling, cutoff);
    if (cutoff < 8.0f)
        cutoff = 8.0f;
    const auto r = clampUnit (newResonance);
    const auto c = static_cast<std::size_t> (channel > 0 ? 1 : 0);

    if (productCutoffHz[c] == cutoff && resonance[c] == r)
        return;

    productCutoffHz[c] = cutoff;
    resonance[c] = r;
    applyChannel (c);
}

void SynthLowPass18::applyChannel (std::size_t c) noexcept
{
    const auto pole = poleCutoffForProductCutoff (productCutoffHz[c], resonance[c], sampleRate, mathCache);
    ladder.update ((int)c, static_cast<float> (pole), 8.0f * shapedLadderResonance (resonance[c]), 0.27f);
}

double SynthLowPass18::poleCutoffForProductCutoff (double productCutoffHz, float resonance, double rate,
                                                   FilterMathCache* cache) noexcept
{
    auto p = static_cast<float> (productCutoffHz);
    if (!std::isfinite (p))
        p = 8.0f;
    rate = sanitiseSampleRate (rate);
    const auto maxHz = 0.455 * rate;

    p = std::min (static_cast<float> (maxHz), p);
    if (p < 8.0f)
        p = 8.0f;

    const auto T = filterTangent (cache, p * pi / rate);
    const auto h = shapedLadderResonance (resonance);
    // The cap affects the divisor alone. applyChannel passes the uncapped feedback, about 8.4 at
    // full resonance, so the tuning stays at sqrt(3) while the loop gain goes past 8.
    const auto kc = std::min (static_cast<double> (h * 8.0f), 8.0);

    // At full feedback (kc = 8) the divisor is sqrt(3): the three-pole
    // oscillation then sits on the product cutoff.
    auto divisor = kc <= 0.0 ? 0.0 : filterPower (cache, kc, 1.0 / 3.0) * 0.8660254037844386;
    // The floor decides while kc is below about 2.48, because (1.1719 / 0.8660)^3 is about 2.48.
    divisor = std::max (divisor, 1.1719);

    const auto pole = std::atan (T / divisor) * rate / pi;
    // The lower bound matters here: a product cutoff of 8 Hz divided by 1.1719 would give a pole
    // near 6.8 Hz.
    return std::clamp (pole, 8.0, maxHz);
}
} // namespace marlume::synth

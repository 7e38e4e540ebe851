/*
 * Turns a resonance and a filter type into cutoff limits in Hz, and shifts nominal cutoffs for two
 * of the types. prepare must run first, since the limits scale with its rate and it drops limits
 * remembered for the old one. maximum fetches the ceiling and hands it to lowPass36Maximum, which
 * computes only on a resonance it does not hold. compensated uses no state and does not limit its
 * result.
 */
#include "synth/filter/VoiceFilterCutoffLimits.h"

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace marlume::synth
{
using namespace filtercore;

void VoiceFilterCutoffLimits::prepare (double newSampleRate, FilterMathCache* cache) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    mathCache = cache;
    lastCeiling = {};
    lowPass36 = {};
    nextEntry = 0;
}

float VoiceFilterCutoffLimits::computeCeiling (float resonance) const noexcept
{
    const auto r = static_cast<double> (clampUnit (resonance));
    return std::max (8.0f, static_cast<float> ((0.455 - 0.055 * r * r) * sampleRate));
}

float VoiceFilterCutoffLimits::lowPass36Maximum (float resonance, float top) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (resonance);
    for (const auto& entry : lowPass36)
        if (entry.valid && entry.resonanceBits == bits)
            return std::min (entry.value, top);

    const auto highest = computeLowPass36Limit (resonance);
    // The limit is stored before top is applied, so an entry depends on resonance alone. nextEntry
    // flips between 0 and 1, so the older entry is overwritten.
    lowPass36[nextEntry] = {bits, highest, true};
    nextEntry ^= 1;
    return std::min (highest, top);
}

float VoiceFilterCutoffLimits::computeLowPass36Limit (float resonance) const noexcept
{
    // The product cutoff whose pole cutoff is 0.455 × rate (see SynthLowPass36).
    const auto e = shapedLadderResonance (resonance);
    const auto n = std::clamp (static_cast<double> (e * 2.3703704f) / 2.3703703703703702, 0.0, 1.0);
    // The cubic runs from 0 to 1 with n, taking the ratio from 0.8046 down to about 0.57735.
    const auto ratio = 0.8046 - 0.22724973081037425 * (3.0 - 2.0 * n) * n * n;
    const auto T = filterTangent (mathCache, 1.429424657383356);
    return static_cast<float> (std::atan (T * ratio) * sampleRate / pi);
}

float VoiceFilterCutoffLimits::compensated (FilterType type, float cutoff, float resonance) noexcept
{
    if (type != FilterType::lowPass12 && type != FilterType::highPass)
        return cutoff;
    // At resonance 0.45, e is 0.5 and h is 0.71748: 1000 Hz becomes about 717 Hz for LP 12 and
    // 1394 Hz for HP.
    const auto e = std::clamp (resonance / 0.9f, 0.0f, 1.0f);
    auto h = (3.0f - 2.0f * e) * e * e * 0.56504f + 0.43496f;
    if (type == FilterType::highPass)
        h = 1.0f / h;
    return cutoff * h;
}
} // namespace marlume::synth

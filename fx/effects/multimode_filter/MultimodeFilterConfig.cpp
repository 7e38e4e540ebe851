/*
 * Combines knob cutoff, semitone modulation and key tracking into one bounded cutoff, and derives
 * the warped coefficient and ramp lengths from the sample rate. effectiveCutoffHz sanitises the
 * raw rate itself; the other functions taking a rate expect that done already. Nothing is stored
 * between calls.
 */
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
double MultimodeFilterConfig::sanitiseSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? std::clamp (sampleRate, lowestSampleRate, highestSampleRate) : 44100.0;
}

float MultimodeFilterConfig::highestCutoffHz (double sanitisedRate) noexcept
{
    // At 44.1 kHz the rate decides, giving 19845 Hz; at 48 kHz the 20 kHz cap does.
    return (float)std::min (0.45 * sanitisedRate, 20000.0);
}

float MultimodeFilterConfig::highestCutoffHz (double sanitisedRate, FxFilterMode mode) noexcept
{
    const auto limit = highestCutoffHz (sanitisedRate);
    return mode == FxFilterMode::comb ? std::min (limit, combHighestHz) : limit;
}

float MultimodeFilterConfig::sanitiseCutoff (float cutoffHz, float limitHz) noexcept
{
    // Tested first because NaN and positive infinity would otherwise come out as the limit.
    if (!std::isfinite (cutoffHz))
        return std::min (limitHz, defaultCutoffHz);
    if (cutoffHz < lowestCutoffHz)
        return lowestCutoffHz;
    return std::min (limitHz, cutoffHz);
}

float MultimodeFilterConfig::warpedCoefficient (float frequencyHz, double sanitisedRate) noexcept
{
    const auto ratio = (double)frequencyHz / sanitisedRate;
    // The negated comparison also catches NaN.
    if (!(ratio >= 0.0))
        return 0.0f;
    // Stopping at 0.45 keeps the tangent at about 6.31 or less, away from its pole at 0.5.
    return (float)std::tan (3.14159265358979323846 * std::min (ratio, 0.45));
}

int MultimodeFilterConfig::rampSamples (double seconds, double sanitisedRate) noexcept
{
    return std::max (1, (int)std::lround (seconds * sanitisedRate));
}

float MultimodeFilterConfig::trackedNote (const GlobalPitchTrackingState& pitch) noexcept
{
    const auto useWeighted = pitch.valid && std::isfinite (pitch.weight) && pitch.weight >= 1.0e-4f && std::isfinite (pitch.note);
    const auto note = useWeighted ? pitch.note : pitch.latestNote;
    return std::isfinite (note) ? note : 60.0f;
}

float MultimodeFilterConfig::keyTrackingSemitones (const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto kt = std::isfinite (keyTrack) ? std::clamp (keyTrack, 0.0f, 1.0f) : 0.0f;
    const auto note = trackedNote (pitch);
    // Note 72 gives 12, so a keyTrack of 0.5 yields 6 semitones.
    const auto offset = note < 0.0f ? -60.0f : std::min (note, 127.0f) - 60.0f;
    return kt * offset;
}

float MultimodeFilterConfig::effectiveCutoffHz (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch,
                                                float keyTrack, FxFilterMode mode, double sampleRate) noexcept
{
    const auto limit = highestCutoffHz (sanitiseSampleRate (sampleRate), mode);
    const auto s = std::isfinite (semitoneOffset) ? std::clamp (semitoneOffset, -semitoneRange, semitoneRange) : 0.0f;
    // Limited before shifting: a 20 kHz knob in comb mode moved by -12 semitones starts from 10
    // kHz and gives 5 kHz.
    const auto base = sanitiseCutoff (cutoffHz, limit);
    const auto f = base * std::exp2 (s / 12.0f) * std::exp2 (keyTrackingSemitones (pitch, keyTrack) / 12.0f);
    // The shifts can leave the range again, hence the second limiting.
    return sanitiseCutoff (f, limit);
}

} // namespace marlume::fx

/*
 * Resolves the stored time settings and tempo into a target length per channel, then moves the
 * lengths there along a straight line. Parameter and tempo changes both go through
 * updateResolvedTarget, which decides whether a glide starts; nextLengths, called once per sample,
 * advances it. During a glide currentSamples holds the starting point, not the running value,
 * which is worked out from glidePosition. Until prepare has run, new targets are taken at once.
 */
#include "fx/effects/stereo_delay/DelayTimeController.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void DelayTimeController::applyParameterState (const StereoDelayParameters& input, bool detectEdits) noexcept
{
    const auto p = StereoDelayConfig::sanitiseParameters (input);

    if (detectEdits)
    {
        // Compared with the old record, so this must precede the assignment below. If several
        // controls change in one call the last test wins: common over right over left.
        if (p.freeTimeLeftMs != parameters.freeTimeLeftMs || p.syncDivisionLeft != parameters.syncDivisionLeft)
            lastEdited = 0;
        if (p.freeTimeRightMs != parameters.freeTimeRightMs || p.syncDivisionRight != parameters.syncDivisionRight)
            lastEdited = 1;
        if (p.freeTimeCommonMs != parameters.freeTimeCommonMs || p.syncDivisionCommon != parameters.syncDivisionCommon)
            lastEdited = 2;
    }

    parameters = p;
    updateResolvedTarget();
}

std::array<double, 2> DelayTimeController::resolveTargetSamples() const noexcept
{
    const auto divisionMs = [this] (int row)
    {
        const auto secondsPerBeat = (beatsPerMinute > 0.0 && std::isfinite (beatsPerMinute)) ? 60.0 / beatsPerMinute : 0.5;
        const auto seconds = secondsPerBeat * StereoDelayConfig::beatsForDivision (row);
        // A row worth 0.75 beats at 120 BPM gives 0.375 s, so 375 ms.
        return seconds < 0.001 ? 1.0 : std::min (StereoDelayConfig::maximumDelaySeconds, seconds) * 1000.0;
    };

    const auto sync = parameters.timeMode != 0;
    const auto control = [&] (int which)
    {
        switch (which)
        {
            case 0:
                return sync ? divisionMs (parameters.syncDivisionLeft) : (double)parameters.freeTimeLeftMs;
            case 1:
                return sync ? divisionMs (parameters.syncDivisionRight) : (double)parameters.freeTimeRightMs;
            default:
                return sync ? divisionMs (parameters.syncDivisionCommon) : (double)parameters.freeTimeCommonMs;
        }
    };

    std::array<double, 2> ms{};
    // Routing 1 takes precedence over link, so both channels follow the common control whatever
    // was edited last.
    if (parameters.routing == 1)
    {
        ms[0] = ms[1] = control (2) + parameters.timeOffsetCommonMs;
    }
    else if (parameters.link)
    {
        ms[0] = ms[1] = control (lastEdited) + parameters.timeOffsetCommonMs;
    }
    else
    {
        ms[0] = control (0) + parameters.timeOffsetLeftMs;
        ms[1] = control (1) + parameters.timeOffsetRightMs;
    }

    std::array<double, 2> samples{};
    for (size_t c = 0; c < 2; ++c)
    {
        // Limited after the offsets are added, since an offset can push a valid time out of range.
        // At 48 kHz, 375 ms becomes 18000 samples.
        const auto m = std::isfinite (ms[c]) ? ms[c] : 1.0;
        samples[c] = (m < 1.0 ? 0.001 : std::min (8000.0, m) * 0.001) * sampleRate;
    }
    return samples;
}

double DelayTimeController::glideProgress() const noexcept
{
    if (glideLength < 1)
        return 1.0;
    return (double)std::clamp ((float)glidePosition / (float)glideLength, 0.0f, 1.0f);
}

void DelayTimeController::updateResolvedTarget() noexcept
{
    const auto t = resolveTargetSamples();
    if (!prepared)
    {
        currentSamples = targetSamples = t;
        return;
    }

    // An unchanged target leaves a running glide alone; without this, each repeated parameter
    // update would restart its full length.
    if (std::abs (t[0] - targetSamples[0]) <= 1.0e-6 && std::abs (t[1] - targetSamples[1]) <= 1.0e-6)
        return;

    if (gliding)
    {
        // Must run before targetSamples is overwritten. A quarter of the way from 1000 to 2000,
        // the new start is 1250.
        const auto p = glideProgress();
        for (size_t c = 0; c < 2; ++c)
            currentSamples[c] += p * (targetSamples[c] - currentSamples[c]);
    }
    else
    {
        currentSamples = targetSamples;
    }
    targetSamples = t;
    glidePosition = 0;

    if (std::abs (currentSamples[0] - t[0]) <= 1.0e-6 && std::abs (currentSamples[1] - t[1]) <= 1.0e-6)
    {
        currentSamples = t;
        gliding = false;
    }
    else
    {
        glideLength = std::max (1, (int)std::lround (sampleRate * glideSeconds));
        gliding = true;
    }
}

void DelayTimeController::setBeatsPerMinute (double bpm) noexcept
{
    // The negated test also rejects NaN; the previous tempo then stays.
    if (!(bpm > 0.0 && std::isfinite (bpm)) || bpm == beatsPerMinute)
        return;

    beatsPerMinute = bpm;
    if (parameters.timeMode != 0)
        updateResolvedTarget();
}

void DelayTimeController::prepare (double rate) noexcept
{
    sampleRate = StereoDelayConfig::clampSampleRate (rate);
    prepared = true;
    reset();
}

void DelayTimeController::reset() noexcept
{
    currentSamples = targetSamples = resolveTargetSamples();
    glidePosition = 0;
    glideLength = std::max (1, (int)std::lround (sampleRate * glideSeconds));
    gliding = false;
}

std::array<double, 2> DelayTimeController::nextLengths() noexcept
{
    if (!gliding)
        return targetSamples;

    // Progress is read before the step: a 2205-sample glide returns its exact start first and
    // 2204/2205 last, and the next call returns the target.
    const auto p = glideProgress();
    const std::array<double, 2> lengths{currentSamples[0] + p * (targetSamples[0] - currentSamples[0]),
                                        currentSamples[1] + p * (targetSamples[1] - currentSamples[1])};
    if (++glidePosition >= glideLength)
    {
        currentSamples = targetSamples;
        gliding = false;
        glidePosition = 0;
    }
    return lengths;
}
} // namespace marlume::fx

/*
 * Works out how far each distortion mode's output is to be turned down for a given drive and bias,
 * and keeps that figure as a linear gain. The dB curve is turned into a gain by gainOf, which both
 * prepare and setControls use. prepare puts the current gain on the target at once, so playback
 * starts without a glide, while setControls moves only the target and leaves nextGain to travel
 * there.
 */
#include "fx/effects/flexible_distortion/DistortionLevelCompensator.h"

#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float sanitised (float x, float low, float high) noexcept
{
    // NaN and both infinities become 0 rather than a range end, so an infinite drive asks for no
    // compensation.
    return std::isfinite (x) ? std::clamp (x, low, high) : 0.0f;
}

float gainOf (DistortionMode mode, float drive, float bias) noexcept
{
    return std::pow (10.0f, DistortionLevelCompensator::compensationDb (mode, drive, bias) / 20.0f);
}
} // namespace

float DistortionLevelCompensator::compensationDb (DistortionMode m, float d, float b) noexcept
{
    d = sanitised (d, 0.0f, 1.0f);
    const auto magnitude = std::abs (sanitised (b, -1.0f, 1.0f));
    // The power below 1 makes the cut grow early: drive 0.5 gives p = 0.595, so Tube is already at
    // about −13 dB of its −21.8.
    const auto p = std::pow (d, 0.75f);
    switch (m)
    {
        case DistortionMode::softClip:
            return -1.2f * p;
        case DistortionMode::hardClip:
            return -3.0f * p;
        case DistortionMode::tube:
            return -21.8f * p;
        case DistortionMode::diode:
            // Diode follows the square of the drive instead: 0.5 with no bias gives −2.95 dB, a
            // quarter of the full −11.8.
            return -(11.8f + 0.6f * magnitude) * d * d;
        case DistortionMode::fold:
            return -5.0f * p;
        case DistortionMode::rectify:
            return -3.2f * p;
        case DistortionMode::asymmetric:
            return -(14.8f + 0.75f * magnitude) * p;
        case DistortionMode::bitCrush:
            return -0.7f * p;
        case DistortionMode::downsample:
        default:
            return 0.0f;
    }
}

void DistortionLevelCompensator::prepare (double rate, DistortionMode m, float d, float b) noexcept
{
    sampleRate = distortion::sanitisedRate (rate);
    mode = m;
    drive = sanitised (d, 0.0f, 1.0f);
    bias = sanitised (b, -1.0f, 1.0f);
    gainCurrent = gainTarget = gainOf (mode, drive, bias);
    smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.06 * sampleRate)));
    enabled = true;
}

void DistortionLevelCompensator::setControls (DistortionMode m, float d, float b) noexcept
{
    d = sanitised (d, 0.0f, 1.0f);
    b = sanitised (b, -1.0f, 1.0f);
    // The stored values are sanitised too, so a repeated NaN compares equal as 0 and the power
    // functions are not run again.
    if (m == mode && d == drive && b == bias)
        return;
    mode = m;
    drive = d;
    bias = b;
    gainTarget = gainOf (mode, drive, bias);
}
} // namespace marlume::fx

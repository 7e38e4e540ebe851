/*
 * Turns controller, note and table input into one voice's array of modulation values. Controller
 * setters write their slots directly, while note values are pulled from the shared voice state at
 * the voice's index. readNote and clearNote both finish in readMaps, so the mapped key and
 * velocity are worked out in one place. The bool results let a caller skip work when the values
 * they cover stayed the same.
 */
#include "synth/voice/VoicePerformanceSources.h"

#include "common/SampleSanitiser.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
using marlume::dsp::SampleSanitiser;

void VoicePerformanceSources::setGlobalControls (float modWheel, float aftertouch) noexcept
{
    sourceValues[2] = std::clamp (SampleSanitiser::finiteOr (modWheel, 0.0f), 0.0f, 1.0f);
    sourceValues[3] = std::clamp (SampleSanitiser::finiteOr (aftertouch, 0.0f), 0.0f, 1.0f);
}

void VoicePerformanceSources::setModWheel (float value) noexcept
{
    sourceValues[2] = std::clamp (SampleSanitiser::finiteOr (value, 0.0f), 0.0f, 1.0f);
}

void VoicePerformanceSources::setXYPad (float x, float y) noexcept
{
    sourceValues[6] = std::clamp (SampleSanitiser::finiteOr (x, 0.0f), 0.0f, 1.0f);
    sourceValues[7] = std::clamp (SampleSanitiser::finiteOr (y, 0.0f), 0.0f, 1.0f);
}

bool VoicePerformanceSources::setAudioFollower (float value) noexcept
{
    // Compared after clamping, so 1.2 followed by 1.5 stores 1 once and the second call returns
    // false.
    const auto v = std::clamp (SampleSanitiser::finiteOr (value, 0.0f), 0.0f, 1.0f);
    if (v == sourceValues[11])
        return false;

    sourceValues[11] = v;
    return true;
}

void VoicePerformanceSources::controllerMoved (int number, int value, bool mpe) noexcept
{
    const auto v = static_cast<float> (std::clamp (value, 0, 127)) / 127.0f;
    // Controller 74 counts only in MPE mode; other numbers leave the sources untouched.
    if (number == 1)
        sourceValues[2] = v;
    else if (number == 74 && mpe)
        sourceValues[4] = v;
}

void VoicePerformanceSources::aftertouchChanged (int value, bool mpe) noexcept
{
    const auto v = static_cast<float> (std::clamp (value, 0, 127)) / 127.0f;
    // In MPE mode the same pressure feeds both the aftertouch and the MPE pressure source.
    sourceValues[3] = v;
    if (mpe)
        sourceValues[5] = v;
}

bool VoicePerformanceSources::readNote() noexcept
{
    const auto note = voiceNote();
    sourceValues[0] = ownsSlot() ? voiceState.velocities[voiceIndex] : 0.0f;
    sourceValues[1] = note >= 0 ? static_cast<float> (std::clamp (note, 0, 127)) / 127.0f : 0.0f;

    if (performanceSources == nullptr)
        return false;

    const auto channel = ownsSlot() ? voiceState.channels[voiceIndex] : 0;
    const bool inRange = note >= 0 && note <= 127 && channel >= 1 && channel <= 16;
    // Channels count from 1 and each note takes three floats: channel 2, note 60 starts at 256 +
    // (128 + 60) * 3 = 820. The table therefore needs 256 + 16 * 128 * 3 = 6400 floats.
    const auto* entry = performanceSources + 256 + ((channel - 1) * 128 + note) * 3;
    for (int k = 0; k < 3; ++k)
        sourceValues[(std::size_t) (8 + k)] = inRange ? entry[k] : 0.0f;
    // The result covers the mapped values alone; changes to velocity, note or expression are not
    // reported.
    return readMaps();
}

bool VoicePerformanceSources::readMaps() noexcept
{
    if (performanceSources == nullptr)
        return false;

    const auto note = voiceNote();
    float key = 0.0f, velocity = 0.0f;

    if (note >= 0 && note <= 127)
    {
        const auto point = [] (const float* map, int index)
        {
            const auto v = map[index];
            // A non-finite map point falls back to the straight line, index / 127.
            return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : static_cast<float> (index) / 127.0f;
        };

        key = point (performanceSources, note);

        const auto vel = ownsSlot() ? voiceState.velocities[voiceIndex] : 0.0f;
        const auto v = !std::isfinite (vel) || vel < 0.0f ? 0.0f : std::min (vel, 1.0f) * 127.0f;
        const auto i = static_cast<int> (std::floor (v));
        // Velocity 0.5 gives v = 63.5, halfway between points 63 and 64. At full velocity i is
        // 127, and the limit keeps j inside the velocity map.
        const auto j = std::min (i + 1, 127);
        const auto a = point (performanceSources + 128, i), b = point (performanceSources + 128, j);
        velocity = std::clamp (a + (b - a) * (v - static_cast<float> (i)), 0.0f, 1.0f);
    }

    if (key == sourceValues[12] && velocity == sourceValues[13])
        return false;

    sourceValues[12] = key;
    sourceValues[13] = velocity;
    return true;
}

bool VoicePerformanceSources::clearNote() noexcept
{
    sourceValues[0] = sourceValues[1] = 0.0f;
    if (performanceSources == nullptr)
        return false;

    sourceValues[8] = sourceValues[9] = sourceValues[10] = 0.0f;
    // readMaps looks at the voice state again, so the mapped values drop to 0 only if the slot's
    // note is already outside 0..127.
    return readMaps();
}
} // namespace marlume::synth

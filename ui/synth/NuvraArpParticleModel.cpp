/*
 * Lights particles on a precomputed spiral as arpeggiator notes come and go. The constructor works
 * out where the slots sit; after that, playing changes only a slot's size, opacity, ages, key and
 * alive flag. noteOn aims through targetOf and lights a slot, noteOff records the age at which
 * fading starts, and advance has to be called regularly, because ages grow and faded slots are
 * freed there.
 */
#include "ui/synth/NuvraArpParticleModel.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
NuvraArpParticleModel::NuvraArpParticleModel()
{
    constexpr double twoPi = 6.283185307179586;
    for (int arm = 0; arm < numArms; ++arm)
    {
        for (int j = 0; j < positionsPerArm; ++j)
        {
            // t runs from 0.09 at j = 0 to 0.97 at j = 48. The 48.0 is positionsPerArm - 1 written
            // out, so the two have to change together.
            const auto t = 0.09 + 0.88 * j / 48.0;
            const auto phi = twoPi * arm / numArms;
            const auto theta = phi + 4.2 * t + 0.12 * std::sin (9.0 * t);
            const auto depth = 0.72 * std::sin (5.0 * t + 2.0 * theta) + 0.28 * std::cos (theta - 3.0 * t);
            const auto scale = 1.0 / (1.0 - 0.15 * depth);

            auto& slot = slots[(std::size_t) (arm * positionsPerArm + j)];
            slot.depth = (float) depth;
            slot.scale = (float) scale;
            slot.x = (float) (0.5 + scale * (0.4 * t * std::cos (theta) + 0.025 * std::sin (8.0 * t + 2.0 * theta)));
            slot.y = (float) (0.5 + scale * (0.32 * t * std::sin (theta) + 0.042 * t * std::sin (2.0 * theta) - 0.055 * depth));
        }
    }
}

std::array<int, 2> NuvraArpParticleModel::targetOf (int note, std::uint32_t previousHits) noexcept
{
    const auto n = std::clamp (note, 0, 127);
    const auto octave = n / 12;
    const auto pitchClass = n % 12;
    // Pitch classes 0 to 7 reach octave 10 within 127, classes 8 to 11 only octave 9. Dividing by
    // the class's own top octave lets both reach 48.
    const auto highestOctave = (127 - pitchClass) / 12;
    auto position = (int) std::lround (48.0 * octave / highestOctave) + (int) ((previousHits / 2) % 7);
    // The sum spans 0 to 54 and leaves here as 0 to 48. Note 60 without previous hits gives 48 * 5
    // / 10 = 24, so arm 0, position 21.
    position = position < 3 ? 0 : std::min (position, 51) - 3;
    return { 2 * pitchClass + (int) (previousHits % 2), position };
}

int NuvraArpParticleModel::noteOn (std::uint64_t key, int note, int velocity) noexcept
{
    for (auto& slot : slots)
        if (slot.alive && slot.key == key)
        {
            slot.alive = false;
            slot.opacity = 0.0f;
        }

    const auto n = std::clamp (note, 0, 127);
    const auto previousHits = hits[(std::size_t) n]++;
    const auto [arm, position] = targetOf (n, previousHits);

    const auto first = arm * positionsPerArm;
    // Stands when the probe finds the whole arm alive; the new note then takes over the aimed
    // slot.
    auto index = first + position;
    for (int probe = 0; probe < positionsPerArm; ++probe)
    {
        const auto candidate = first + (position + probe) % positionsPerArm;
        if (! slots[(std::size_t) candidate].alive)
        {
            index = candidate;
            break;
        }
    }

    auto& slot = slots[(std::size_t) index];
    const auto v = (double) std::clamp (velocity, 1, 127);
    slot.key = key;
    slot.size = (float) ((std::sqrt (v / 127.0) * 2.25 + 0.85) * slot.scale);
    slot.age = 0.0;
    slot.releaseAge = -1.0;
    slot.opacity = 1.0f;
    slot.alive = true;
    return index;
}

void NuvraArpParticleModel::noteOff (std::uint64_t key) noexcept
{
    for (auto& slot : slots)
        if (slot.alive && slot.releaseAge < 0.0 && slot.key == key)
            slot.releaseAge = std::max (slot.age, minimumLitSeconds);
}

bool NuvraArpParticleModel::advance (double dt) noexcept
{
    dt = dt > 0.0 ? dt : 0.0; // also NaN
    auto anyAlive = false;
    for (auto& slot : slots)
    {
        if (! slot.alive)
            continue;
        anyAlive = true;
        slot.age += dt;
        if (slot.releaseAge < 0.0)
        {
            slot.opacity = (float) (0.68 + 0.32 * std::exp (-7.0 * slot.age));
            continue;
        }
        // Before releaseAge is reached the ratio is negative and clamps to 0. Halfway through the
        // fade f is 0.5 and the opacity 0.25.
        const auto f = std::clamp ((slot.age - slot.releaseAge) / fadeSeconds, 0.0, 1.0);
        slot.opacity = (float) ((1.0 - f) * (1.0 - f));
        if (f >= 1.0)
            slot.alive = false;
    }
    // Still true on the call that frees the last particle, so a caller learns of that final
    // change.
    return anyAlive;
}

void NuvraArpParticleModel::clear() noexcept
{
    for (auto& slot : slots)
    {
        slot.alive = false;
        slot.opacity = 0.0f;
    }
    hits.fill (0);
}

int NuvraArpParticleModel::countAlive() const noexcept
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const Slot& s) { return s.alive; });
}
} // namespace marlume::ui

#pragma once

#include <cstdint>

namespace marlume::modulation
{

/** One envelope's settings as read from the host parameters once per block.

    Times are in seconds, levels and amounts 0..1, curves -1..1. The values
    arrive unclamped; ModulationEnvelope::setParameters clamps them:
    attack 0..20, hold 0..10, decay 0..20, sustain 0..1, release 0.001..35,
    velocity 0..1, depth 0..1, curves -1..1.
*/
struct EnvelopeParameters
{
    float attack = 0.0005f;
    float hold = 0.0f;
    float decay = 0.2f;
    float sustain = 0.8f;
    float release = 0.2f;
    float velocity = 0.5f;
    float depth = 1.0f;
    float attackCurve = 0.0f;
    float decayCurve = 0.0f;
    float releaseCurve = 0.0f;
};

/** Stages of ModulationEnvelope. The loop-stage index of a stage is its
    number minus 1 (0 attack, 1 hold, 2 decay).
*/
enum class EnvelopeStage : std::uint32_t
{
    Idle = 0,
    Attack = 1,
    Hold = 2,
    Decay = 3,
    Sustain = 4,
    Release = 5,
    StealFade = 6
};

/** Stage and progress (0..1 within the stage) of one envelope, as shown by
    the editor's envelope display.
*/
struct EnvelopePlaybackSnapshot
{
    int stage = 0;
    float progress = 0.0f;
};

} // namespace marlume::modulation

#pragma once

#include "fx/effects/micro_grain/MicroLoopTopologyTools.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Rate Glide: loops of one region whose playback rate glides between two
    rates and back once per segment, each voice on its own: A 0.5 -> 1 for
    even event ids and 1 -> 0.5 for odd ones, B 2 -> 0.5, C 1 -> 2, D pairs
    of voices panned hard apart and gliding opposite ways (0.5 -> 2 on the
    left, 2 -> 0.5 on the right, the right one reading the later part of
    the region). Each voice's anti-alias filter is designed for the higher
    rate, so the glide never needs a new design.

    Carries nothing between triggers. Audio thread; lock- and allocation-free.
*/
class IndependentRateGlideTopology
{
public:
    bool trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const MicroLoopTopologyTools::SourceSelection& selection,
                  const MicroLoopEngineSettings& settings, double sampleRate) noexcept;

    /** The glide curve of a shape setting: 1 below 0.25, 0 below 0.5, 3 below 0.8, else 2. */
    static std::uint8_t glideShapeFor (float shape) noexcept;
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/micro_grain/MicroLoopTopologyTools.h"
#include "fx/effects/micro_grain/RecentSliceHistory.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Slice Chain: a sequence of loops, each cut from one of the recent slices
    in turn. A rotation that advances once per trigger (0..63) moves the
    keys, the slice order and the voice slots, and sets the rate pattern of
    B (1 and 0.5 on alternate triggers) and D (0.5 every fourth trigger at
    high activity). C ramps the tone across the steps, D crushes its last
    step, B accents it at high activity.

    Audio thread; lock- and allocation-free.
*/
class SliceSequenceTopology
{
public:
    /** Message thread (construction, prepare, reset of the owner). */
    void reset() noexcept { rotation = 0; }

    bool trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices,
                  const MicroLoopTopologyTools::SourceSelection& selection, const MicroLoopEngineSettings& settings, double sampleRate) noexcept;

    std::uint32_t getRotation() const noexcept { return rotation; }

private:
    std::uint32_t rotation = 0;
};
} // namespace marlume::fx

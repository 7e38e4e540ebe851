#pragma once

#include "fx/effects/micro_grain/MicroLoopTopologyTools.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    Layer Weave: 1 to 10 loops of one region, each a little longer or
    shorter than the loop length, entering at irregular offsets and playing
    at rates dealt from the variation's palette (A {1, 2}, B {1, 0.5}, C {2},
    D {0.5, 1, 2, 4}). A shuffled palette is dealt out whole before it is
    shuffled again, and never starts a new deal on the rate the previous
    layer (of this trigger or the last one) played.

    Audio thread; lock- and allocation-free.
*/
class LayeredLoopTopology
{
public:
    static constexpr std::uint32_t noRate = 0xFFFFFFFFu;

    /** Message thread (construction, prepare, reset of the owner): no rate remembered. */
    void reset() noexcept { lastRateIndex.fill (noRate); }

    bool trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const MicroLoopTopologyTools::SourceSelection& selection,
                  const MicroLoopEngineSettings& settings, double sampleRate) noexcept;

    /** The start offsets of `voices` layers over a loop of `loopLength`: 0
        first, then rising by irregular gaps of at least 1 ms to about 18 to
        60 % of the loop (activity), within 15 .. 145 ms. Ten entries; the
        ones past the layers are 0. */
    static std::array<std::uint32_t, 10> makeIrregularOnsetOffsets (std::uint64_t voices, std::uint32_t loopLength, const MicroLoopEngineSettings& settings,
                                                                    const MicroGrainScheduledEvent& event, double sampleRate) noexcept;

    /** The palette index the last layer of the variation played, or `noRate`. */
    std::uint32_t getLastRateIndex (MicroGrainVariation variation) const noexcept { return lastRateIndex[static_cast<std::size_t> (variation) & 3]; }

private:
    std::array<std::uint32_t, 4> lastRateIndex{noRate, noRate, noRate, noRate};
};
} // namespace marlume::fx

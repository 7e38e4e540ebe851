#pragma once

#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/IndependentRateGlideTopology.h"
#include "fx/effects/micro_grain/LayeredLoopTopology.h"
#include "fx/effects/micro_grain/RecentSliceHistory.h"
#include "fx/effects/micro_grain/SliceSequenceTopology.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

namespace marlume::fx
{
/**
    The micro-loop family (Layer Weave, Slice Chain, Rate Glide): one trigger
    becomes up to ten looping voices on a pool of sixteen. The engine picks
    the source once - the active hold bank when the hold is on and ready,
    else the event's own region of the history, else the newest slice - and
    hands it to the selected algorithm's topology, which shapes the voices.
    Every random choice is a keyed draw from the slot seed, the algorithm,
    the variation, the event and the voice, so one event on one slot always
    starts the same voices; only the layered palette's last rate and the
    slice chain's rotation carry from one trigger to the next.

    Audio thread, except `prepare` and `reset`; lock- and allocation-free.
*/
class MicroLoopEngine
{
public:
    MicroLoopEngine() noexcept { resetTopologies(); }

    /** Message thread: a rate that is not positive and finite becomes 48 kHz. */
    void prepare (double sampleRate) noexcept;

    /** Message thread: silences the pool and forgets the topologies' state. */
    void reset() noexcept;

    /** Stores the settings, an algorithm outside 0..2 as Layer Weave, a
        variation outside 0..3 as A, non-finite amounts as 0 and the rest
        clamped to 0..1. */
    void setSettings (const MicroLoopEngineSettings& newSettings) noexcept;
    const MicroLoopEngineSettings& getSettings() const noexcept { return settings; }

    /** True when at least one voice started; false, starting nothing, when
        not prepared or without a usable source. */
    bool trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept;

    /** The source a trigger would use; not `valid` when there is none. */
    MicroLoopTopologyTools::SourceSelection selectSource (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history,
                                                          const HoldSampleEngine* hold) const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }

    MicroLoopVoicePool pool;
    LayeredLoopTopology layered;
    SliceSequenceTopology sliceSequence;
    IndependentRateGlideTopology rateGlide;

private:
    void resetTopologies() noexcept;

    MicroLoopEngineSettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
};
} // namespace marlume::fx

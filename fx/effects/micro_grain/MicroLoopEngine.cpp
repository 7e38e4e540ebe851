/*
 * Answers a scheduled event by choosing one source region and passing it, with the shared voice
 * pool, the stored settings and the sample rate, to one of three topologies. Settings are
 * sanitised as they are stored, so triggering can rely on their ranges. Preparing must come first,
 * as an unprepared engine refuses every trigger.
 */
#include "fx/effects/micro_grain/MicroLoopEngine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void MicroLoopEngine::resetTopologies() noexcept
{
    layered.reset();
    sliceSequence.reset();
}

void MicroLoopEngine::prepare (double rate) noexcept
{
    // Resolved before the pool is prepared, so the pool and the topologies work from the same
    // rate.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    pool.prepare (sampleRate);
    resetTopologies();
    prepared = true;
}

void MicroLoopEngine::reset() noexcept
{
    // Settings, sample rate and the prepared flag survive, so the engine can be triggered again
    // straight away.
    pool.reset();
    resetTopologies();
}

void MicroLoopEngine::setSettings (const MicroLoopEngineSettings& s) noexcept
{
    // The whole struct is copied first and only the fields with a range are then corrected; the
    // seed, step and hold flag stay as given.
    settings = s;
    if (static_cast<int> (s.algorithm) > 2)
        settings.algorithm = MicroGrainAlgorithm::layerWeave;
    if (static_cast<int> (s.variation) > 3)
        settings.variation = MicroGrainVariation::a;
    settings.activity = MicroLoopTopologyTools::clamp01 (s.activity);
    settings.repeats = MicroLoopTopologyTools::clamp01 (s.repeats);
    settings.shape = MicroLoopTopologyTools::clamp01 (s.shape);
}

MicroLoopTopologyTools::SourceSelection MicroLoopEngine::selectSource (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices,
                                                                       const StereoHistoryBuffer& history, const HoldSampleEngine* hold) const noexcept
{
    MicroLoopTopologyTools::SourceSelection s;
    const bool holdReady = hold != nullptr && hold->getActiveBank() != -1 && hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).ready;
    // A ready hold takes precedence over the event's region. If its bank has no frames the
    // selection stays invalid, so nothing starts instead of the history being used; a hold that is
    // not ready does fall through to the history.
    if (settings.holdEnabled && holdReady)
    {
        const auto frames = hold->getBank (static_cast<std::size_t> (hold->getActiveBank())).frameCount;
        if (frames != 0)
            s = {0, frames, true, true};
        return s;
    }

    const auto readable = [&history] (std::uint64_t start, std::uint64_t end)
    {
        // Ranges are half-open, so the end may equal the written count. With frames 1000 to 5000
        // held, 4000..5000 is readable, while 4000..5001 and 900..1200 are not.
        return history.getCapacityFrames() != 0 && start < end && start >= history.getOldestFrame() && start < history.getWrittenFrames() && end <= history.getWrittenFrames();
    };
    if (readable (event.sourceStartFrame, event.sourceEndFrame))
        s = {event.sourceStartFrame, event.sourceEndFrame - event.sourceStartFrame, false, true};
    else if (!slices.isEmpty() && readable (slices.newest().startFrame, slices.newest().endFrame))
        s = {slices.newest().startFrame, slices.newest().endFrame - slices.newest().startFrame, false, true};
    return s;
}

bool MicroLoopEngine::trigger (const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices, const StereoHistoryBuffer& history, const HoldSampleEngine* hold) noexcept
{
    if (!prepared)
        return false;
    const auto selection = selectSource (event, slices, history, hold);
    if (!selection.valid)
        return false;

    switch (settings.algorithm)
    {
        case MicroGrainAlgorithm::rateGlide:
            return rateGlide.trigger (pool, event, selection, settings, sampleRate);
        case MicroGrainAlgorithm::sliceChain:
            return sliceSequence.trigger (pool, event, slices, selection, settings, sampleRate);
        default:
            return layered.trigger (pool, event, selection, settings, sampleRate);
    }
}
} // namespace marlume::fx

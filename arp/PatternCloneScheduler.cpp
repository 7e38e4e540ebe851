/*
 * Plays one source pattern once per input lane, each lane through its own playback head, and turns
 * the pattern events a block covers into note-ons with timed note-offs. process first handles
 * stops and restarts, then ends the notes of vanished lanes, matches heads to lanes, and schedules
 * each head's part of the block. Note-offs wait in an unordered pending list, keyed by absolute
 * sample position, until a block reaches them. Heads keep a position in source beats, so a change
 * of rate bends their course without a jump. Room for pending note-offs is kept free in the block
 * before any note-on is accepted.
 */
#include "arp/PatternCloneScheduler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::arp
{
namespace
{
// An event belongs to the segment whose beats [start, end) hold it, with this
// margin in beats.
constexpr double eventTolerance = 1.0e-10;

// An event that falls within this fraction of a sample before a sample
// boundary sounds on that sample. Source positions are sums over many blocks,
// so an event that lies exactly on a sample (a 6,000-sample step at 120 BPM)
// comes out a few billionths of a sample early; without the margin it would
// slip to the sample before.
constexpr double offsetTolerance = 1.0e-6;

// A segment visits at most this many pattern events. Generated patterns
// never come near it (every event sounds, so the block fills first); it only
// bounds the work for a hand-made pattern of very short length or with
// events that never sound.
constexpr int maximumEventVisitsPerSegment = 1 << 16;

// Cycle numbers beyond this are not exact in double precision; a source
// position out there can only come from absurd input and plays nothing.
constexpr double maximumCycle = 1.0e15;

// A note never lasts longer than this many samples (about 3 hours at 96 kHz);
// keeps the conversion of an absurd length defined.
constexpr double maximumNoteSamples = 1.0e9;

// NaN, infinity, zero and negative values all fail, so a value that passes can be used as a
// divisor.
bool isFinitePositive (double value) noexcept
{
    return std::isfinite (value) && value > 0.0;
}

// Must run before std::clamp, because every comparison with NaN is false and clamp would hand the
// NaN straight through.
float finiteOr (float value, float replacement) noexcept
{
    return std::isfinite (value) ? value : replacement;
}
} // namespace

void PatternCloneScheduler::prepare (double) noexcept
{
    reset();
}

// Pending note-offs are forgotten, not emitted, so a caller that resets while notes sound has to
// end them by other means. Ids start at 1 because 0 marks an event without a note, and the restart
// flag makes the next running block begin the pattern afresh.
void PatternCloneScheduler::reset() noexcept
{
    clearPlaybackHeads();
    pendingNoteOffCount = 0;
    block.count = 0;
    resolvedOriginalKey = 60;
    nextNoteId = 1;
    scheduledNoteOnCount = 0;
    droppedNoteOnCount = 0;
    restartRequested = true;
    headStartFloorOffset = 0;
}

void PatternCloneScheduler::clearPlaybackHeads() noexcept
{
    heads.fill (LanePlaybackHead{});
}

// A scale that is not finite counts as 1; others are held to 0..2, so 2 doubles velocities before
// the MIDI limit applies in scheduleNote.
void PatternCloneScheduler::setGlobalVelocityScale (float scale) noexcept
{
    globalVelocityScale = std::clamp (finiteOr (scale, 1.0f), 0.0f, 2.0f);
}

// Values are clamped before the comparison, so sending the same out-of-range value again does not
// count as a change, and a NaN, which equals nothing, cannot defeat the early return.
void PatternCloneScheduler::setResampledPlaybackSettings (const ResampledPlaybackSettings& requested) noexcept
{
    auto clamped = requested;
    clamped.manualRoot = std::clamp (requested.manualRoot, 0, 127);
    clamped.timingAmount = std::clamp (finiteOr (requested.timingAmount, 0.0f), 0.0f, 1.0f);
    clamped.rateHz = std::clamp (finiteOr (requested.rateHz, 0.25f), 0.25f, 32.0f);

    if (clamped == settings)
        return;

    // Only these three fields decide the root or where a head begins, so only they force a
    // restart. Rate and timing changes are picked up by running heads in the next block, without
    // cutting their notes.
    if (clamped.rootKeyMode != settings.rootKeyMode || clamped.patternStart != settings.patternStart || clamped.manualRoot != settings.manualRoot)
        restartRequested = true;

    settings = clamped;
}

//==============================================================================
const ScheduledMidiBlock& PatternCloneScheduler::process (const VoiceLaneCollection& lanes,
                                                          const SourcePatternSnapshot& pattern,
                                                          const TransportSnapshot& transport,
                                                          const PatternResetEvent& resetEvent,
                                                          bool forceRestart) noexcept
{
    block.count = 0;
    headStartFloorOffset = 0;

    // A block without samples would give the clamps below an upper limit under the lower one. The
    // negated comparison also turns away a NaN tempo step. Pending note-offs stay in the list for
    // a later block.
    const auto numSamples = transport.numSamples;
    if (numSamples <= 0 || !(transport.beatsPerSample > 0.0))
        return block;

    // Stop: end everything, schedule nothing.
    if (transport.transportStopped || (transport.isNonRealtime && transport.hasPlayHeadPosition && !transport.isPlaying))
    {
        // A restart requested earlier stays set through this return, so it is honoured by the
        // first block that runs again.
        flushPendingNoteOffs (0);
        clearPlaybackHeads();
        return block;
    }

    const auto transportCause = transport.transportStarted || transport.positionJumped || transport.loopWrapped;
    const auto resetCause = resetEvent.valid && resetEvent.reason != PatternResetReason::none;

    if (forceRestart || restartRequested || transportCause || resetCause)
    {
        // A transport or reset cause restarts at the event's sample, held inside the block: offset
        // 600 in a block of 512 becomes 511. A forced or requested restart alone takes effect at
        // sample 0.
        const auto restartOffset = transportCause || resetCause
                                       ? std::clamp (resetEvent.valid ? resetEvent.sampleOffset : 0, 0, numSamples - 1)
                                       : 0;
        flushPendingNoteOffs (restartOffset);
        clearPlaybackHeads();
        restartRequested = false;
        // Notes end at this offset and new heads may not start before it. With a loop wrap at
        // sample 200, a lane held since long ago begins again at sample 200, not at the block
        // start.
        headStartFloorOffset = restartOffset;
    }

    // A lane that went was released somewhere in this block: its notes end at
    // the block start.
    flushInactiveLaneNoteOffs (lanes, 0);

    // Runs after any restart has emptied the heads, so held lanes get new ones in the same block.
    synchronisePlaybackHeads (lanes, pattern, transport);
    // Notes left from earlier blocks are ended before new ones are scheduled, which frees their
    // slots in the pending list for this block's note-ons.
    drainPendingNoteOffs (transport, 0, numSamples);

    if (pattern.eventCount > 0 && pattern.lengthBeats > 0.0)
    {
        // Checked once per block for all heads. The flag lets scheduleLaneSegment use a binary
        // search and stop early; a NaN start beat clears it, and the segment then falls back to
        // testing each event.
        patternEventsAscending = true;
        for (int i = 1; i < std::min (pattern.eventCount, SourcePatternSnapshot::maximumEvents); ++i)
            patternEventsAscending = patternEventsAscending && pattern.events[(std::size_t)i].startBeat >= pattern.events[(std::size_t)i - 1].startBeat;

        for (auto& head : heads)
        {
            if (!head.active)
                continue;

            // A head that played the last block normally starts at 0. One whose note arrived at
            // sample 100 starts there, and one set to the block's end waits for the next block.
            const auto start = (int)std::clamp<std::int64_t> (head.nextSamplePosition - transport.samplePosition, 0, numSamples);
            if (start < numSamples)
                scheduleLaneSegment (head, pattern, transport, start, numSamples);
        }
    }

    // Notes that started and end inside this block.
    drainPendingNoteOffs (transport, 0, numSamples);
    return block;
}

// Ends every note and drops the heads without scheduling anything. The inner max keeps the offset
// at 0 for a block that has no samples. Note-offs the block refuses remain pending.
const ScheduledMidiBlock& PatternCloneScheduler::flush (const TransportSnapshot& transport, int sampleOffset) noexcept
{
    block.count = 0;
    flushPendingNoteOffs (std::clamp (sampleOffset, 0, std::max (transport.numSamples, 1) - 1));
    clearPlaybackHeads();
    return block;
}

//==============================================================================
bool PatternCloneScheduler::emitNoteOff (const PendingNoteOff& entry, int sampleOffset) noexcept
{
    ScheduledMidiMessage message;
    message.noteOn = false;
    message.note = entry.note;
    message.velocity = 0;
    message.channel = entry.channel;
    message.sampleOffset = sampleOffset;
    message.noteId = entry.noteId;
    return block.add (message);
}

// Fills the gap with the last entry instead of shifting: removing index 0 of three moves entry 2
// into slot 0. Order is lost, and a loop must look at the same index again after a removal.
void PatternCloneScheduler::removePending (int index) noexcept
{
    pendingNoteOffs[(std::size_t)index] = pendingNoteOffs[(std::size_t)--pendingNoteOffCount];
}

// The index advances only when an entry stays, since a removal puts an unseen entry in its place.
void PatternCloneScheduler::flushPendingNoteOffs (int sampleOffset) noexcept
{
    for (int i = 0; i < pendingNoteOffCount;)
    {
        if (emitNoteOff (pendingNoteOffs[(std::size_t)i], sampleOffset))
            removePending (i);
        else
            ++i;
    }
}

// The lane check comes first, so a note-off is emitted only for a lane that is gone. Notes of
// lanes still present keep their planned ends.
void PatternCloneScheduler::flushInactiveLaneNoteOffs (const VoiceLaneCollection& lanes, int sampleOffset) noexcept
{
    for (int i = 0; i < pendingNoteOffCount;)
    {
        const auto& entry = pendingNoteOffs[(std::size_t)i];

        if (!lanes.containsLaneKey (entry.laneId) && emitNoteOff (entry, sampleOffset))
            removePending (i);
        else
            ++i;
    }
}

// Emits note-offs whose end lies before sample `to` of this block. With the block starting at
// 48000, an end at 48100 sounds at offset 100; an end already past, such as 47990, is moved up to
// `from`. Later ends wait for another block.
void PatternCloneScheduler::drainPendingNoteOffs (const TransportSnapshot& transport, int from, int to) noexcept
{
    if (to <= from)
        return;

    const auto blockStart = transport.samplePosition;

    for (int i = 0; i < pendingNoteOffCount;)
    {
        const auto& entry = pendingNoteOffs[(std::size_t)i];
        const auto relativeEnd = entry.endSamplePosition - blockStart;

        if (relativeEnd < to)
        {
            const auto offset = (int)std::clamp<std::int64_t> (relativeEnd, from, to - 1);
            if (emitNoteOff (entry, offset))
            {
                removePending (i);
                continue;
            }
        }

        ++i;
    }
}

//==============================================================================
int PatternCloneScheduler::resolveOriginalKey (const VoiceLaneCollection& lanes) const noexcept
{
    // Modes 2 and 3 fall back to this key when there are no lanes.
    const auto manual = std::clamp (settings.manualRoot, 0, 127);

    switch (settings.rootKeyMode)
    {
        case 0:
            return 60;

        case 1:
            return manual;

        case 2:
        {
            if (lanes.count == 0)
                return manual;

            // The lowest playOrder marks the lane played first. For lanes played as 64, 60, 67
            // this gives 64, whereas mode 3 gives 60.
            const VoiceLane* first = &lanes.lanes[0];
            for (const auto& lane : lanes)
                if (lane.playOrder < first->playOrder)
                    first = &lane;
            return std::clamp (first->note, 0, 127);
        }

        case 3:
        {
            if (lanes.count == 0)
                return manual;

            auto lowest = 127;
            for (const auto& lane : lanes)
                lowest = std::min (lowest, lane.note);
            return std::clamp (lowest, 0, 127);
        }

        default:
            return 60;
    }
}

// Equal-tempered ratio of the two keys: 72 against 60 gives 2, 48 against 60 gives 0.5.
double PatternCloneScheduler::calculatePlaybackRate (int note, int originalKey) noexcept
{
    return std::exp2 ((std::clamp (note, 0, 127) - std::clamp (originalKey, 0, 127)) / 12.0);
}

// Blends the time each source beat takes, not the speed. Amount 0 gives rate 1 and amount 1 gives
// the full playback rate; with rate 2 and amount 0.5, x is 0.25 + 0.5 = 0.75, so the result is
// about 1.33.
double PatternCloneScheduler::calculateEffectivePlaybackRate (double rate, const ResampledPlaybackSettings& settings) noexcept
{
    if (!settings.resampledTiming)
        return 1.0;

    const auto warp = (double)settings.timingAmount;
    const auto r = std::max (rate, DBL_MIN);
    const auto x = warp / r + (1.0 - warp);
    return isFinitePositive (x) ? 1.0 / x : 1.0;
}

double PatternCloneScheduler::calculateSourceUnitsPerWallBeat (const SourcePatternSnapshot& pattern,
                                                               const TransportSnapshot& transport,
                                                               const ResampledPlaybackSettings& settings) noexcept
{
    if (settings.rateSync)
        return 1.0;

    return settings.rateHz * std::max (pattern.stepBeats, 1.0e-9) * 60.0 / std::max (transport.bpm, 1.0e-6);
}

// Hashes seed, cycle and event index instead of drawing from a running generator, so the same
// event in the same cycle gets the same answer on every lane and every replay. A new cycle gives a
// new draw.
bool PatternCloneScheduler::passesProbability (float probability, std::uint32_t seed, std::int64_t cycle, int eventIndex) noexcept
{
    const auto p = std::clamp (finiteOr (probability, 0.0f), 0.0f, 1.0f);
    if (p <= 0.0f)
        return false;
    if (p >= 1.0f)
        return true;

    auto h = ((std::uint64_t)cycle * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t)seed ^ (((std::uint64_t) (std::int64_t)eventIndex + 1u) * 0xD6E8FEB86659FD93ull) ^ 0x70726F626162696Cull; // "probabil"
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    // The top 24 bits become a fraction from 0 up to, but not including, 1. A probability of 0.5
    // passes when those bits are at most 8388608.
    const auto u = (double)(h >> 40) * 0x1.0p-24;
    return (double)p + 1.0e-10 >= u;
}

int PatternCloneScheduler::getPlaybackHeadCount() const noexcept
{
    return (int)std::count_if (heads.begin(), heads.end(), [] (const LanePlaybackHead& head)
                               { return head.active; });
}

//==============================================================================
LanePlaybackHead* PatternCloneScheduler::findPlaybackHead (std::uint64_t laneId) noexcept
{
    for (auto& head : heads)
        if (head.active && head.lane.laneKey == laneId)
            return &head;
    return nullptr;
}

LanePlaybackHead* PatternCloneScheduler::findFreePlaybackHead() noexcept
{
    for (auto& head : heads)
        if (!head.active)
            return &head;
    return nullptr;
}

// Needs head.lane and resolvedOriginalKey to be current, so both are set before each call.
void PatternCloneScheduler::updateRates (LanePlaybackHead& head) const noexcept
{
    head.playbackRate = calculatePlaybackRate (head.lane.note, resolvedOriginalKey);
    head.effectivePlaybackRate = calculateEffectivePlaybackRate (head.playbackRate, settings);
}

void PatternCloneScheduler::synchronisePlaybackHeads (const VoiceLaneCollection& lanes,
                                                      const SourcePatternSnapshot& pattern,
                                                      const TransportSnapshot& transport) noexcept
{
    // Resolved first because the rates below depend on it. In the modes that follow the lanes, a
    // key pressed or released can change the root and so the rate of every running head.
    resolvedOriginalKey = resolveOriginalKey (lanes);

    // Stale heads go before new lanes are matched, so their slots can be reused in this same
    // block.
    for (auto& head : heads)
        if (head.active && !lanes.containsLaneKey (head.lane.laneKey))
            head = LanePlaybackHead{};

    for (const auto& lane : lanes)
    {
        // A known lane keeps its source position and takes only the new lane data and rates. A new
        // lane that finds no free head is passed over and tried again next block.
        if (auto* head = findPlaybackHead (lane.laneKey))
        {
            head->lane = lane;
            updateRates (*head);
        }
        else if (auto* free = findFreePlaybackHead())
        {
            initialisePlaybackHead (*free, lane, pattern, transport);
        }
    }
}

void PatternCloneScheduler::initialisePlaybackHead (LanePlaybackHead& head, const VoiceLane& lane,
                                                    const SourcePatternSnapshot& pattern,
                                                    const TransportSnapshot& transport) noexcept
{
    const auto blockStart = transport.samplePosition;

    head = LanePlaybackHead{};
    head.lane = lane;
    updateRates (head);
    // A note-on from an earlier block is brought forward to the restart point or block start, and
    // one beyond this block waits at its end.
    head.nextSamplePosition = std::clamp (lane.noteOnSamplePosition,
                                          blockStart + headStartFloorOffset,
                                          blockStart + transport.numSamples);
    head.active = true;

    if (settings.patternStart != 1 && settings.patternStart != 2)
        return;

    // Bar Sync follows the host's beat grid when it reports one; Free Run
    // (and Bar Sync without a host position) the clock's own.
    const auto origin = settings.patternStart == 1 && transport.hasPpqPosition ? transport.ppqPosition
                                                                               : transport.freeRunPpqPosition;
    // Places the head where it would be had it run since beat 0. With the origin at beat 8, a
    // start 12000 samples in at 24000 samples per beat is wall beat 8.5; at rate 2 and one unit
    // per beat that is source beat 17.
    const auto wallBeats = (double)(head.nextSamplePosition - blockStart) * transport.beatsPerSample + origin;
    const auto position = wallBeats * head.effectivePlaybackRate * calculateSourceUnitsPerWallBeat (pattern, transport, settings);
    head.sourcePosition = std::isfinite (position) ? position : 0.0;
}

// Covers the samples [startOffset, endOffset) by mapping them to a span of source beats, then
// places every pattern event that falls in the span, repeating the pattern each lengthBeats.
void PatternCloneScheduler::scheduleLaneSegment (LanePlaybackHead& head, const SourcePatternSnapshot& pattern,
                                                 const TransportSnapshot& transport, int startOffset, int endOffset) noexcept
{
    if (endOffset <= startOffset || !isFinitePositive (head.effectivePlaybackRate))
        return;

    const auto units = calculateSourceUnitsPerWallBeat (pattern, transport, settings);
    const auto advance = head.effectivePlaybackRate * units;
    if (!isFinitePositive (advance))
        return;

    const auto beatsPerSample = transport.beatsPerSample;
    const auto start = head.sourcePosition;
    // 480 samples at 24000 per beat are 0.02 wall beats, so an advance of 2 covers 0.04 source
    // beats.
    const auto end = start + (endOffset - startOffset) * beatsPerSample * advance;
    const auto length = pattern.lengthBeats;
    const auto eventCount = std::clamp (pattern.eventCount, 0, SourcePatternSnapshot::maximumEvents);

    // The head moves on before any event is scheduled, so the early returns below still leave it
    // at the segment's end, and events dropped from a full block are not played late in the next
    // one.
    head.nextSamplePosition = transport.samplePosition + endOffset;
    head.sourcePosition = std::isfinite (end) ? end : 0.0;

    if (!std::isfinite (start) || !std::isfinite (end) || !isFinitePositive (length))
        return;

    // One extra cycle on each side catches events at the tolerance's edge or with start beats
    // outside the pattern. For length 4 and beats 7.9 to 8.1, cycles 0 to 3 are searched, though 1
    // and 2 hold the span. nextafter keeps an end exactly on a cycle boundary out of the next
    // cycle.
    const auto firstCycle = std::floor (start / length) - 1.0;
    const auto lastCycle = std::floor (std::nextafter (end, -HUGE_VAL) / length) + 1.0;
    if (!(std::abs (firstCycle) < maximumCycle && std::abs (lastCycle) < maximumCycle))
        return;

    auto visits = 0;

    for (auto cycle = firstCycle; cycle <= lastCycle; cycle += 1.0)
    {
        const auto beatOf = [&] (int i)
        { return pattern.events[(std::size_t)i].startBeat + cycle * length; };

        // Events in ascending order (as generated): only those inside the
        // segment are visited.
        auto first = 0;
        if (patternEventsAscending)
        {
            // Finds the first event not before the segment. With starts 0, 1, 2, 3 and the segment
            // at 1.5, the probe at 2 halves the range, the probe at 1 is too early, and the search
            // ends on index 2.
            auto count = eventCount;
            while (count > 0)
            {
                const auto step = count / 2;
                if (beatOf (first + step) < start - eventTolerance)
                {
                    first += step + 1;
                    count -= step + 1;
                }
                else
                {
                    count = step;
                }
            }
        }

        for (int i = first; i < eventCount; ++i)
        {
            if (++visits > maximumEventVisitsPerSegment)
                return;

            const auto& event = pattern.events[(std::size_t)i];
            const auto t = beatOf (i);

            // In ascending order nothing later in this cycle can fit, so the search moves on to
            // the next cycle.
            if (patternEventsAscending && !(t < end - eventTolerance))
                break;

            if (!(t >= start - eventTolerance && t < end - eventTolerance))
                continue;

            const auto p = std::clamp (finiteOr (event.probability, 0.0f), 0.0f, 1.0f);
            if (p <= 0.0f || (p < 1.0f && !passesProbability (p, pattern.seed, (std::int64_t)cycle, i)))
                continue;

            // The beat test above gives every event to exactly one segment;
            // rounding may put an event that lies within a hair of the
            // segment's start or end just outside its samples, so it is
            // placed on the nearest one instead of being lost.
            const auto offset = std::floor ((t - start) / advance / beatsPerSample + startOffset + offsetTolerance);
            if (!std::isfinite (offset))
                continue;

            const auto sampleOffset = (int)std::clamp (offset, (double)startOffset, (double)endOffset - 1.0);
            if (!scheduleNote (head, event, transport, sampleOffset, units))
                return; // The block is full: the rest of this segment is dropped.
        }
    }
}

// Accepting a note adds one message now and one pending note-off, hence the 2: with 10 messages
// and 5 pending, the block needs a capacity of at least 17.
bool PatternCloneScheduler::canAcceptNoteOn() const noexcept
{
    // Room for this note-on and its note-off, and for the note-off of every
    // note already pending: a due note-off then always fits the block.
    return pendingNoteOffCount < maximumPendingNoteOffs && block.count + pendingNoteOffCount + 2 <= ScheduledMidiBlock::capacity;
}

// Emits the note-on and registers its note-off together, so no note can start without a planned
// end. False means nothing was added, and the caller gives up the segment.
bool PatternCloneScheduler::scheduleNote (const LanePlaybackHead& head, const SourceEvent& event,
                                          const TransportSnapshot& transport, int sampleOffset,
                                          double sourceUnitsPerWallBeat) noexcept
{
    if (!canAcceptNoteOn())
    {
        ++droppedNoteOnCount;
        return false;
    }

    const auto noteId = nextNoteId++;
    if (nextNoteId == 0)
        nextNoteId = 1;

    const auto eventVelocity = std::clamp (finiteOr (event.velocity, 0.0f), 0.0f, 1.0f);
    const auto scaled = eventVelocity * (float)head.lane.velocity * globalVelocityScale;

    ScheduledMidiMessage noteOn;
    noteOn.noteOn = true;
    noteOn.note = std::clamp (head.lane.note + event.octaveOffset, 0, 127);
    // The lower limit is 1 because a MIDI note-on with velocity 0 means note-off. An event at 0.8
    // on a lane of velocity 100 gives 80; with scale 2 the 160 is cut to 127.
    noteOn.velocity = (std::int32_t)std::clamp (std::lround (scaled), 1L, 127L);
    noteOn.channel = std::clamp (head.lane.channel, 1, 16);
    noteOn.sampleOffset = sampleOffset;
    noteOn.noteId = noteId;
    block.add (noteOn);

    const auto beatsPerSample = transport.beatsPerSample;
    // With resampledGate the note shortens by the full pitch rate, whatever the timing amount:
    // 0.25 beats at 24000 samples per beat and one unit per beat last 6000 samples, or 3000 for a
    // lane at rate 2.
    const auto gateRate = settings.resampledGate ? head.playbackRate : 1.0;
    const auto lengthBeats = std::isfinite (event.lengthBeats) ? std::max (beatsPerSample, event.lengthBeats) : beatsPerSample;
    const auto samples = lengthBeats / std::max (sourceUnitsPerWallBeat, DBL_MIN) / gateRate / beatsPerSample;
    // At least one sample long, so a note-off never falls on or before its own note-on's sample.
    const auto lengthSamples = std::isfinite (samples) ? std::max<long long> (1, std::llround (std::min (samples, maximumNoteSamples)))
                                                       : 1LL;

    auto& pending = pendingNoteOffs[(std::size_t)pendingNoteOffCount++];
    pending.note = noteOn.note;
    pending.channel = noteOn.channel;
    // Stored as an absolute position, so the note can end in any later block. The lane key beside
    // it lets the note end early if its lane goes.
    pending.endSamplePosition = transport.samplePosition + sampleOffset + lengthSamples;
    pending.noteId = noteId;
    pending.laneId = head.lane.laneKey;

    ++scheduledNoteOnCount;
    return true;
}
} // namespace marlume::arp

/*
 * Turns note-ons and confirmed audio onsets into events on a single queue. Each block must open
 * with `beginBlock`, which sets the block's place on the timeline, prunes old notes and queues the
 * new ones. Confirmations submitted afterwards are checked against those remembered notes when the
 * source is hybrid. Both paths share the queue and the recent-note list, which `clear` empties
 * together.
 */
#include "fx/effects/micro_grain/HybridTriggerAnalyzer.h"

#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr std::uint8_t sourceMidiOnly = 1;
constexpr std::uint8_t sourceAudioOnly = 2;

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

void HybridTriggerAnalyzer::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    duplicateWindowSamples = (std::uint64_t)std::llround (0.030 * sampleRate);
    clear();
}

void HybridTriggerAnalyzer::clear() noexcept
{
    queue.clear();
    recentNoteCount = 0;
    blockStartSample = 0;
    blockLength = 0;
}

void HybridTriggerAnalyzer::setTriggerSource (std::uint8_t source) noexcept
{
    triggerSource = source >= 3 ? 0 : source;
}

void HybridTriggerAnalyzer::beginBlock (const RackBlockContext& context, std::uint64_t blockStart) noexcept
{
    blockStartSample = blockStart;
    blockLength = std::max (context.host.numSamples, 0);

    // Notes too old to cover any onset of this block are forgotten.
    std::size_t kept = 0;
    // Compacts in place, keeping the order. The window is added to the note rather than subtracted
    // from the block start, which would wrap below zero near the timeline's beginning. With a
    // window of 1323 and a block at 10000, a note at 8677 stays and one at 8676 goes.
    for (std::size_t i = 0; i < recentNoteCount; ++i)
        if (recentNoteSamples[i] + duplicateWindowSamples >= blockStartSample)
            recentNoteSamples[kept++] = recentNoteSamples[i];
    recentNoteCount = kept;

    const std::size_t eventCount = std::min<std::size_t> (context.eventCount, context.events.size());
    for (std::size_t i = 0; i < eventCount; ++i)
    {
        const auto& midi = context.events[i];
        const std::uint8_t status = midi.data[0];
        const std::uint8_t velocity = midi.data[2];
        // A note-on with velocity 0 is a note-off in MIDI, so it triggers nothing.
        if (midi.numBytes < 3 || (status & 0xF0) != 0x90 || velocity == 0)
            continue;
        if (triggerSource == sourceAudioOnly)
            continue;

        const std::int32_t lastOffset = std::max (blockLength - 1, 0);
        // Keeps the onset inside the block: in 512 samples an offset of 600 becomes 511, and an
        // empty block gives 0.
        const std::int32_t offset = std::clamp (midi.sampleOffset, 0, lastOffset);
        const std::uint64_t onset = blockStartSample + (std::uint64_t)offset;

        HybridTriggerEvent event;
        event.source = HybridTriggerSource::midi;
        event.onsetSample = onset;
        event.dueSample = onset;
        event.sequenceNumber = midi.sequence;
        event.note = midi.data[1]; // the queue clamps it to 0..127
        event.channel = (status & 0x0F) + 1;
        event.strength = event.salience = (float)velocity / 127.0f;
        queue.push (event);

        // Remembered whatever `push` returned, and in MIDI-only mode too, so a later switch to
        // hybrid already knows the note.
        rememberNote (onset);
    }
}

bool HybridTriggerAnalyzer::submitAudioConfirmation (const SpectralOnsetConfirmation& c) noexcept
{
    if (!c.decided || !c.confirmed)
        return false;
    if (triggerSource == sourceMidiOnly)
        return false;
    if (triggerSource == 0 && coversRecentNote (c.onsetSample))
        return false;

    // Non-finite inputs become 0 here because `std::clamp` would pass a NaN through. Strength and
    // level of 0.25 with confidence 0.5 give 0.15 + 0.39 = 0.54 strength and 0.1375 + 0.225 =
    // 0.3625 salience.
    const float candidateStrength = finiteOrZero (c.candidateStrength);
    const float candidateLevel = finiteOrZero (c.candidateLevel);
    const float strengthPart = candidateStrength < 0.0f ? 0.0f : 0.3f * std::sqrt (std::min (candidateStrength, 1.0f));
    const float levelPart = candidateLevel < 0.0f ? 0.08f : 0.62f * std::sqrt (std::min (candidateLevel, 1.0f)) + 0.08f;
    const float salience = 0.55f * candidateStrength + 0.45f * finiteOrZero (c.confidence);

    HybridTriggerEvent event;
    event.source = HybridTriggerSource::audio;
    event.onsetSample = c.onsetSample;
    event.dueSample = c.decisionSample;
    event.strength = std::clamp (strengthPart + levelPart, 0.05f, 1.0f);
    event.salience = std::clamp (salience, 0.05f, 1.0f);
    return queue.push (event);
}

void HybridTriggerAnalyzer::rememberNote (std::uint64_t onset) noexcept
{
    // When full, the oldest entry is shifted out, so the newest notes survive.
    if (recentNoteCount == recentNoteCapacity)
    {
        std::copy (recentNoteSamples.begin() + 1, recentNoteSamples.end(), recentNoteSamples.begin());
        --recentNoteCount;
    }
    recentNoteSamples[recentNoteCount++] = onset;
}

bool HybridTriggerAnalyzer::coversRecentNote (std::uint64_t onset) const noexcept
{
    for (std::size_t i = 0; i < recentNoteCount; ++i)
    {
        const auto t = recentNoteSamples[i];
        // Subtracts the smaller from the larger, since unsigned times would wrap; a note on either
        // side counts, the window's edge included.
        const auto distance = onset >= t ? onset - t : t - onset;
        if (distance <= duplicateWindowSamples)
            return true;
    }
    return false;
}
} // namespace marlume::fx

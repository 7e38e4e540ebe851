/*
 * Keeps a set of lanes sounding after their keys are up, and decides per note-on whether the set
 * grows, is replaced or stays closed. Key counting runs in every mode, including off, so the count
 * is already right when the latch is switched on. Lanes live in unordered slots; the two views are
 * derived from them and lag behind while a block's events are applied. Decisions within a block
 * therefore read the slots and the key count, not the views.
 */
#include "arp/LatchLaneManager.h"

#include "arp/ChannelMessage.h"
#include "arp/VoiceLaneViews.h"

namespace marlume::arp
{
namespace
{
bool isKey (int note, int channel) noexcept
{
    return channel >= 1 && channel <= 16 && note >= 0 && note <= 127;
}

// Channels are 1-based: channel 2, note 60 gives 128 + 60 = 188, and the last index is 2047.
// Callers check isKey first or loop within its range.
std::size_t keyIndex (int note, int channel) noexcept
{
    return (std::size_t) (channel - 1) * 128 + (std::size_t)note;
}
} // namespace

void LatchLaneManager::reset() noexcept
{
    latchedLanes.fill (VoiceLane{});
    keyDownCounts.fill (0);
    sortedOrder.clear();
    playedOrder.clear();
    // With the mode back at off, the next beginBlock in a latching mode counts as switching on and
    // copies the live lanes again.
    mode = LatchMode::off;
    nextLaneKey = 1;
    nextPlayOrder = 0;
    droppedNoteOnCount = 0;
    physicalKeyDownCount = 0;
    chordClosed = false;
}

void LatchLaneManager::beginBlock (LatchMode newMode, const VoiceLaneCollection& livePlayed) noexcept
{
    if (newMode == mode)
        return;

    const auto oldMode = mode;
    mode = newMode;

    if (newMode == LatchMode::off)
    {
        clearLatchedLanes();
        return;
    }

    // Switching the latch on latches the notes held in the previous block;
    // between latching modes the latched lanes stay.
    if (oldMode == LatchMode::off)
        copyFromLive (livePlayed);

    // Coming from another latching mode with no key down, the kept lanes count as a finished chord
    // and further keys are ignored.
    if (newMode == LatchMode::on)
        updateChordClosed();
}

void LatchLaneManager::process (const juce::MidiBuffer& midi, std::int64_t blockStartSamplePosition) noexcept
{
    auto changed = false;

    for (const auto event : midi)
    {
        const auto message = ChannelMessage::read (event);

        if (message.kind == ChannelMessage::Kind::noteOn)
        {
            // Read before the key is counted, otherwise the first key of a chord would see itself
            // as down. In replace mode, pressing 60 and then 64 while 60 is held clears once and
            // latches both.
            const auto anyKeyWasDown = physicalKeyDownCount > 0;
            noteKeyDown (message.data1, message.channel);
            const auto position = blockStartSamplePosition + message.sampleOffset;

            switch (mode)
            {
                case LatchMode::replace:
                    if (!anyKeyWasDown)
                    {
                        clearLatchedLanes();
                        changed = true;
                    }
                    changed |= addLane (message.data1, message.data2, message.channel, position);
                    break;

                case LatchMode::add:
                    changed |= addLane (message.data1, message.data2, message.channel, position);
                    break;

                case LatchMode::on:
                    if (!chordClosed)
                        changed |= addLane (message.data1, message.data2, message.channel, position);
                    break;

                case LatchMode::off:
                    break;
            }
        }
        else if (message.kind == ChannelMessage::Kind::noteOff)
        {
            noteKeyUp (message.data1, message.channel);

            // The chord closes when the last key goes up, even in the middle of a block, so a
            // later note-on in the same block is already ignored.
            if (mode == LatchMode::on && physicalKeyDownCount == 0 && holdsLanes())
                chordClosed = true;
        }
        else if (message.isAllNotesOrSoundOff())
        {
            clearPhysicalChannel (message.channel);
            changed |= clearLatchedChannel (message.channel);
        }
    }

    if (changed)
        rebuildViews();

    // Also reopens the chord when an all-notes-off has emptied the latch. While keys are down the
    // flag is left as it was.
    if (mode == LatchMode::on && physicalKeyDownCount == 0)
        chordClosed = holdsLanes();
}

// Covers an empty latch while held lanes remain, such as lanes on another channel after an
// all-notes-off. If no key is down in on mode, the copied lanes form a closed chord at once.
void LatchLaneManager::finishBlock (const VoiceLaneCollection& livePlayed) noexcept
{
    if (mode == LatchMode::off || holdsLanes() || livePlayed.count == 0)
        return;

    copyFromLive (livePlayed);

    if (mode == LatchMode::on)
        chordClosed = physicalKeyDownCount == 0;
}

// The laneKey and playOrder counters run on, so lanes added later do not reuse the keys of those
// cleared here.
void LatchLaneManager::clearLatchedLanes() noexcept
{
    latchedLanes.fill (VoiceLane{});
    sortedOrder.clear();
    playedOrder.clear();
    chordClosed = false;
}

bool LatchLaneManager::copyFromLive (const VoiceLaneCollection& livePlayed) noexcept
{
    clearLatchedLanes();

    // Each copy gets the next playOrder, so walking the played view preserves the order of
    // playing. The original note-on position is kept.
    for (const auto& live : livePlayed)
        addLane (live.note, live.velocity, live.channel, live.noteOnSamplePosition);

    rebuildViews();
    return livePlayed.count > 0;
}

bool LatchLaneManager::addNote (const juce::MidiMessage& noteOn, std::int64_t samplePosition) noexcept
{
    return addLane (noteOn.getNoteNumber(), noteOn.getVelocity(), noteOn.getChannel(), samplePosition);
}

// Takes the first free slot, so slot position says nothing about age; playOrder does. With 16
// lanes active, a further note only raises the dropped count. The views are left to the caller.
bool LatchLaneManager::addLane (int note, int velocity, int channel, std::int64_t samplePosition) noexcept
{
    for (auto& slot : latchedLanes)
    {
        if (slot.active)
            continue;

        slot = VoiceLane{};
        slot.note = note;
        slot.velocity = velocity;
        slot.channel = channel;
        slot.playOrder = nextPlayOrder++;
        slot.laneKey = latchedLaneKeyTag | nextLaneKey++;
        slot.noteOnSamplePosition = samplePosition;
        slot.active = true;
        return true;
    }

    ++droppedNoteOnCount;
    return false;
}

// physicalKeyDownCount is the sum of all the counters, so the two change together or not at all.
// At 255 both stand still.
void LatchLaneManager::noteKeyDown (int note, int channel) noexcept
{
    if (!isKey (note, channel))
        return;

    auto& count = keyDownCounts[keyIndex (note, channel)];
    if (count < 255)
    {
        ++count;
        ++physicalKeyDownCount;
    }
}

void LatchLaneManager::noteKeyUp (int note, int channel) noexcept
{
    if (!isKey (note, channel))
        return;

    auto& count = keyDownCounts[keyIndex (note, channel)];
    // A note-off without a counted note-on is ignored, which keeps the total from going negative.
    if (count > 0)
    {
        --count;
        --physicalKeyDownCount;
    }
}

void LatchLaneManager::clearPhysicalChannel (int channel) noexcept
{
    if (channel < 1 || channel > 16)
        return;

    for (int note = 0; note < 128; ++note)
    {
        auto& count = keyDownCounts[keyIndex (note, channel)];
        physicalKeyDownCount -= count;
        count = 0;
    }
}

// Leaves gaps between the slots, which addLane fills again.
bool LatchLaneManager::clearLatchedChannel (int channel) noexcept
{
    auto cleared = false;

    for (auto& slot : latchedLanes)
    {
        if (slot.active && slot.channel == channel)
        {
            slot = VoiceLane{};
            cleared = true;
        }
    }

    return cleared;
}

void LatchLaneManager::rebuildViews() noexcept
{
    rebuildLaneViews (latchedLanes, sortedOrder, playedOrder);
}

bool LatchLaneManager::holdsLanes() const noexcept
{
    for (const auto& slot : latchedLanes)
        if (slot.active)
            return true;
    return false;
}

void LatchLaneManager::updateChordClosed() noexcept
{
    chordClosed = physicalKeyDownCount == 0 && holdsLanes();
}
} // namespace marlume::arp

/*
 * Turns a block's MIDI events into a fixed set of voice lanes, one per sounding note-on, with
 * sustain pedal state kept per channel. Each event handler edits the slots and reports whether the
 * views may need refreshing; process gathers those answers and derives the sorted and played
 * orders once, after the last event. A lane stays active while its key is down or the pedal holds
 * it, and a freed slot returns to the default VoiceLane.
 */
#include "arp/HeldNoteLaneManager.h"

#include "arp/ChannelMessage.h"
#include "arp/VoiceLaneViews.h"

namespace marlume::arp
{
namespace
{
bool isMidiChannel (int channel) noexcept
{
    // Guards the channel - 1 index into sustainPedalDown; channel 0 would wrap to a huge index.
    return channel >= 1 && channel <= 16;
}
} // namespace

void HeldNoteLaneManager::reset() noexcept
{
    slots.fill (VoiceLane{});
    sustainPedalDown.fill (false);
    sortedOrder.clear();
    playedOrder.clear();
    nextLaneKey = 1;
    nextPlayOrder = 0;
    droppedNoteOnCount = 0;
}

void HeldNoteLaneManager::process (const juce::MidiBuffer& midi, std::int64_t blockStartSamplePosition) noexcept
{
    auto changed = false;

    for (const auto event : midi)
    {
        const auto message = ChannelMessage::read (event);

        switch (message.kind)
        {
            case ChannelMessage::Kind::noteOn:
                changed |= addLane (message.data1, message.data2, message.channel,
                                    blockStartSamplePosition + message.sampleOffset);
                break;

            case ChannelMessage::Kind::noteOff:
                changed |= releaseNote (message.data1, message.channel);
                break;

            case ChannelMessage::Kind::controller:
                if (message.isController (ChannelMessage::sustainPedal))
                    changed |= setSustainPedal (message.channel, message.data2 >= 64);
                else if (message.isAllNotesOrSoundOff())
                    changed |= releaseChannel (message.channel);
                else if (message.isController (ChannelMessage::resetAllControllers))
                    changed |= setSustainPedal (message.channel, false);
                break;

            case ChannelMessage::Kind::other:
                break;
        }
    }

    // The views show the state at the block's end, so a note pressed and released within one block
    // without the pedal never appears in them.
    if (changed)
        rebuildViews();
}

bool HeldNoteLaneManager::addNote (const juce::MidiMessage& noteOn, std::int64_t samplePosition) noexcept
{
    // Unlike process, this leaves both views as they were until rebuildViews runs.
    return addLane (noteOn.getNoteNumber(), noteOn.getVelocity(), noteOn.getChannel(), samplePosition);
}

bool HeldNoteLaneManager::addLane (int note, int velocity, int channel, std::int64_t samplePosition) noexcept
{
    for (auto& slot : slots)
    {
        if (slot.active)
            continue;

        // The first free slot is reused, so slot position says nothing about age; playOrder does.
        slot = VoiceLane{};
        slot.note = note;
        slot.velocity = velocity;
        slot.channel = channel;
        slot.playOrder = nextPlayOrder++;
        slot.laneKey = nextLaneKey++;
        slot.noteOnSamplePosition = samplePosition;
        slot.keyDown = true;
        slot.active = true;
        return true;
    }

    // With every slot active the new note is dropped and counted; no sounding lane is stolen.
    ++droppedNoteOnCount;
    return false;
}

bool HeldNoteLaneManager::releaseNote (int note, int channel) noexcept
{
    VoiceLane* oldest = nullptr;

    // If a note was struck twice, with playOrder 3 and 7, the first note-off ends 3 and the second
    // ends 7. Requiring keyDown keeps a lane already held by the pedal from absorbing the second
    // one.
    for (auto& slot : slots)
        if (slot.active && slot.keyDown && slot.note == note && slot.channel == channel && (oldest == nullptr || slot.playOrder < oldest->playOrder))
            oldest = &slot;

    if (oldest == nullptr)
        return false;

    if (isSustainPedalDown (channel))
    {
        oldest->keyDown = false;
        oldest->sustained = true;
    }
    else
    {
        *oldest = VoiceLane{};
    }

    return true;
}

bool HeldNoteLaneManager::setSustainPedal (int channel, bool down) noexcept
{
    if (!isMidiChannel (channel))
        return false;

    auto& flag = sustainPedalDown[(std::size_t)channel - 1];
    if (flag == down)
        return false;

    flag = down;
    // Pressing the pedal alters no lane by itself, hence false; lifting it frees the lanes whose
    // keys are already up.
    return down ? false : clearSustainedLanes (channel);
}

bool HeldNoteLaneManager::clearSustainedLanes (int channel) noexcept
{
    auto cleared = false;

    for (auto& slot : slots)
    {
        if (slot.active && slot.channel == channel && slot.sustained && !slot.keyDown)
        {
            slot = VoiceLane{};
            cleared = true;
        }
    }

    return cleared;
}

bool HeldNoteLaneManager::releaseChannel (int channel) noexcept
{
    auto changed = false;

    if (isMidiChannel (channel))
    {
        // A pedal that was down counts as a change even if no lane is cleared.
        changed = sustainPedalDown[(std::size_t)channel - 1];
        sustainPedalDown[(std::size_t)channel - 1] = false;
    }

    for (auto& slot : slots)
    {
        // Lanes go even with their keys still down; their later note-offs find no match and change
        // nothing.
        if (slot.active && slot.channel == channel)
        {
            slot = VoiceLane{};
            changed = true;
        }
    }

    return changed;
}

void HeldNoteLaneManager::rebuildViews() noexcept
{
    rebuildLaneViews (slots, sortedOrder, playedOrder);
}

int HeldNoteLaneManager::getKeyDownLaneCount() const noexcept
{
    auto count = 0;
    for (const auto& slot : slots)
        count += (slot.active && slot.keyDown) ? 1 : 0;
    return count;
}

bool HeldNoteLaneManager::isSustainPedalDown (int channel) const noexcept
{
    return isMidiChannel (channel) && sustainPedalDown[(std::size_t)channel - 1];
}
} // namespace marlume::arp

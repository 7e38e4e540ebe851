#pragma once

#include "arp/PatternResetEvent.h"
#include "arp/PatternResetMode.h"
#include "arp/transport/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace marlume::arp
{
/**
    Watches each block's input MIDI and transport and reports at most one
    PatternResetEvent: the first of a new chord, the first key after silence,
    a bar line, a loop wrap or a position jump, depending on the mode.

    It counts held keys itself (per channel and note, saturating at 255,
    never below 0), independently of the lanes, in every mode, so the legato
    test is right the moment the mode switches to it. The bar-sync check
    primes itself on its first block and again after a wrap or jump.

    Audio thread only; fixed storage, one pass over the block, no allocation.
*/
class PatternResetController
{
public:
    void reset() noexcept;

    PatternResetEvent process (const juce::MidiBuffer& midi, const TransportSnapshot& transport, PatternResetMode mode) noexcept;
    PatternResetEvent processBarSync (const TransportSnapshot& transport) noexcept;

    /** A valid event at the offset clamped into the block, with the next
        sequence number. */
    PatternResetEvent makeEvent (PatternResetReason reason, int sampleOffset, const TransportSnapshot& transport) noexcept;

    void keyDown (int channel, int note) noexcept;
    void keyUp (int channel, int note) noexcept;
    void clearChannel (int channel) noexcept;

    static int getKeyIndex (int channel, int note) noexcept;
    int getKeysDownCount() const noexcept { return keysDownCount; }

private:
    std::array<std::uint8_t, 16 * 128> keyDownCounts{};
    std::int32_t keysDownCount = 0;
    std::int64_t lastBarIndex = 0;
    std::uint64_t sequence = 0;
    bool barSyncPrimed = false;
};
} // namespace marlume::arp

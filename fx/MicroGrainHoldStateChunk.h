#pragma once

#include "fx/FxSlotIdentity.h"
#include "fx/HoldAudioSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    The bytes in which one micro-grain slot's held audio travels inside the
    plug-in state. All numbers little-endian, in this order:

        int32 magic 0x4D474843 ("CHGM" in memory), int32 version 1,
        int32 slotId (1..16), int64 generation (> 0),
        instance id as UTF-8 with a terminating zero byte (not empty),
        float64 sampleRate (44,100..192,000 Hz), int32 sourceKind (0..3),
        int64 sliceId, int64 seed, int64 captureSerial,
        int32 frameCount n (1..768,000), int32 edgeFadeFrames,
        float32 peak, float32 rms, n float32 left, n float32 right.

    The content hash is not stored: the hold engine recomputes and verifies it
    when the audio is restored.

    The bytes come from a host's saved state and are treated as hostile: every
    length is checked against the bytes present before anything is allocated,
    a chunk above 8 MiB is refused unread, and a chunk that is short, longer
    than its frame count says, foreign, or carries a non-finite number is
    refused as a whole. Both functions run on the message thread (they
    allocate) and are pure.
*/
class MicroGrainHoldStateChunk
{
public:
    static constexpr std::int32_t magic = 0x4D474843;
    static constexpr std::int32_t version = 1;
    static constexpr std::uint32_t maximumFrameCount = 768000;      ///< 4 s at 192 kHz
    static constexpr std::size_t maximumChunkBytes = 8u * 1024u * 1024u;
    static constexpr std::size_t maximumInstanceIdBytes = 255;     ///< ids are 32 hex digits; anything far longer is not ours
    static constexpr double minimumSampleRate = 44100.0;
    static constexpr double maximumSampleRate = 192000.0;

    /** Replaces the block's content with the chunk. False, leaving the block
        untouched, when the identity is not valid or the snapshot could not be
        read back (not valid, a rate outside 44.1..192 kHz, more than 768,000
        frames or a non-finite number). */
    static bool serialise (const FxSlotIdentity& identity, const HoldAudioSnapshot& snapshot, juce::MemoryBlock& destination);

    /** Empties both outputs, then parses the block. True only for a complete,
        well-formed chunk; the snapshot is then ready with start frame 0 and
        end frame n. On false both outputs are left empty. */
    static bool deserialise (const juce::MemoryBlock& source, FxSlotIdentity& identity, HoldAudioSnapshot& snapshot);
};
} // namespace marlume::fx

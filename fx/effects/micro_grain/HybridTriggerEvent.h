#pragma once

#include <cstdint>

namespace marlume::fx
{
/** Where a trigger came from. */
enum class HybridTriggerSource : std::uint8_t
{
    midi = 0,
    audio = 1
};

/** Why a slice was closed. */
enum class SliceFinalizationReason : std::uint8_t
{
    nextTrigger = 0,     ///< a later trigger closed it
    activityRelease = 1, ///< the activity gate closed
    maximumLength = 2    ///< it reached the longest allowed length
};

/** One trigger on its way from the MIDI input or the onset confirmer to the
    slice finaliser. Queued, both times are on the rack's sample timeline;
    once the processor takes it from the queue they are history frames. */
struct HybridTriggerEvent
{
    HybridTriggerSource source = HybridTriggerSource::audio;
    std::uint64_t onsetSample = 0;
    std::uint64_t dueSample = 0;
    std::uint32_t sequenceNumber = 0; ///< the MIDI event's sequence number; 0 for audio
    std::int32_t note = -1;           ///< 0..127 for MIDI, -1 for audio
    std::int32_t channel = 0;         ///< 1..16 for MIDI, 0 for audio
    float strength = 0.0f;            ///< 0..1
    float salience = 0.0f;            ///< 0..1
};
} // namespace marlume::fx

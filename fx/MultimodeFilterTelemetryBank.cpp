#include "fx/MultimodeFilterTelemetryBank.h"

#include "common/SampleSanitiser.h"

#include <algorithm>

namespace marlume::fx
{
namespace
{
using dsp::SampleSanitiser;
} // namespace

MultimodeFilterTelemetryBank::MultimodeFilterTelemetryBank() noexcept = default;

void MultimodeFilterTelemetryBank::releaseSlot (int slotId, std::int64_t generation) noexcept
{
    if (slotId < 1 || slotId > numSlots)
        return;

    // The slot's writer is this processor or its successor; only the former
    // may be silenced, and both run on the audio thread or not at all.
    if (generation <= 0 || generation == peek (slotId).generation)
        write (slotId, Values {});
}

MultimodeFilterTelemetrySnapshot MultimodeFilterTelemetryBank::read (int slotId, std::int64_t expectedGeneration) const noexcept
{
    Values v;
    if (! tryRead (slotId, v, readAttempts))
        return {};

    if (expectedGeneration > 0 && expectedGeneration != v.generation)
        return {};

    MultimodeFilterTelemetrySnapshot s;
    s.generation = v.generation;
    s.slotId = slotId;
    // Modes beyond the ten the filter has (and any negative value) read as the default mode.
    s.mode = (std::uint8_t) (v.mode >= 0 && v.mode <= 10 ? v.mode : 1);
    s.sampleRate = std::max (1.0f, SampleSanitiser::finiteOr (v.sampleRate, 44100.0f));
    s.cutoffHz = std::max (1.0f, SampleSanitiser::finiteOr (v.cutoffHz, 8000.0f));
    s.cutoffOffsetSemitones = SampleSanitiser::clampedOr (v.cutoffOffsetSemitones, -120.0f, 120.0f, 0.0f);
    s.trackedNote = SampleSanitiser::clampedOr (v.trackedNote, -48.0f, 175.0f, 60.0f);
    s.keyTrackSemitones = SampleSanitiser::clampedOr (v.keyTrackSemitones, -120.0f, 120.0f, 0.0f);
    s.effectiveCutoffHz = std::max (1.0f, SampleSanitiser::finiteOr (v.effectiveCutoffHz, s.cutoffHz));
    s.resonance = SampleSanitiser::clampedOr (v.resonance, 0.0f, 1.0f, 0.0f);
    s.drive = SampleSanitiser::clampedOr (v.drive, 0.0f, 1.0f, 0.0f);
    s.mix = SampleSanitiser::clampedOr (v.mix, 0.0f, 1.0f, 1.0f);
    s.vowel = SampleSanitiser::clampedOr (v.vowel, 0.0f, 4.0f, 0.0f);
    s.live = (v.flags & liveFlag) != 0;
    s.bypassed = (v.flags & bypassedFlag) != 0;
    return s;
}
} // namespace marlume::fx

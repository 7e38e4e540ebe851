#pragma once

#include "fx/HoldAudioSnapshot.h"
#include "fx/effects/micro_grain/HoldBank.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Held audio from a restored state, made ready off the audio thread.

    Putting a saved hold back resamples it to the effect's rate and hashes
    it: for four seconds at 192 kHz that is 768,000 frames, far more than one
    short block can afford. The stage does that work on the message thread,
    when the restore is posted, into storage sized once at prepare (one hold
    bank's worth); at the next block start the audio thread only swaps the
    staged samples into the hold engine (`HoldSampleEngine::adoptStagedBank`)
    and gets the engine's old bank storage back for the next restore.

    Threads: `prepare` on the message thread while the effect is out of the
    audio chain; `stage` on the message thread and `adoptInto` on the audio
    thread, never at the same time (the owner's hold carrier guarantees it:
    staging runs under its shared access, applying under its exclusive
    access). Nothing on the audio thread allocates.
*/
class MicroGrainHoldRestoreStage
{
public:
    /** Sizes the storage for a hold engine prepared at this rate and
        capacity; nothing staged. */
    void prepare (double engineSampleRate, std::uint64_t engineCapacityFrames);

    /** Message thread. Resamples the audio for the prepared engine; false,
        with nothing staged, when the audio is not one the engine would take
        or the stage is not prepared. */
    bool stage (const HoldAudioSnapshot& audio) noexcept;

    /** Audio thread. Hands the staged audio to the engine when it was made
        for the engine's present rate and capacity; true when the engine now
        holds it. Nothing is staged afterwards either way. */
    bool adoptInto (HoldSampleEngine& engine) noexcept;

    bool isStaged() const noexcept { return bank.ready; }
    void discard() noexcept { bank.clearFields(); }

private:
    HoldBank bank;
    double sampleRate = 0.0;
    std::uint64_t capacity = 0;
};
} // namespace marlume::fx

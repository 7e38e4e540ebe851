/*
 * Resamples held audio into the stage's own bank, which the next adoptInto offers to a hold engine
 * once and then clears, whatever the outcome.
 */
#include "fx/effects/micro_grain/MicroGrainHoldRestoreStage.h"

namespace marlume::fx
{
void MicroGrainHoldRestoreStage::prepare (double engineSampleRate, std::uint64_t engineCapacityFrames)
{
    sampleRate = engineSampleRate;
    capacity = engineCapacityFrames;
    bank.left.assign ((size_t)capacity, 0.0f);
    bank.right.assign ((size_t)capacity, 0.0f);
    bank.clearFields();
}

bool MicroGrainHoldRestoreStage::stage (const HoldAudioSnapshot& audio) noexcept
{
    // The vectors are measured as well, since adopting leaves the engine's old ones here.
    if (capacity == 0 || bank.left.size() != capacity || bank.right.size() != capacity)
    {
        bank.clearFields();
        return false;
    }

    return HoldSampleEngine::resampleSnapshotInto (audio, sampleRate, capacity, bank);
}

bool MicroGrainHoldRestoreStage::adoptInto (HoldSampleEngine& engine) noexcept
{
    // Audio resampled for another rate would play at the wrong pitch, so a mismatch drops it.
    const bool fits = bank.ready && engine.getSampleRate() == sampleRate && engine.getCapacityFrames() == capacity;
    const bool adopted = fits && engine.adoptStagedBank (bank);
    bank.clearFields();
    return adopted;
}
} // namespace marlume::fx

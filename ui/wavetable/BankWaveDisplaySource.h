#pragma once

#include "ui/wavetable/WaveDisplaySource.h"

namespace marlume::wavetable
{
class WavetableBank;
}

namespace marlume::ui
{
/** The displays' reads of a wavetable bank: level 0 of its tables with the
    six-point cubic, and its discrete waveforms. */
class BankWaveDisplaySource final : public WaveDisplaySource
{
public:
    /** Reads `bank`, which must outlive the source; null reads the
        process-wide bank, loading it on the first read. */
    explicit BankWaveDisplaySource (const wavetable::WavetableBank* bankToRead = nullptr) noexcept
        : bank (bankToRead)
    {
    }

    float tableSample (int table, float position, double phase) const override;
    float discreteSample (int bankId, int selection, double phase) const override;

private:
    const wavetable::WavetableBank& getBank() const;

    const wavetable::WavetableBank* bank;
};
} // namespace marlume::ui

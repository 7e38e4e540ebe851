/*
 * Forwards the displays' table and discrete reads to one wavetable bank, looked up afresh on each
 * read, so a source built with null touches the shared bank only when read.
 */
#include "ui/wavetable/BankWaveDisplaySource.h"

#include "wavetable/WavetableBank.h"

namespace marlume::ui
{
const wavetable::WavetableBank& BankWaveDisplaySource::getBank() const
{
    return bank != nullptr ? *bank : wavetable::WavetableBank::getShared();
}

float BankWaveDisplaySource::tableSample (int table, float position, double phase) const
{
    return getBank().getDisplaySample (table, position, phase);
}

float BankWaveDisplaySource::discreteSample (int bankId, int selection, double phase) const
{
    return getBank().getDiscreteDisplaySample (bankId, selection, phase);
}
} // namespace marlume::ui

/*
 * Gives the wave displays what does not depend on a particular source: waveform counts from the
 * discrete metadata, the one shared bank source, and a reader for user tables that runs the bank's
 * own sampler over level 0.
 */
#include "ui/wavetable/WaveDisplaySource.h"

#include "ui/wavetable/BankWaveDisplaySource.h"

#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableBank.h"
#include "wavetable/WavetableMetadata.h"

namespace marlume::ui
{
int WaveDisplaySource::discreteSelectionCount (int bank) const
{
    const auto& banks = wavetable::discreteAsset::metadata;
    return bank >= 0 && bank < (int) banks.size() ? banks[(std::size_t) bank].selectionCount : 0;
}

const WaveDisplaySource& WaveDisplaySource::shared()
{
    static const BankWaveDisplaySource source;
    return source;
}

float WaveDisplaySource::userTableSample (const wavetable::UserWavetable& table, float position, double phase)
{
    constexpr int frameSize = wavetable::mipTableSizes[0];
    // 2053 floats a frame: two guards ahead of the 2048 samples and three after, since a six-point
    // read reaches from two samples before to three past.
    constexpr int stride = frameSize + 5;
    constexpr int frames = 256;
    const auto& level = table.levels[0];

    // All 256 frames, 525568 floats, must be present before any is read.
    if (level.size() < (std::size_t) (stride * frames))
        return 0.0f;

    wavetable::WavetableMipReadView view;
    view.samples = level.data() + 2; // past the two guard samples ahead of frame 0
    view.size = frameSize;
    view.harmonicLimit = wavetable::mipHarmonicLimits[0];
    view.stride = stride;
    view.hasWrapGuards = true;

    return wavetable::WavetableBank::getSample (view, position, phase, wavetable::WavetableInterpolation::hermite);
}
} // namespace marlume::ui

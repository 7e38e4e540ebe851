/*
 * Builds band-limited single-cycle tables by summing sine partials, and reads them back with
 * interpolation inside a table and a cross-fade between two tables. The sample rate has to be set
 * before any chain is built, because each table's frequency limit is taken from it at build time.
 * Building works on the bank's own chains, while the sample read is static and sees only the
 * pointers in the view it is given.
 */
#include "synth/WavetableBank.h"

#include "common/SharedPerRate.h"
#include "wavetable/SixPointCubic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
namespace
{
// The enum is a plain integer underneath, so a value cast from elsewhere may lie outside the list.
// Clamping keeps it usable as an array index: -1 becomes 0 and 7 becomes 3.
int clampShape (WavetableShape shape) noexcept
{
    return std::clamp (static_cast<int> (shape), 0, WavetableBank::numShapes - 1);
}

/** sin (2 pi j / tableSize) for j = 0 .. tableSize - 1: sin (k x) at the table's
    points is entry (k i) mod tableSize, so every partial is read from one
    period instead of evaluating sin of large arguments. */
const std::array<double, WavetableBank::tableSize>& unitSines()
{
    // Filled on the first call only; the language makes this initialisation safe when several
    // threads arrive at once, and later calls just read.
    static const auto table = []
    {
        std::array<double, WavetableBank::tableSize> t{};
        for (int j = 0; j < WavetableBank::tableSize; ++j)
            t[(std::size_t)j] = std::sin (2.0 * std::numbers::pi * (double)j / (double)WavetableBank::tableSize);
        return t;
    }();

    return table;
}

float readLevel (const float* samples, int size, double unitPhase, WavetableInterpolation interpolation) noexcept
{
    const auto position = (double)size * unitPhase;
    // The clamp matters at the top end: a phase of -1e-20 wraps to exactly 1.0 in double, giving
    // position 2,048. The index then stays at 2,047 with fraction 1, so the linear read lands on
    // the guard, which equals sample 0.
    const auto index = std::clamp (static_cast<int> (position), 0, size - 1);
    const auto fraction = static_cast<float> (position - (double)index);

    if (interpolation == WavetableInterpolation::cubic)
        return wavetable::interpolation::readSixPointCubic (samples, size, index, fraction);

    return samples[index] + (samples[index + 1] - samples[index]) * fraction; // index size is the guard
}
} // namespace

void WavetableBank::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    nyquistHz = sampleRate * 0.5;
}

void WavetableBank::prepare (double newSampleRate)
{
    setSampleRate (newSampleRate);

    for (int shape = 0; shape < numShapes; ++shape)
        buildMipChain (static_cast<WavetableShape> (shape));
}

std::shared_ptr<const WavetableBank> WavetableBank::sharedForRate (double rate)
{
    static common::SharedPerRate<WavetableBank> banks;
    WavetableBank probe;
    // The probe turns the requested rate into the one a bank would really use, so 0, NaN and
    // 44,100 all look up the same key.
    probe.setSampleRate (rate);
    // The builder captures the local probe by reference and moves from it, so it may only run
    // before this function returns, and only once.
    return banks.get (probe.getSampleRate(), [&probe]
    {
        auto bank = std::make_shared<WavetableBank> (std::move (probe));
        bank->prepare (bank->getSampleRate());
        return bank;
    });
}

void WavetableBank::buildMipChain (WavetableShape shape)
{
    const auto index = clampShape (shape);
    auto& chain = levels[(std::size_t)index];
    chain.clear();
    // clear alone keeps the old capacity; this asks for it to be released before the new tables
    // are allocated.
    chain.shrink_to_fit();

    if (index == static_cast<int> (WavetableShape::sine))
    {
        chain.push_back (createLevel (WavetableShape::sine, 1));
        chain.back().maxFrequencyHz = nyquistHz;
        return;
    }

    // Halving from 1,024 down to 1 gives 11 levels, so the vector does not have to move its
    // elements while it grows.
    chain.reserve (11);
    for (int harmonics = maxHarmonics; harmonics >= 1; harmonics /= 2)
        chain.push_back (createLevel (static_cast<WavetableShape> (index), harmonics));
}

WavetableBank::MipLevel WavetableBank::createLevel (WavetableShape shape, int harmonics) const
{
    const auto h = std::clamp (harmonics, 1, maxHarmonics);
    const auto kind = static_cast<WavetableShape> (clampShape (shape));
    const auto& sines = unitSines();

    MipLevel level;
    level.harmonics = h;
    // At 44,100 Hz the 1,024-harmonic table is good up to about 21.5 Hz and the 512-harmonic one
    // up to about 43.1 Hz.
    level.maxFrequencyHz = nyquistHz / (double)h;
    level.samples.assign ((std::size_t)tableSize + 1, 0.0f);

    for (int i = 0; i < tableSize; ++i)
    {
        double sum = 0.0;
        // Partial k steps through the shared sine k entries at a time: for k = 3 and i = 1,000 the
        // index is 3,000 mod 2,048 = 952.
        const auto partial = [&] (int k)
        { return sines[(std::size_t) (((long long)k * i) % tableSize)]; };

        switch (kind)
        {
            case WavetableShape::sine:
                sum = partial (1);
                break;
            case WavetableShape::triangle:
                // Odd partials with alternating signs and weights 1, -1/9, 1/25 and so on.
                for (int k = 1; k <= h; k += 2)
                    sum += (((k - 1) / 2) % 2 == 0 ? 1.0 : -1.0) * partial (k) / ((double)k * (double)k);
                break;
            case WavetableShape::saw:
                // All partials with weight 1/k and equal sign: the wave jumps up at phase 0 and
                // falls through the rest of the cycle.
                for (int k = 1; k <= h; ++k)
                    sum += partial (k) / (double)k;
                break;
            case WavetableShape::square:
                // Odd partials only, so the levels for 2 and 1 harmonics both hold just the
                // fundamental and differ only in their limit.
                for (int k = 1; k <= h; k += 2)
                    sum += partial (k) / (double)k;
                break;
        }

        level.samples[(std::size_t)i] = static_cast<float> (sum);
    }

    // Measured on the stored floats and separately for each level, so levels of one shape may be
    // scaled by different factors.
    float peak = 0.0f;
    for (int i = 0; i < tableSize; ++i)
        peak = std::max (peak, std::abs (level.samples[(std::size_t)i]));

    // Divided rather than multiplied by 1 / peak: peak × (1 / peak) is not
    // always 1 in float, and the peak must land exactly on 1.
    if (peak > 0.0f)
        for (int i = 0; i < tableSize; ++i)
            level.samples[(std::size_t)i] /= peak;

    // Has to follow the scaling, or the guard would hold the unscaled value and the linear read
    // would jump at the wrap.
    level.samples[(std::size_t)tableSize] = level.samples[0];
    return level;
}

float WavetableBank::getSample (const WavetableMipReadView& view, double phase, WavetableInterpolation interpolation) noexcept
{
    if (view.samples == nullptr || view.size < 1 || !std::isfinite (phase))
        return 0.0f;

    // floor rather than truncation, so negative phases wrap upwards: -0.25 becomes 0.75.
    const auto unitPhase = phase - std::floor (phase);
    const auto hasNext = view.nextSamples != nullptr && view.nextSize >= 1;
    const auto blend = std::clamp (view.blend, 0.0f, 1.0f);

    // At either end of the blend one table is enough, which saves the second read.
    if (!hasNext || blend <= 0.0f)
        return readLevel (view.samples, view.size, unitPhase, interpolation);

    if (blend >= 1.0f)
        return readLevel (view.nextSamples, view.nextSize, unitPhase, interpolation);

    // Both tables are read at the same phase and their partials share the same starting points, so
    // shared partials do not cancel in the fade. With a = 0.4, c = 0.8 and blend 0.25 the result
    // is 0.5.
    const auto a = readLevel (view.samples, view.size, unitPhase, interpolation);
    const auto c = readLevel (view.nextSamples, view.nextSize, unitPhase, interpolation);
    return a + (c - a) * blend;
}

const std::vector<WavetableBank::MipLevel>& WavetableBank::getLevels (WavetableShape shape) const noexcept
{
    return levels[(std::size_t)clampShape (shape)];
}
} // namespace marlume::synth

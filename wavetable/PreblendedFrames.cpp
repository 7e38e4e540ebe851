#include "wavetable/PreblendedFrames.h"

#include "wavetable/SixPointCubic.h"

#include <algorithm>
#include <emmintrin.h>

namespace marlume::wavetable
{
namespace
{
// Two samples before sample 0 and three after the last, as the readers' guards.
constexpr int guardsBefore = 2;
constexpr int guardsAfter = 3;

bool preblendLevelPresent (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.frameA != nullptr && level.frameB != nullptr && level.size >= 4;
}

/** a + blend (b - a), the readers' frame blend, four samples at a time. */
void blendSpan (const float* a, const float* b, float blend, float* out, int count) noexcept
{
    const __m128 t = _mm_set1_ps (blend);
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m128 x = _mm_loadu_ps (a + k);
        _mm_storeu_ps (out + k, _mm_add_ps (x, _mm_mul_ps (t, _mm_sub_ps (_mm_loadu_ps (b + k), x))));
    }
    for (; k < count; ++k)
        out[k] = a[k] + blend * (b[k] - a[k]);
}
} // namespace

void PreblendedFrames::prepare (int maxFrameSize)
{
    const auto size = std::max (0, maxFrameSize);
    if (size > capacity)
    {
        // Not cleared: build and buildRows write every sample and row before
        // they are read, so a voice that never blends costs no resident
        // memory for them (80 KiB per oscillator at the largest frames).
        storage = common::UnclearedStorage<float> (2 * static_cast<std::size_t> (size + guardsBefore + guardsAfter));
        rowStorage = common::UnclearedStorage<CoefficientRow> (2 * static_cast<std::size_t> (size));
        capacity = size;
    }
    invalidate();
}

void PreblendedFrames::invalidate() noexcept
{
    levelKey = nextLevelKey = {};
    frameBlend = 0.0f;
    samplesSeen = 0;
    blended = false;
    rowsBuilt = false;
}

bool PreblendedFrames::readsDirectly (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.coefficients == nullptr || *level.coefficients == nullptr;
}

PreblendedFrames::LevelKey PreblendedFrames::keyOf (const WavetablePreparedLevelReadView& level) noexcept
{
    if (!preblendLevelPresent (level))
        return {};
    return {level.frameA, level.frameB, level.size, level.hasWrapGuards};
}

const WavetableOscillator::PreparedRead& PreblendedFrames::readFor (const WavetableOscillator::PreparedRead& read, int samples) noexcept
{
    const auto& view = read.current;

    // Coefficient rows, a fade or no blend between frames: the read as it is.
    if (!(view.frameBlend > 0.0f && readsDirectly (view.level) && preblendLevelPresent (view.level)
          && !preblendLevelPresent (read.previous.level)))
        return read;

    const bool nextPresent = preblendLevelPresent (view.nextLevel);
    if (nextPresent && !readsDirectly (view.nextLevel))
        return read;

    if (!(view.frameBlend == frameBlend && keyOf (view.level) == levelKey && keyOf (view.nextLevel) == nextLevelKey))
    {
        // Frames too long for the storage are never blended ahead.
        if (view.level.size > capacity || (nextPresent && view.nextLevel.size > capacity))
            return read;

        levelKey = keyOf (view.level);
        nextLevelKey = keyOf (view.nextLevel);
        frameBlend = view.frameBlend;
        samplesSeen = 0;
        blended = false;
        rowsBuilt = false;
    }

    if (!blended)
    {
        samplesSeen += std::max (0, samples);
        if (samplesSeen < samplesBeforeBlending)
            return read;
        build (read);
        blended = true;
    }

    // The same frames and blend: only the level blend and the weight can
    // differ from the read the copy was made of.
    substitute.current.levelBlend = view.levelBlend;
    substitute.currentWeight = read.currentWeight;
    return substitute;
}

void PreblendedFrames::build (const WavetableOscillator::PreparedRead& read) noexcept
{
    const auto stride = static_cast<std::size_t> (capacity + guardsBefore + guardsAfter);
    blendLevel (read.current.level, read.current.frameBlend, storage.data());
    if (preblendLevelPresent (read.current.nextLevel))
        blendLevel (read.current.nextLevel, read.current.frameBlend, storage.data() + stride);

    // The read on the blended frames: one frame each, nothing left to blend.
    substitute = read;
    substitute.current.frameBlend = 0.0f;
    const auto point = [] (WavetablePreparedLevelReadView& level, const float* frame)
    {
        level.frameA = level.frameB = frame;
        level.hasWrapGuards = true;
        level.coefficients = nullptr;
    };
    point (substitute.current.level, storage.data() + guardsBefore);
    if (preblendLevelPresent (read.current.nextLevel))
        point (substitute.current.nextLevel, storage.data() + stride + guardsBefore);
}

const WavetableOscillator::PreparedRead& PreblendedFrames::withRows (const WavetableOscillator::PreparedRead& read) noexcept
{
    if (&read != &substitute)
        return read;

    if (!rowsBuilt)
    {
        buildRows();
        rowsBuilt = true;
    }

    // readFor has just brought the level blend and weight up to date.
    rowSubstitute.current.levelBlend = substitute.current.levelBlend;
    rowSubstitute.currentWeight = substitute.currentWeight;
    return rowSubstitute;
}

void PreblendedFrames::buildRows() noexcept
{
    // Each level's blended frame carries its guards: row i takes samples
    // i - 2 .. i + 3, as a direct read at index i gathers them.
    const auto rowsOf = [] (const WavetablePreparedLevelReadView& level, CoefficientRow* rows)
    {
        const float* y = level.frameA;
        for (std::int32_t i = 0; i < level.size; ++i)
            rows[i] = interpolation::sixPointCoefficients (y[i - 2], y[i - 1], y[i], y[i + 1], y[i + 2], y[i + 3]);
        return rows;
    };

    rowSubstitute = substitute;
    levelRows = rowsOf (substitute.current.level, rowStorage.data());
    rowSubstitute.current.level.coefficients = &levelRows;

    if (preblendLevelPresent (substitute.current.nextLevel))
    {
        nextLevelRows = rowsOf (substitute.current.nextLevel, rowStorage.data() + capacity);
        rowSubstitute.current.nextLevel.coefficients = &nextLevelRows;
    }
}

void PreblendedFrames::blendLevel (const WavetablePreparedLevelReadView& level, float blend, float* out) const noexcept
{
    const auto n = level.size;

    // Guarded frames are read past both ends as they stand; the others wrap.
    if (level.hasWrapGuards)
    {
        blendSpan (level.frameA - guardsBefore, level.frameB - guardsBefore, blend, out, n + guardsBefore + guardsAfter);
        return;
    }

    float* const frame = out + guardsBefore;
    blendSpan (level.frameA, level.frameB, blend, frame, n);
    for (int k = 1; k <= guardsBefore; ++k)
        frame[-k] = frame[n - k];
    for (int k = 0; k < guardsAfter; ++k)
        frame[n + k] = frame[k];
}
} // namespace marlume::wavetable

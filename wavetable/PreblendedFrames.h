#pragma once

#include "common/UnclearedStorage.h"
#include "wavetable/WavetableOscillator.h"

#include <cstdint>

namespace marlume::wavetable
{
/**
    Frame pairs blended ahead for a prepared read that stays the same over
    many samples. A direct read between two frames gathers six points of
    each frame per lane and blends them (a + blend (b - a)); once the same
    frames and blend have been read for long enough to pay for it, this
    blends every sample of the pair once, with that same sum, into storage
    of its own (guards included), and hands out a copy of the read whose
    levels point there with a frame blend of 0. Every reader then gathers
    one frame and finds the very values it would have blended: the samples
    are the same, bit for bit.

    Only reads without a fade and without coefficient rows are blended
    ahead (rows ignore the frame blend, a fade reads a second view); any
    other read is handed back as it is.

    The owner calls invalidate() whenever the tables behind the frames may
    change (a new bank or user table): the frames are recognised by their
    addresses and blend.

    Threads: prepare allocates and belongs to the owner's preparation;
    the rest runs on the audio thread, allocates nothing and takes no lock.
*/
class PreblendedFrames
{
public:
    /** Samples read with the same frames and blend before they are blended ahead. */
    static constexpr int samplesBeforeBlending = 256;

    /** Room for two levels of frames up to maxFrameSize samples each. */
    void prepare (int maxFrameSize);
    void invalidate() noexcept;

    /** The read to sample for the next samples reads of read: read itself,
        or a copy of it on frames blended ahead (the same values). The copy
        is valid until the next call. */
    const WavetableOscillator::PreparedRead& readFor (const WavetableOscillator::PreparedRead& read, int samples) noexcept;

    /** What readFor handed back, with the blended frames' six-point cubics
        attached as coefficient rows when it was the blended copy (built
        once per blend): each row is formed from the same six blended
        samples, in the same steps, as a direct read forms it, so a reader
        that evaluates rows gives the very values of the direct read, and
        gathers one row where it gathered six samples. Any other read is
        handed back as it is. Valid until the next call. */
    const WavetableOscillator::PreparedRead& withRows (const WavetableOscillator::PreparedRead& read) noexcept;

    bool isBlendedForDebug() const noexcept { return blended; }

private:
    struct LevelKey
    {
        const float* frameA = nullptr;
        const float* frameB = nullptr;
        std::int32_t size = 0;
        bool hasWrapGuards = false;

        bool operator== (const LevelKey&) const = default;
    };

    static bool readsDirectly (const WavetablePreparedLevelReadView& level) noexcept;
    static LevelKey keyOf (const WavetablePreparedLevelReadView& level) noexcept;
    void blendLevel (const WavetablePreparedLevelReadView& level, float frameBlend, float* out) const noexcept;
    void build (const WavetableOscillator::PreparedRead& read) noexcept;
    void buildRows() noexcept;

    common::UnclearedStorage<float> storage;           // two levels of capacity samples and their guards
    common::UnclearedStorage<CoefficientRow> rowStorage; // two levels of capacity rows, built on first use
    const CoefficientRow* levelRows = nullptr; // where the rows' views find them
    const CoefficientRow* nextLevelRows = nullptr;
    int capacity = 0; // samples per level, guards excluded
    LevelKey levelKey, nextLevelKey;
    float frameBlend = 0.0f;
    std::int64_t samplesSeen = 0;
    bool blended = false;
    bool rowsBuilt = false;
    WavetableOscillator::PreparedRead substitute;
    WavetableOscillator::PreparedRead rowSubstitute; // substitute with the rows attached
};
} // namespace marlume::wavetable

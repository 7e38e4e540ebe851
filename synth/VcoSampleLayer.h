#pragma once

#include "synth/EmbeddedSampleBank.h"
#include "synth/EmbeddedSampleReadAhead.h"
#include "synth/OscillatorStereoSample.h"
#include "synth/SmoothstepFade.h"
#include "synth/VcoUnisonMix.h"

#include <array>

namespace marlume::synth
{
/**
    A VCO's embedded-sample source: which of the six samples plays, a cursor
    per unison lane, and the 10 ms smoothstep fade when the choice changes
    (from the sample or the oscillator playing before, kept with its own
    cursors until the fade ends). A choice made during a fade waits for it
    to end. The playing sample's lanes read through their spans rendered
    ahead; the one fading out reads sample by sample.

    Owned by value by one VcoOscillator: its thread only. Nothing here
    allocates, locks or throws.
*/
class VcoSampleLayer
{
public:
    static constexpr int maxLanes = 8;
    using Cursors = std::array<EmbeddedSampleBank::Cursor, maxLanes>;

    /** What the lanes read with: the VCO's read increments, weights and gains. */
    struct Lanes
    {
        const double* readIncrement = nullptr;
        const float* weight = nullptr;
        const float* gainLeft = nullptr;
        const float* gainRight = nullptr;
        int count = 1;
    };

    /** The shared samples (may be null: the layer is then silent). */
    void setBank (const EmbeddedSampleBank* newBank) noexcept
    {
        bank = newBank;
        dropReadsAhead();
    }

    /** Plays wanted (0: none) at once, from the start, with no fade. */
    void resetNow (int wanted) noexcept;
    /** Starts the fade to wanted unless it plays or a fade runs; true when
        it started. */
    bool takeSwitch (int wanted, double sampleRate) noexcept;

    /** A sample plays that the bank has, with at least one frame. */
    bool isActive() const noexcept;
    /** The oscillator is heard: no sample plays, or one fades in from it. */
    bool readsOscillator() const noexcept { return index == 0 || (fadeRemaining > 0 && previousIndex == 0); }
    /** Neither a sample nor a fade. */
    bool isIdle() const noexcept { return index <= 0 && fadeRemaining <= 0; }

    /** The layer's share of one sample: the sample's lanes in place of the
        oscillator's mix, faded from what played before while a fade runs.
        Every lane's cursor advances. */
    OscillatorStereoSample mix (const OscillatorStereoSample& oscillatorMix, const Lanes& lanes) noexcept;
    /** frames calls of mix ({}, lanes) while a sample plays with no fade
        (index above 0, no fade remaining), into out: each lane's frames read
        for the whole stretch, then mixed in the lanes' order. frames is at
        most maxRunFrames. */
    void renderPlaying (const Lanes& lanes, OscillatorStereoSample* out, int frames) noexcept;
    static constexpr int maxRunFrames = 64;

    /** One sample of cursor and fade progress without reading. */
    void advance (const Lanes& lanes) noexcept;

    int getIndex() const noexcept { return index; }
    int getFadeRemaining() const noexcept { return fadeRemaining; }
    int getFadeLength() const noexcept { return fadeLength; }
    double getCursorPosition (int lane) const noexcept { return cursors[(std::size_t) lane].position; }

private:
    OscillatorStereoSample read (int sampleNumber, Cursors& laneCursors, const Lanes& lanes) noexcept;
    OscillatorStereoSample readPlaying (const Lanes& lanes) noexcept;
    void dropReadsAhead() noexcept;
    void advanceCursors (int sampleNumber, Cursors& laneCursors, const Lanes& lanes) const noexcept;

    const EmbeddedSampleBank* bank = nullptr;
    int index = 0;
    int previousIndex = 0;
    int fadeRemaining = 0;
    int fadeLength = 1;
    Cursors cursors{};
    Cursors previousCursors{};
    std::array<EmbeddedSampleReadAhead, maxLanes> readsAhead{};
};

// Per-sample steps, inline so that the oscillator's sample loop keeps them in place.

inline bool VcoSampleLayer::takeSwitch (int wanted, double sampleRate) noexcept
{
    if (fadeRemaining > 0 || index == wanted)
        return false;

    previousIndex = index;
    previousCursors = cursors;
    index = wanted;
    cursors = {};
    dropReadsAhead();
    const auto length = static_cast<int> (0.01 * sampleRate);
    fadeLength = fadeRemaining = length < 2 ? 1 : length;
    return true;
}

inline bool VcoSampleLayer::isActive() const noexcept
{
    return index >= 1 && index <= EmbeddedSampleBank::numSamples && bank != nullptr && bank->getSample (index).length >= 1;
}

inline OscillatorStereoSample VcoSampleLayer::read (int sampleNumber, Cursors& laneCursors, const Lanes& lanes) noexcept
{
    OscillatorStereoSample mix;
    if (bank == nullptr)
        return mix;

    for (std::size_t j = 0; j < (std::size_t)lanes.count; ++j)
    {
        const auto frame = bank->readAndAdvance (sampleNumber, laneCursors[j], lanes.readIncrement[j], lanes.weight[j] > VcoUnisonMix::audibleWeight);
        mix.left += lanes.gainLeft[j] * frame.left;
        mix.right += lanes.gainRight[j] * frame.right;
    }

    return mix;
}

inline OscillatorStereoSample VcoSampleLayer::readPlaying (const Lanes& lanes) noexcept
{
    OscillatorStereoSample mix;
    if (bank == nullptr)
        return mix;

    for (std::size_t j = 0; j < (std::size_t)lanes.count; ++j)
    {
        const auto frame = readsAhead[j].read (*bank, index, cursors[j], lanes.readIncrement[j], lanes.weight[j] > VcoUnisonMix::audibleWeight);
        mix.left += lanes.gainLeft[j] * frame.left;
        mix.right += lanes.gainRight[j] * frame.right;
    }

    return mix;
}

inline OscillatorStereoSample VcoSampleLayer::mix (const OscillatorStereoSample& oscillatorMix, const Lanes& lanes) noexcept
{
    auto mix = oscillatorMix;
    if (index > 0)
        mix = readPlaying (lanes);

    if (fadeRemaining >= 1)
    {
        const auto from = previousIndex != 0 ? read (previousIndex, previousCursors, lanes) : oscillatorMix;
        const auto g = SmoothstepFade::weightAt (fadeRemaining, fadeLength);
        --fadeRemaining;
        mix.left = from.left + g * (mix.left - from.left);
        mix.right = from.right + g * (mix.right - from.right);
    }

    return mix;
}
} // namespace marlume::synth

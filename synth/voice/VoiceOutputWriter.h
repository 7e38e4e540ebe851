#pragma once

#include "synth/VoiceSignalPath.h"
#include "synth/VoiceStateSoA.h"
#include "synth/voice/DeferredFilterRenderBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace marlume::synth
{
/**
    The last stage of a voice: the amplifier level, the note-on fade and the
    voice's slot gain applied to the filtered sample, the output-level
    follower of the shared voice state, and the sum into the host's buffer.
    A voice whose filters run in the synthesiser's batch writes its samples
    and gains into the hand-over block instead, and mixes the filtered block
    in afterwards (mixDeferredBlock).

    The per-sample writers are defined here so the render loops inline them.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceOutputWriter
{
public:
    VoiceOutputWriter (VoiceStateSoA& sharedState, std::size_t index) noexcept
        : voiceState (sharedState)
        , voiceIndex (index)
        , avx (hasAvx())
    {
    }

    /** A note starts: the fade runs from 0 over its length at this rate. */
    void startNoteFade (double sampleRate) noexcept
    {
        deClickPosition = 0;
        deClickLength = VoiceSignalPath::deClickLength (sampleRate);
    }
    /** The fade is over (an idle voice reports 1). */
    void finishNoteFade() noexcept { deClickPosition = deClickLength; }
    bool noteFadeFinished() const noexcept { return deClickPosition >= deClickLength; }

    /** The note-on fade's next gain (1 once it is over). */
    float nextNoteFadeGain() noexcept
    {
        if (deClickPosition >= deClickLength)
            return 1.0f;
        return VoiceSignalPath::deClickGain (deClickPosition++, deClickLength);
    }

    /** The voice's gain in the shared state (0 for a voice without a slot). */
    float slotGain() const noexcept { return ownsSlot() ? voiceState.outputGains[voiceIndex] : 0.0f; }

    /** One sample's filter input, unfiltered part, level and gain into the block. */
    [[gnu::always_inline]] void writeDeferredSample (DeferredFilterRenderBlock& block, int index, const VoiceSignalPath::Buses& buses,
                                                     float amplifier) noexcept
    {
        writeDeferredBuses (block, index, buses);
        writeDeferredLevel (block, index, amplifier);
    }

    /** One sample's filter inputs and unfiltered part into the block. */
    [[gnu::always_inline]] static void writeDeferredBuses (DeferredFilterRenderBlock& block, int index, const VoiceSignalPath::Buses& buses) noexcept
    {
        const auto k = static_cast<std::size_t> (index);
        block.filterLeft[k] = buses.filter1.left;
        block.filterRight[k] = buses.filter1.right;
        block.dryLeft[k] = buses.unfiltered.left;
        block.dryRight[k] = buses.unfiltered.right;
        if (block.filter2)
        {
            const auto& own = block.serialFilters ? buses.carved : buses.filter2;
            block.filter2Left[k] = own.left;
            block.filter2Right[k] = own.right;
        }
    }

    /** One sample's level and gain into the block: the sample counts as
        written, its buses may follow later in the call. */
    [[gnu::always_inline]] void writeDeferredLevel (DeferredFilterRenderBlock& block, int index, float amplifier) noexcept
    {
        const auto k = static_cast<std::size_t> (index);
        const auto a = clampedAmplifier (amplifier);
        block.lastLevel = a;
        block.gains[k] = nextSampleGain (a);
        block.sampleCount = static_cast<std::uint32_t> (index + 1);
    }

    /** count gains of a run whose level and slot gain hold still. */
    void writeHeldGains (float* gains, int count, float level, float slot) noexcept
    {
        if (noteFadeFinished())
            std::fill (gains, gains + count, 1.0f * level * slot);
        else
            for (int j = 0; j < count; ++j)
                gains[j] = nextNoteFadeGain() * level * slot;
    }

    /** One filtered sample at the amplifier level into the channels at index;
        with track the shared state's level and power follow it. */
    [[gnu::always_inline]] void writeSample (float* const* channels, int numChannels, int index, VoiceSignalPath::Stereo out,
                                             float amplifier, bool track) noexcept
    {
        const auto a = clampedAmplifier (amplifier);
        if (track)
        {
            voiceState.trackedAmplitudes[voiceIndex] = a;
            voiceState.trackedPowers[voiceIndex] =
                VoiceSignalPath::followPower (voiceState.trackedPowers[voiceIndex], out,
                                              voiceState.powerAttackCoefficients[voiceIndex],
                                              voiceState.powerReleaseCoefficients[voiceIndex]);
        }

        const auto gain = nextSampleGain (a);
        addFinite (channels, numChannels, index, {out.left * gain, out.right * gain});
    }

    /** writeSample, with the channel sums of untracked samples held back and
        added a run at a time by flushStaged (the gains are taken here, so the
        note-on fade steps in the same order). A tracked sample, or one that
        does not follow the held run, lets the run go first. */
    [[gnu::always_inline]] void stageSample (float* const* channels, int numChannels, int index, VoiceSignalPath::Stereo out,
                                             float amplifier, bool track) noexcept
    {
        if (stagedCount > 0 && (track || index != stagedStart + stagedCount || stagedCount == stageCapacity))
            flushStaged (channels, numChannels);
        if (track)
        {
            writeSample (channels, numChannels, index, out, amplifier, true);
            return;
        }

        const auto gain = nextSampleGain (clampedAmplifier (amplifier));
        if (stagedCount == 0)
            stagedStart = index;
        stagedLeft[(std::size_t) stagedCount] = out.left * gain;
        stagedRight[(std::size_t) stagedCount] = out.right * gain;
        ++stagedCount;
    }
    /** Adds the held samples into the channels (non-finite ones as 0), as writeSample would have. */
    void flushStaged (float* const* channels, int numChannels) noexcept;

    /** Adds a block the batch has filtered into the buffer from startSample
        on; with track the shared state's level and power follow it. */
    void mixDeferredBlock (juce::AudioBuffer<float>& buffer, int startSample, const DeferredFilterRenderBlock& block, bool track) noexcept;

private:
    /** The amplifier level a sample takes: within 0..1, NaN as 0. */
    [[gnu::always_inline]] static float clampedAmplifier (float amplifier) noexcept
    {
        return amplifier == amplifier ? std::clamp (amplifier, 0.0f, 1.0f) : 0.0f;
    }

    /** The next sample's gain at amplifier level a (its note-on fade step taken). */
    [[gnu::always_inline]] float nextSampleGain (float a) noexcept { return nextNoteFadeGain() * a * slotGain(); }

    /** A gained sample into the channels at index, non-finite sides as 0. */
    [[gnu::always_inline]] static void addFinite (float* const* channels, int numChannels, int index, VoiceSignalPath::Stereo result) noexcept
    {
        if (!std::isfinite (result.left))
            result.left = 0.0f;
        if (!std::isfinite (result.right))
            result.right = 0.0f;
        VoiceSignalPath::addToChannels (channels, numChannels, index, result);
    }

    bool ownsSlot() const noexcept { return voiceIndex < VoiceStateSoA::maxVoices; }
    static bool hasAvx() noexcept;

    VoiceStateSoA& voiceState;
    std::size_t voiceIndex;
    bool avx = false; // the deferred mix takes eight samples to a register
    int deClickPosition = 1; // at its length: an idle voice's fade reports 1
    int deClickLength = 1;

    // The samples stageSample holds back: their gained values from stagedStart on.
    static constexpr int stageCapacity = 64;
    std::array<float, stageCapacity> stagedLeft{}, stagedRight{};
    int stagedStart = 0;
    int stagedCount = 0;
};
} // namespace marlume::synth

#pragma once

#include "arp/HeldNoteLaneManager.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace marlume::arp
{
/** The 32-step classic arpeggiator. prepare: message thread, audio stopped.
    resetPlaybackState: any thread that owns the engine, no allocation. */
class ClassicArpEngine
{
public:
    struct NoteSlot
    {
        int note = 60;
        int velocity = 100;
        int remainingSamples = 0;
        bool active = false;
    };

    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        juce::ignoreUnused (maximumBlockSize);
        resetPlaybackState();
    }

    /** The playback state prepare leaves, without touching reservations. */
    void resetPlaybackState() noexcept
    {
        lanes.reset();
        slots.fill (NoteSlot {});
        stepIndex = 0;
        samplesToNextStep = 0;
        generatorState = initialSeed;
    }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    static constexpr std::uint32_t initialSeed = 0x9E3779B9u;

    double sampleRate = 44100.0;
    HeldNoteLaneManager lanes;
    std::array<NoteSlot, 16> slots {};
    int stepIndex = 0;
    double samplesToNextStep = 0.0;
    std::uint32_t generatorState = initialSeed;
};
} // namespace marlume::arp

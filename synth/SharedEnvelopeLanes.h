#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/LfoParameters.h"
#include "modulation/MultiEnvelopeEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The engine's own envelopes, for consumers that exist once for the whole
    instrument (master volume, stereo width, arpeggiator and effect targets,
    the parameters of Mono LFOs). 36 lanes driven straight by the block's
    MIDI: a note-on starts a lane with the patch's four envelopes, note-off
    and the sustain pedal release it, and at every sample the most recently
    started lane that still runs an envelope gives that envelope's value.

    The lanes run only while some envelope is needed at engine level
    (updateNeeded); otherwise they take no MIDI and cost nothing.

    Threads: audio thread only (prepare off it, with audio stopped). No
    allocation, no lock.
*/
class SharedEnvelopeLanes
{
public:
    static constexpr int numLanes = 36;

    struct Lane
    {
        modulation::MultiEnvelopeEngine envelopes;
        std::array<float, 4> raw{}, velocityScaled{}, final{};
        std::array<float, 4> publishedFinal{};
        std::int32_t channel = 1;
        std::int32_t note = -1;
        std::uint64_t startOrder = 0;
        bool active = false;
        bool keyHeld = false;
    };

    void prepare (double sampleRate, const std::array<modulation::EnvelopeParameters, 4>& parameters,
                  const modulation::EnvelopeLoopSettingsSet& loops) noexcept;

    /** Idles every lane, clears the pedals and the lane counter. */
    void reset() noexcept;

    void setParameters (const std::array<modulation::EnvelopeParameters, 4>& parameters) noexcept { engineParameters = parameters; }
    void setLoopSettings (const modulation::EnvelopeLoopSettingsSet& loops) noexcept;

    /** Decides which envelopes run here: those routed (directly, through a
        via, or through another needed envelope's parameters, at most four
        passes) to an engine-level target. A change of the lanes' activity
        resets them. */
    void updateNeeded (const modulation::AssignmentSnapshot& snapshot, const std::array<modulation::LfoParameters, 4>& lfos) noexcept;

    bool isActive() const noexcept { return lanesActive; }
    bool isNeeded (int envelope) const noexcept { return envelope >= 0 && envelope < 4 && needed[(std::size_t)envelope]; }

    void start (int channel, int note, float velocity) noexcept;
    void release (int channel, int note) noexcept;
    void releaseSustained (int channel) noexcept;

    /** Clears the pedal flags and releases every lane whose key is up (an MPE switch). */
    void releaseUnheld() noexcept;

    /** One MIDI message at its sample: notes, sustain, all-notes-off and all-sound-off. */
    void processMidiMessage (const juce::MidiMessage& message, bool mpeEnabled) noexcept;

    /** One sample of every active lane; returns the engine-level values of envelopes 1-4. */
    std::array<float, 4> advance (const modulation::AssignmentSnapshot& snapshot, const std::array<float, 14>& performance,
                                  const std::array<float, 4>& lfoValues, const std::array<float, 8>& macros) noexcept;

    /** The newest active lane whose envelope runs, or null. */
    const modulation::ModulationEnvelope* newestRunning (int envelope) const noexcept;

    const Lane& getLane (int index) const noexcept { return lanes[(std::size_t)index % numLanes]; }
    int countActiveLanes() const noexcept;

private:
    void idle (Lane& lane) noexcept;
    void applyAllNotesOff (int channel, bool mpeEnabled, bool stop) noexcept;

    std::array<Lane, numLanes> lanes;
    std::uint64_t laneCounter = 0;
    std::array<bool, 16> pedal{};
    std::array<bool, 4> needed{};
    bool lanesActive = false;
    std::array<modulation::EnvelopeParameters, 4> engineParameters{};
    modulation::VoiceTargetStateArray<float> targetValues{};
};
} // namespace marlume::synth

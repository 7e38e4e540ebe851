#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace marlume::ui
{
/** The clock of the LFO waves the editor previews while no voice plays: it
    runs at the host tempo and restarts the LFOs when a note starts. Message
    thread. */
class IdleLfoWavePreview
{
public:
    explicit IdleLfoWavePreview (juce::AudioProcessorValueTreeState& parameterState);

    /** Advances by dt seconds (non-finite or negative steps count 0); a grown
        note-on count restarts every LFO of the mask. */
    void advance (double dt, double tempo, std::uint64_t noteOnCount, unsigned lfoMask);

    /** Clears the running state (started flags, clock, note-on count). */
    void reset();

    double getClockSeconds() const noexcept { return clockSeconds; }
    bool isStarted (int lfo) const noexcept { return lfo >= 0 && lfo < 4 && started[(size_t) lfo]; }

private:
    juce::AudioProcessorValueTreeState& parameterState;
    std::array<bool, 4> started {};
    double clockSeconds = 0.0;
    double tempo = 120.0;
    std::uint64_t lastNoteOnCount = 0;
};
} // namespace marlume::ui

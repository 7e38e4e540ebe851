#pragma once

#include "synth/VoiceStateSoA.h"

#include <array>
#include <cstddef>

namespace marlume::synth
{
/**
    A voice's performance sources, as the routes read them: 0 velocity,
    1 note, 2 mod wheel, 3 aftertouch, 4 MPE slide (CC 74), 5 MPE pressure,
    6-7 the XY pad, 8-10 the per-note expression values of the engine's
    table, 11 the audio follower, 12-13 the key and velocity maps. Each value
    lies within 0..1.

    The engine's performance table (when it has one) holds the key map
    (128 points), the velocity map (128) and three values per channel and
    note from index 256.

    Threads: audio thread only. No allocation, no lock.
*/
class VoicePerformanceSources
{
public:
    static constexpr std::size_t count = 14;
    using Values = std::array<float, count>;

    VoicePerformanceSources (VoiceStateSoA& sharedState, std::size_t index) noexcept
        : voiceState (sharedState)
        , voiceIndex (index)
    {
    }

    void setTable (const float* table) noexcept { performanceSources = table; }
    const Values& values() const noexcept { return sourceValues; }

    void setGlobalControls (float modWheel, float aftertouch) noexcept;
    void setModWheel (float value) noexcept;
    void setXYPad (float x, float y) noexcept;
    /** True when the value changed. */
    bool setAudioFollower (float value) noexcept;
    void controllerMoved (int number, int value, bool mpe) noexcept;
    void aftertouchChanged (int value, bool mpe) noexcept;
    /** MPE slide and pressure back to 0 (MPE off, or a new note). */
    void clearMpeExpression() noexcept { sourceValues[4] = sourceValues[5] = 0.0f; }

    /** The voice's note and velocity changed: re-reads them, the note's
        expression values and the maps. True when the mapped key or
        velocity changed. */
    bool readNote() noexcept;
    /** Re-reads the key and velocity maps; true when a mapped value changed. */
    bool readMaps() noexcept;
    /** The voice went idle; true when a mapped value changed. */
    bool clearNote() noexcept;

private:
    int voiceNote() const noexcept { return ownsSlot() ? voiceState.notes[voiceIndex] : -1; }
    bool ownsSlot() const noexcept { return voiceIndex < VoiceStateSoA::maxVoices; }

    VoiceStateSoA& voiceState;
    std::size_t voiceIndex;
    const float* performanceSources = nullptr;
    Values sourceValues{};
};
} // namespace marlume::synth

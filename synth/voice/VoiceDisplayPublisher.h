#pragma once

#include "synth/SynthControlBlock.h"
#include "synth/VoiceStateSoA.h"
#include "synth/filter/FilterTypes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
struct FilterDisplayState;
struct ModulationDisplayState;

/**
    What one voice tells the editor: its place in the note order, the
    filter displays' live values, the modulation sources of the last sample
    and the VCOs' wave positions. Only the latest note's voice publishes, and
    only while the engine's telemetry switch is on; the records are the
    engine's, shared by every voice.

    Threads: the setters with the engine's wiring; everything else on the
    audio thread. No allocation, no lock (the records are sequence-locked or
    single atomic words).
*/
class VoiceDisplayPublisher
{
public:
    VoiceDisplayPublisher (VoiceStateSoA& sharedState, std::size_t index) noexcept
        : voiceState (sharedState)
        , voiceIndex (index)
    {
    }

    //==============================================================================
    // Wiring (with the engine's voice pool)
    void setFilterDisplayState (FilterDisplayState* state) noexcept { filterDisplayState = state; }
    void setFilter2DisplayState (FilterDisplayState* state) noexcept { filter2DisplayState = state; }
    void setNoteOrderState (std::atomic<std::uint64_t>* counter, std::atomic<std::uint64_t>* latest) noexcept
    {
        noteOrderCounter = counter;
        latestNoteOrder = latest;
    }
    void setModulationDisplayState (ModulationDisplayState* state) noexcept;
    void setDisplayBlockEnd (const std::int32_t* end) noexcept { displayBlockEnd = end; }
    void setWavePositionDisplay (std::atomic<std::uint64_t>* word) noexcept { wavePositionDisplay = word; }
    void setTelemetryEnabled (const std::uint8_t* enabled) noexcept { telemetryEnabled = enabled; }

    //==============================================================================
    // Audio thread
    /** A note starts on this voice: it takes the next place in the note order and becomes the latest. */
    void takeNextNoteOrder() noexcept;
    /** The engine's telemetry switch (on when it has none). */
    bool enabled() const noexcept { return telemetryEnabled == nullptr || *telemetryEnabled != 0; }
    /** Filter 1's display wants this call's last sample. */
    bool wantsFilterDisplay() const noexcept { return enabled() && filterDisplayState != nullptr; }
    /** The modulation display wants the last sample's sources. */
    bool wantsModulationSources() const noexcept { return modulationDisplayValues != nullptr; }
    /** The modulation display's copy of the sources (count values). */
    void publishModulationSources (const float* sources, std::size_t count) noexcept
    {
        std::copy (sources, sources + count, modulationDisplayValues);
    }
    /** Filter 1's (second false) or filter 2's display from the applied record, for the latest note. */
    void publishFilter (bool second, const FilterParameters& record, const FilterStereoModulationOffsets& offsets,
                        double noteFrequencyHz, double sampleRate) noexcept;
    /** The wave-position display wants the VCOs' positions after a call that ends at end:
        the latest note's voice, at the end of the engine's block. */
    bool wantsWavePositions (int end) const noexcept
    {
        return enabled() && wavePositionDisplay != nullptr && latestNoteOrder != nullptr && displayBlockEnd != nullptr && end == *displayBlockEnd && voiceNote() >= 0 && latestNoteOrder->load() == voiceState.noteOrders[voiceIndex];
    }
    void publishWavePositions (float position1, float position2) noexcept;

private:
    int voiceNote() const noexcept { return voiceIndex < VoiceStateSoA::maxVoices ? voiceState.notes[voiceIndex] : -1; }
    bool isLatestNote() const noexcept;

    VoiceStateSoA& voiceState;
    std::size_t voiceIndex;
    FilterDisplayState* filterDisplayState = nullptr;
    FilterDisplayState* filter2DisplayState = nullptr;
    std::atomic<std::uint64_t>* wavePositionDisplay = nullptr;
    const std::uint8_t* telemetryEnabled = nullptr;
    const std::int32_t* displayBlockEnd = nullptr;
    std::atomic<std::uint64_t>* noteOrderCounter = nullptr;
    std::atomic<std::uint64_t>* latestNoteOrder = nullptr;
    float* modulationDisplayValues = nullptr;
};
} // namespace marlume::synth

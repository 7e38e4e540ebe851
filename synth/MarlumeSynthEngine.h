#pragma once

#include "common/FilterCutoffLookupTable.h"
#include "common/GlobalPitchTrackingState.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/PerformanceNoteState.h"
#include "synth/FilterDisplayState.h"
#include "synth/GlideContext.h"
#include "synth/ModulationDisplayState.h"
#include "synth/NoisePitchSourceBank.h"
#include "synth/NoiseRuntimeCache.h"
#include "synth/SynthControlBlock.h"
#include "synth/VoiceStateSoA.h"
#include "synth/WavetableBank.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"
#include "wavetable/WavetableCoefficientCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace marlume::wavetable
{
class UserWavetable;
}
namespace marlume::modulation
{
struct AssignmentSnapshot;
}

namespace marlume::synth
{
class MarlumeVoice;

/**
    The synthesiser: voices, allocation and the voice render path.

    The 36 voices play in a plain juce::Synthesiser (poly, JUCE's own voice
    choice and stealing); each block's control-block groups reach the voices
    only when they changed.

    Construction fetches the process-wide wavetable and sample banks (message
    thread). prepare, reset, finishUserWavetableTransitions: message thread
    with audio stopped, or the audio thread while it serves a reset request.
    Everything else: audio thread; no allocation, no lock of its own (the
    juce::Synthesiser takes its own lock around each rendered block).
*/
class MarlumeSynthEngine
{
public:
    static constexpr int numModulationSources = 30;
    static constexpr int numVoices = 36;

    MarlumeSynthEngine();
    ~MarlumeSynthEngine();

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels);
    void reset() noexcept;

    void setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept;
    void finishUserWavetableTransitions() noexcept;
    void setAudioFollowerValue (float value) noexcept;
    void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept;

    /** The block's routes (null: none). A new snapshot is recognised by its
        generation, never by its address. */
    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept;

    /** Restarts the note sources from the current performance settings' seed. */
    void restartPerformanceNotes() noexcept;
    void applyControlBlock (const SynthControlBlock& block) noexcept;
    void setGlobalPitchTrackingRequired (bool required) noexcept;

    /** Plays the block's MIDI into the voices and adds their output into the buffer. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    const std::array<float, numModulationSources>& getModulationSourceValues() const noexcept { return sourceValues; }
    fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept { return pitchTracking; }
    float getModulationSourceDisplayValue (int source) const noexcept;

    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryEnabled = enabled ? 1 : 0; }

    /** The voices and the shared state, for tests and the benchmark. */
    MarlumeVoice& getVoice (int index) noexcept { return *voices[(std::size_t)index]; }
    const VoiceStateSoA& getVoiceState() const noexcept { return voiceState; }
    const juce::CriticalSection& getSynthesiserLock() const noexcept { return synthesiser.getLock(); }

private:
    void pushControlBlock (const SynthControlBlock& block, bool everything) noexcept;

    /** JUCE's synthesiser with its render lock in reach, so the engine's prepare
        and the tests can name it. */
    struct Synthesiser final : juce::Synthesiser
    {
        const juce::CriticalSection& getLock() const noexcept { return lock; }

        /** JUCE's own choice builds a list on the heap; this one walks the
            voices in place: the oldest voice whose key is up, else the oldest. */
        juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int, int) const override;

        /** Tells the voices, before each note-on, whether another key is still down. */
        void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;

        GlideContext* glideContext = nullptr;
    };

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    modulation::PerformanceSourceSettings performanceSources{};
    modulation::PerformanceNoteState performanceNotes;
    const modulation::AssignmentSnapshot* assignments = nullptr;
    std::uint64_t assignmentGeneration = 0;
    SynthControlBlock lastControlBlock{};
    bool controlBlockPushed = false;
    std::array<const wavetable::UserWavetable*, 2> userWavetables{};
    std::array<float, numModulationSources> sourceValues{};
    fx::GlobalPitchTrackingState pitchTracking{};
    float audioFollowerValue = 0.0f;
    bool globalPitchTrackingRequired = false;
    std::uint8_t uiTelemetryEnabled = 0;

    VoiceStateSoA voiceState;
    GlideContext glideContext;
    FilterDisplayState filterDisplay, filter2Display;
    ModulationDisplayState modulationDisplay;
    std::atomic<std::uint64_t> noteOrderCounter{0};
    std::atomic<std::uint64_t> latestNoteOrder{0};
    std::atomic<std::uint64_t> wavePositionDisplay{0};
    std::int32_t displayBlockEnd = 0;
    parameters::filterCutoffMapping::LookupTable cutoffTable;
    SharedFilterCutoffMappingCache sharedCutoffCache;
    NoiseRuntimeCache noiseCache;
    NoisePitchSourceBank noisePitchBank;
    FilterMathCache filterMathCache;
    WavetableBank subTables;
    wavetable::WavetableCoefficientCache coefficientCache;
    Synthesiser synthesiser;
    std::array<MarlumeVoice*, numVoices> voices{};
};
} // namespace marlume::synth

#pragma once

#include "modulation/ModulationLFO.h"

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** The per-sample output of the four LFOs, index = LFO 0..3, each 0..1. */
struct MultiLfoFrame
{
    std::array<float, 4> values { 0.5f, 0.5f, 0.5f, 0.5f }; // centre
    std::array<float, 4> left { 0.5f, 0.5f, 0.5f, 0.5f };
    std::array<float, 4> right { 0.5f, 0.5f, 0.5f, 0.5f };
};

/** The four LFOs of one voice (which renders only its "Poly" LFOs) or of
    the synth engine (which renders only the "Mono" ones).

    Parameter sets are compared before they are applied, as for the
    envelopes; masks use bit i for LFO i + 1.

    Threads: audio thread only for the engines of voices and the synth
    engine; the editor's preview owns its own. No allocation, no locks.
*/
class MultiLfoEngine
{
public:
    MultiLfoEngine() = default;

    /** Writes the sample rate into the four LFOs and recomputes their
        derived values. Audio thread or while the audio is stopped.
    */
    void prepare (double sampleRate) noexcept;

    /** Applies the sets that changed (all four on the first call). Audio
        thread.
    */
    void setParameters (const std::array<LfoParameters, 4>& sets) noexcept;

    /** As setParameters, but after the first application only the LFOs in
        mask are compared and updated.
    */
    void setParametersMasked (const std::array<LfoParameters, 4>& sets, unsigned mask) noexcept;

    /** True when every field but the table pointer is equal (floats exactly,
        a NaN never equal).
    */
    static bool parameterSetsEqual (const std::array<LfoParameters, 4>& a,
                                    const std::array<LfoParameters, 4>& b) noexcept;

    /** Tempo for synced rates: bpm when positive, else 120, limited to
        20..300. Audio thread.
    */
    void setTempoBpm (double bpm) noexcept;

    /** Returns all four LFOs to their start state; the frame becomes 0.5. */
    void reset() noexcept;

    /** Calls noteOn on all four LFOs. Audio thread. */
    void noteOn() noexcept;

    /** Advances the LFOs the scope includes (by the mode of their stored
        parameter set) one sample: those in mask write their outputs into the
        frame, the others advance without output. Returns a copy of the frame.

        An LFO outside mask is not touched here: the samples it owes are
        counted and replayed exactly (advanceWithoutOutput (n)) the moment
        anything reads or changes it, or once the count reaches
        maximumOwedSamples, so an LFO that nothing reads costs a counter.
    */
    MultiLfoFrame getNextFrame (LfoRenderScope scope, std::uint8_t mask) noexcept;

    /** Where an LFO's samples of a span go: sample k of LFO i to
        centre[i][k], left[i][k] and right[i][k] (centre given for every LFO
        the mask reads; left and right may be null).
    */
    struct FrameSpan
    {
        std::array<float*, 4> centre {};
        std::array<float*, 4> left {};
        std::array<float*, 4> right {};
    };

    /** numSamples calls of getNextFrame (scope, mask), an LFO at a time: the
        LFOs in mask write their samples into span, the frame ends as the last
        call leaves it.
    */
    void getNextFrames (LfoRenderScope scope, std::uint8_t mask, int numSamples, const FrameSpan& span) noexcept;

    /** numSamples calls of getNextFrame (scope, 0) in one step. */
    void advanceUnread (LfoRenderScope scope, int numSamples) noexcept;

    /** LFO index & 3, brought up to date, for per-LFO note ons and
        inspection. Owning thread.
    */
    ModulationLFO& getLfo (int index) noexcept;
    const ModulationLFO& getLfo (int index) const noexcept;
    const MultiLfoFrame& getFrame() const noexcept { return frame; }

    /** Samples LFO index & 3 still owes (for tests). */
    std::int64_t getOwedSamples (int index) const noexcept { return owedSamples[(size_t) (index & 3)]; }

    /** Bound on the deferred samples of one LFO, so that a catch-up never
        replays more than this many phase steps in one go.
    */
    static constexpr std::int64_t maximumOwedSamples = 8192;

private:
    static bool setsEqual (const LfoParameters& a, const LfoParameters& b) noexcept;
    bool isInScope (int index, LfoRenderScope scope) const noexcept;
    void settle (std::size_t index) const noexcept;
    void settleAll() const noexcept;
    void owe (std::size_t index, std::int64_t numSamples) noexcept;

    std::array<LfoParameters, 4> parameters {};
    bool parametersApplied = false;
    // Deferred advances are invisible from outside: readers settle first.
    mutable std::array<ModulationLFO, 4> lfos;
    mutable std::array<std::int64_t, 4> owedSamples {};
    MultiLfoFrame frame;
};

} // namespace marlume::modulation

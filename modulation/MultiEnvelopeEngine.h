#pragma once

#include "modulation/ModulationEnvelope.h"

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** The per-sample output of the four envelopes, index = envelope 0..3. */
struct MultiEnvelopeFrame
{
    std::array<float, 4> levels {};          // raw level 0..1
    std::array<float, 4> velocityScaled {};  // velocityGain x level
    std::array<float, 4> depthScaled {};     // depth x velocityGain x level
};

/** The four envelopes of one voice (or of the synth engine's shared lanes).

    Parameter sets arrive once per block, or once per sample while routes
    modulate envelope parameters; they are compared exactly before they are
    applied, so an unchanged set costs forty float comparisons. Masks use
    bit i for envelope i + 1.

    Threads: audio thread only (each engine belongs to one voice or to the
    synth engine). No allocation, no locks.
*/
class MultiEnvelopeEngine
{
public:
    MultiEnvelopeEngine() noexcept;

    /** Writes the sample rate into the four envelopes. Audio thread or while
        the audio is stopped.
    */
    void setSampleRate (double sampleRate) noexcept;

    /** Returns every envelope to Idle and zeroes the frame; parameters and
        loop settings are kept. Audio thread.
    */
    void resetToIdle() noexcept;

    /** Applies the sets whose values changed (all four on the first call).
        Audio thread.
    */
    void setParameters (const std::array<EnvelopeParameters, 4>& sets) noexcept;

    /** As setParameters, but after the first application only the envelopes
        in mask are compared and updated.
    */
    void setParametersMasked (const std::array<EnvelopeParameters, 4>& sets, unsigned mask) noexcept;

    /** True when all forty floats are equal (a NaN is never equal). */
    static bool parameterSetsEqual (const std::array<EnvelopeParameters, 4>& a,
                                    const std::array<EnvelopeParameters, 4>& b) noexcept;

    /** Applies each envelope's loop settings. Audio thread. */
    void setLoopSettings (const EnvelopeLoopSettingsSet& loops) noexcept;

    /** Starts all four envelopes with the same velocity (clamped to 0..1).
        Audio thread.
    */
    void noteOn (float velocity) noexcept;

    /** Moves all four envelopes into their release. Audio thread. */
    void noteOff() noexcept;

    /** Moves all four envelopes into the 3 ms steal fade. Audio thread. */
    void prepareVoiceStealFade() noexcept;

    /** Advances the envelopes in mask one sample and refreshes their frame
        entries; the others advance without output when advanceUnselected is
        set and keep their frame entries. Returns a copy of the frame.
    */
    MultiEnvelopeFrame getNextFrame (std::uint8_t mask, bool advanceUnselected) noexcept;

    /** The longest run getNextFrames takes. */
    static constexpr int maxFrameRun = 64;

    /** Up to n (at most maxFrameRun) samples of getNextFrame (mask | 1,
        advanceUnselected), stopping after the sample on which envelope 1
        goes idle; returns the samples taken. Writes the depth-scaled values
        of the envelopes in mask to depthScaled[i][0..) and envelope 1's
        velocity-scaled ones to firstVelocityScaled; the frame is left as the
        last of those calls leaves it. Each envelope steps through the run on
        its own (they share nothing), a stage's stretch at a time.
    */
    int getNextFrames (std::uint8_t mask, bool advanceUnselected, int n, const std::array<float*, 4>& depthScaled,
                       float* firstVelocityScaled) noexcept;

    /** When every envelope in mask rests in Sustain, fills their frame
        entries and out and returns true; otherwise changes nothing.
    */
    bool prepareSettledSustainFrame (std::uint8_t mask, MultiEnvelopeFrame& out) noexcept;

    /** Envelope index & 3, for per-envelope loop changes and skipping.
        Owning thread.
    */
    ModulationEnvelope& getEnvelope (int index) noexcept { return envelopes[(size_t) (index & 3)]; }
    const ModulationEnvelope& getEnvelope (int index) const noexcept { return envelopes[(size_t) (index & 3)]; }
    const MultiEnvelopeFrame& getFrame() const noexcept { return frame; }
    const std::array<EnvelopeParameters, 4>& getAppliedParameters() const noexcept { return parameters; }

    /** The defaults of the four envelope parameter sets before any block. */
    static std::array<EnvelopeParameters, 4> getDefaultParameterSets() noexcept;

private:
    static bool setsEqual (const EnvelopeParameters& a, const EnvelopeParameters& b) noexcept;
    void writeFrameEntry (int index) noexcept;

    std::array<EnvelopeParameters, 4> parameters;
    bool parametersApplied = false;
    std::array<ModulationEnvelope, 4> envelopes;
    MultiEnvelopeFrame frame;
};

} // namespace marlume::modulation

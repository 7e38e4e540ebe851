#pragma once

#include "fx/MultimodeFilterTelemetryBank.h"
#include "fx/RackEffectProcessor.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/multimode_filter/MarlumeMultimodeFilter.h"

namespace marlume::fx
{
/**
    The rack's "Multimode Filter": one MarlumeMultimodeFilter in a slot, with
    zero latency, a ringing comb tail and key tracking from the synth's held
    notes (it asks the rack for global pitch tracking).

    Parameter block indices 77..85: mode (an FxFilterMode value), cutoff in
    Hz without modulation, resonance, drive, key tracking, mix, vowel (0..4),
    bypass, cutoff modulation in semitones. Missing or non-finite values take
    LP 24 / 8000 Hz / 0.18 / 0.05 / 0 / 1 / 0 / off / 0.

    Bypass. The processor fades between filter and dry itself over 20 ms (a
    one-pole), and tells the filter it is never bypassed. While it fades
    towards dry the filter keeps running with the comb's input cut, so the
    filtered sound leaves smoothly while a ringing comb keeps sounding at
    full level; once the fade is complete the comb alone rings on over the
    dry signal (processCombTailStereo) until it has decayed. Removal rings
    out the same way through processTail.

    Telemetry. While the rack's UI-telemetry switch is on, every block (not
    the tail blocks of a removed slot) writes the slot's entry of the rack's
    MultimodeFilterTelemetryBank for the editor's response curve; the
    destructor leaves the idle values behind if the slot is still its own.

    Settled bypass. Faded to dry with no comb ringing, a bypassed block
    passes the guarded input and leaves the filter where it stood (what a
    block asks for meanwhile only sets targets that nothing moves towards
    until the filter plays again). With the UI telemetry off the rack may
    then stop handing it parameters; with it on the editor's curve follows
    every block, so the bypass does not settle.

    Threads: construction, prepare and destruction on the message thread
    while the audio thread cannot reach the processor; everything else on the
    audio thread, without allocation or locks.
*/
class MultimodeFilterRackProcessor final : public RackEffectProcessor
{
public:
    static constexpr int firstParameterIndex = 77;
    static constexpr int bypassIndex = 84;
    static constexpr int cutoffOffsetIndex = 85;

    explicit MultimodeFilterRackProcessor (const RackProcessorCreationContext& context);
    ~MultimodeFilterRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void processTail (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& parameters) noexcept override;
    void setHostContext (const RackHostContext& context) noexcept override;

    int getParameterBankKind() const noexcept override { return static_cast<int> (RackParameterBankKind::multimodeFilter); }
    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return filter.isCombTailActive(); }
    double getEstimatedTailSeconds() const noexcept override;
    int getLatencySamples() const noexcept override { return 0; }
    /** Silent for this long, it holds nothing it could still sound: the comb and the resonant modes ring out well within a second. */
    double getIdleHoldSeconds() const noexcept override { return 1.0; }
    bool requiresGlobalPitchTracking() const noexcept override { return true; }
    bool isBypassSettled() const noexcept override;

    bool isPrepared() const noexcept { return prepared; }
    const MultimodeFilterParameters& getParameters() const noexcept { return params; }
    float getCutoffSemitoneOffset() const noexcept { return cutoffSemitoneOffset; }
    const MarlumeMultimodeFilter& getFilter() const noexcept { return filter; }

    /** Tests: false sends a bypassed block whose fade has ended through the
        per-sample loop too, where it otherwise passes the guarded input at
        once (the same samples). */
    void setBypassPassThroughEnabled (bool enabled) noexcept { bypassPassThroughEnabled = enabled; }

    /** The telemetry this processor would publish now. */
    MultimodeFilterTelemetryBank::Values makeTelemetry() const noexcept;

private:
    void applyParameterState (bool bypassed, bool publish) noexcept;
    void processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept;
    void publishTelemetry() noexcept;
    /** Faded to dry and nothing ringing: a bypassed block passes the guarded input. */
    bool processesBypassedAsGuardedInput() const noexcept;

    RackEffectParameterBlock parameterBlock;
    RackHostContext hostContext;
    MarlumeMultimodeFilter filter;
    MultimodeFilterParameters params;
    float cutoffSemitoneOffset = 0.0f;
    double sampleRate = 44100.0;
    float bypassCoefficient = 0.0f;
    float bypassMix = 0.0f, bypassTarget = 0.0f;
    bool prepared = false;
    bool combTailRetired = false;
    bool bypassPassThroughEnabled = true;
    bool wideScan = false;
};
} // namespace marlume::fx

#pragma once

#include "common/SampleSanitiser.h"
#include "fx/OttMeterBank.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/ott/OttBandSpec.h"
#include "fx/effects/ott/OttBandState.h"
#include "fx/effects/ott/OttParameters.h"
#include "fx/effects/ott/OttThreeBandCrossover.h"

#include <array>

namespace marlume::fx
{
/**
    The rack effect "ott": a three-band upward and downward compressor.

    Signal path per sample: the input (non-finite → 0, clamped to ±8) is split
    by OttThreeBandCrossover; each band is scaled by the input gain, measured
    with a stereo-linked peak (the larger of its two channels) and given the
    gain of its OttBandState, then the band's output gain. The wet sum is
    scaled by the output gain and mixed against the dry band sum — the
    crossover's all-pass image of the input, so mix 0 and 1 stay phase-
    aligned — and the result is cross-faded (20 ms) to the clamped raw input
    by the bypass parameter. The output is clamped to ±8.

    Controls: in, out and the three band gains (dB), mix and the bypass
    amount follow their block values with a 20 ms one-pole every sample; a
    gain is converted to linear only when its smoothed dB value changed. The
    crossover targets, thresholds, slopes and envelope times are refreshed at
    the start of every block from the last parameter block; "time" scales all
    envelope times by 2^((time - 1) × 2), i.e. ×0.25 at 0 and ×4 at 2.

    Meters: after every block, while the rack's telemetry switch is on (or
    there is none), the twelve band values (level, upward, downward and
    applied gain per band) are copied and written to the slot's entry of the
    OttMeterBank under its sequence protocol, with the slot's generation and
    "active" = not bypassed.

    Rest. While the crossover is settled with every state at 0 and every
    band is quiet (OttBandState::isQuiet), a silent block gives silence and
    changes nothing but the control glides and the envelopes' decay under
    -160 dB: process then steps only those, clears the block and publishes
    the meters. Once the controls are also within 1e-7 of their targets and
    the meters show rest, the effect reports an idle hold
    (getIdleHoldSeconds), so the rack may skip its silent blocks.

    The effect has no tail and no latency; bypass is its own cross-fade, so
    processBypassed runs process. The rack holds its slot output gain at
    unity (bank kind 8).

    Threads: construction and prepare on the message thread; everything else
    on the audio thread, with no allocation, lock or system call.
*/
class OttRackProcessor final : public RackEffectProcessor
{
public:
    static constexpr int parameterBankKind = 8;
    static constexpr float sampleLimit = dsp::SampleSanitiser::Limit::plus18dB;
    static constexpr double controlSmoothingSeconds = 0.02;
    static constexpr float timeScaleExponent = 2.0f;

    explicit OttRackProcessor (const RackProcessorCreationContext& context);
    ~OttRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override { process (buffer); }
    void setParameterState (const RackEffectParameterBlock& parameters) noexcept override;

    int getParameterBankKind() const noexcept override { return parameterBankKind; }
    bool hasTail() const noexcept override { return false; }
    bool isTailActive() const noexcept override { return false; }
    double getEstimatedTailSeconds() const noexcept override { return 0.0; }
    int getLatencySamples() const noexcept override { return 0; }
    /** restHoldSeconds while a silent block would change nothing at all (see
        Rest in the class comment), else 0: it never idles with anything left
        to decay or glide. */
    double getIdleHoldSeconds() const noexcept override;

    static constexpr double restHoldSeconds = 0.01;
    static constexpr double restControlTolerance = 1.0e-7;

    /** Tests: false makes every block take the full per-sample path. */
    void setRestPathEnabled (bool enabled) noexcept { restPathEnabled = enabled; }

    /** Tests: false mixes the wet bands of a block bypassed at full dry too,
        where they otherwise go unheard and are left out (the same samples,
        a zero's sign aside). */
    void setBypassedMeteringOnlyEnabled (bool enabled) noexcept { bypassedMeteringOnlyEnabled = enabled; }

    /** The values the last setParameterState took (defaults before any). */
    const OttParameters& getParameters() const noexcept { return parameters; }

    /** The band values last copied for the meters (levels start at -160). */
    const std::array<float, OttMeterSnapshot::numValues>& getMeterSnapshot() const noexcept { return meterSnapshot; }

    const OttBandState& getBand (int band) const noexcept { return bands[(size_t) band]; }
    const OttThreeBandCrossover& getCrossover() const noexcept { return crossover; }
    bool isPrepared() const noexcept { return prepared; }

private:
    /** A dB control with its 20 ms smoother and its linear cache. The
        smoothers run in double: a float one-pole with a 960-sample time
        constant stalls where its step falls under half an ulp (3e-5 short
        of 1 for the bypass amount), so bypass would never quite reach the
        raw input. The cache converts when the float dB value changed. */
    struct GainControl
    {
        double smoothedDb = 0.0;
        float cachedDb = 0.0f;
        float linear = 1.0f;

        void snap (float targetDb) noexcept;
        void refreshLinear() noexcept;
    };

    enum GainIndex
    {
        inGain = 0,
        outGain,
        lowGain,
        midGain,
        highGain,
        numGains
    };

    void updateControlTargets() noexcept;
    void configureBands() noexcept;
    void snapControls() noexcept;
    void publishMeters() noexcept;
    void processMeteringOnly (float* left, float* right, int numSamples, const std::array<float, numGains>& targets, double mixTarget) noexcept;
    void stepControls (const std::array<float, numGains>& targets, double mixTarget, double bypassTarget) noexcept;
    bool signalPathAtRest() const noexcept;
    bool controlsAtTargets (double tolerance) const noexcept;
    std::array<float, numGains> gainTargets() const noexcept;
    std::pair<float, float> crossoverTargets() const noexcept;

    OttParameters parameters = OttParameters::defaults();
    OttThreeBandCrossover crossover;
    std::array<OttBandState, 3> bands;
    std::array<float, OttMeterSnapshot::numValues> meterSnapshot = OttMeterSnapshot {}.values;

    double hostSampleRate = 48000.0;
    double controlSmoothing = 0.0;
    std::array<GainControl, numGains> gains;
    double smoothedMix = 1.0;
    double bypassAmount = 0.0;
    bool prepared = false;
    bool restPathEnabled = true;
    bool bypassedMeteringOnlyEnabled = true;
};
} // namespace marlume::fx

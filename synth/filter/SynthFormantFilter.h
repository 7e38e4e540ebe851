#pragma once

#include "synth/filter/FilterLanes.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The voice filter's formant filter (type Formant): three parallel two-pole
    resonators per channel at the formants of a vowel (0..4 between "A", "E",
    "I", "O", "U", from fx::VowelFormantTable). The cutoff shifts all three
    together, from two octaves down at 8 Hz through none at the neutral
    cutoff (8 kHz, or 0.455 × rate when lower) to two octaves up at the top
    (0.455 × rate, at most 20 kHz). The resonators are excited by the input's
    difference over two samples and normalised to a peak gain of about 1.

    Resonance narrows the bands; above 0.9284767 each band's pole radius
    passes 1 (1.0012 at full resonance) and the band rings by itself, its
    radius pulled back by its own 4 ms energy so the level settles. A band
    that becomes supercritical on a silent filter is seeded with a small
    running sinusoid at its centre frequency, with its own phase per band and
    channel.

    Inputs are limited to ±3 (non-finite → 0), resonator states to ±4,
    energies to 0..16, outputs to ±3. A channel whose resonator turns
    non-finite is cleared, counted in the recovery count, re-primed and
    outputs 0 for that sample.

    Threads: audio thread only (prepare too: it allocates nothing); no lock.
*/
class SynthFormantFilter
{
public:
    static constexpr double primerPhases[2][3]{{0.31, 1.73, 3.17}, {1.09, 2.41, 4.53}};

    SynthFormantFilter() noexcept = default;

    void setMathCache (FilterMathCache* cache) noexcept
    {
        mathCache = cache;
        built = {};
    }

    void prepare (double sampleRate) noexcept;

    /** The owner's reset: states, band outputs and inputs cleared, recovery
        count 0, supercritical bands seeded. */
    void reset() noexcept;

    /** vowel 0..4 (non-finite → 0), cutoff 8 Hz .. top (non-finite → 8 kHz),
        resonance 0..1 (non-finite or negative → 0). Rebuilds the channel when
        one changed and seeds the bands it made supercritical. */
    void update (int channel, float vowel, float cutoffHz, float resonance) noexcept;

    /** 0.25 at 8 Hz, 1 at the neutral cutoff, 4 at the top, log-linear between. */
    float cutoffControlToShiftRatio (float cutoffHz) const noexcept;

    /** Recomputes the channel's bands from its vowel, cutoff and resonance.
        The vowel's levels and the cutoff's shift are kept from the channel's
        last build while they hold; a channel whose settings equal the other
        channel's takes that channel's bands, and with a math cache attached
        a setting another filter of the engine built is taken from its
        FormantBandMemo. Every way the bands are the bits a full build gives. */
    void rebuildChannel (unsigned long channel) noexcept;
    void primeSupercriticalBands (unsigned long channel) noexcept;

    float processSample (int channel, float input) noexcept;

    /** One sample of both channels: processSample (0, left), then
        processSample (1, right), state and output. Where the processor has
        AVX the two channels' bands run in one eight-lane step, lane for
        lane the operations of the four-lane one. */
    FilterStereoSample processStereo (float left, float right) noexcept;

    /** processStereo with the left input in lane 0 and the right in lane 1,
        the outputs in the same lanes (lanes 2 and 3 hold nothing of use). */
    filterlanes::Lanes processStereoLanes (filterlanes::Lanes x) noexcept
    {
        return eightLanes && eightLanesAllowed && prepared ? stepStereoLanes (x) : processStereoOneByOne (x);
    }

    /** processStereoLanes of four filters, filter i's pair in pairs[i]:
        where all four are distinct and take the eight-lane step, their steps
        run side by side, the same bits as four calls. */
    static void processFourStereoPairs (const std::array<SynthFormantFilter*, 4>& filters, filterlanes::Lanes (&pairs)[4]) noexcept
    {
        processFourStereoPairRun (filters, &pairs, 1);
    }

    /** processFourStereoPairs on count samples in a row, sample n's pairs in
        pairs[n]: the same bits as count calls. Where the four take the
        eight-lane step, each filter's resonators stay in registers from one
        sample to the next and are stored once, after the last. */
    static void processFourStereoPairRun (const std::array<SynthFormantFilter*, 4>& filters, filterlanes::Lanes (*pairs)[4],
                                          int count) noexcept;

    /** Off: processStereo takes the four-lane step per channel even where
        eight lanes are available (to compare the two). */
    void setEightLanesForDebug (bool enabled) noexcept { eightLanesAllowed = enabled; }

    /** One sample of four filters on one channel, band by band in vector
        lanes; equal to four processSample calls. A group with an unprepared
        filter runs them one by one. */
    static void processBatch (const std::array<SynthFormantFilter*, 4>& filters,
                              const std::array<float, 4>& inputs,
                              std::array<float, 4>& outputs,
                              int channel) noexcept;

    /** Channel 1 takes channel 0's resonator states, band outputs and inputs. */
    void copyLeftStateToRight() noexcept;

    /** Whether both channels hold bit-identical filter state, so one channel
        may stand for both (the voice filter's mono fast path). */
    bool hasSymmetricState() const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getRecoveryCount() const noexcept { return recoveryCount; }

private:
    struct Band
    {
        float frequencyHz = 1000.0f;
        float bandwidthHz = 100.0f;
        float outputGain = 0.0f;
        float radius = 0.0f;
    };
    using BandLanes = std::array<float, 4>;

public:
    /** What update leaves behind for both channels: the stored settings, the
        bands built from them and what the builds started from (not the
        resonators, not the inputs). */
    struct ControlState
    {
        std::array<float, 2> vowel, cutoffHz, resonance, shiftRatio, builtVowel, builtCutoff;
        std::array<std::array<Band, 3>, 2> band;
        std::array<BandLanes, 2> laneRadius, laneOutputGain, cosine, inputGain;
        std::array<FormantVowelBands, 2> vowelBands;
        std::array<bool, 2> built;
    };

    ControlState getControlState() const noexcept;

    /** Takes what another filter's update made. Equal to that update only
        where no band turns supercritical (nothing to seed). */
    void setControlState (const ControlState& control) noexcept;

    /** Takes the bands other's last update built (what the resonators
        read), not the settings they were built from. */
    void takeBandsOf (const SynthFormantFilter& other) noexcept
    {
        band = other.band;
        laneRadius = other.laneRadius;
        laneOutputGain = other.laneOutputGain;
        cosine = other.cosine;
        inputGain = other.inputGain;
    }

    /** Holds the bits of other's control state, at the same rate and on the
        same math cache, so the same update leaves both alike. */
    bool hasControlStateOf (const SynthFormantFilter& other) const noexcept;

private:

    // A channel's three resonators side by side, band k in lane k (lane 3
    // stays 0), so one sample runs the bands in one vector step.

    struct Resonators
    {
        alignas (16) BandLanes y1{};
        alignas (16) BandLanes y2{};
        alignas (16) BandLanes energy{};
    };

    struct Input
    {
        float x1 = 0.0f;
        float x2 = 0.0f;
    };

    void clearChannel (std::size_t channel) noexcept;
    void buildBands (std::size_t channel) noexcept;
    void computeBands (std::size_t channel) noexcept;
    void takeBuild (std::size_t channel, const FormantBandBuild& build) noexcept;
    FormantBandBuild buildOf (std::size_t channel) const noexcept;
    bool sameSettings (std::size_t channel, std::size_t other) const noexcept;
    void seedBand (std::size_t channel, std::size_t band) noexcept;
    void recover (std::size_t channel) noexcept;
    float finishChannel (std::size_t channel, float x) noexcept;
    /** processStereoLanes' eight-lane step (AVX present and allowed). */
    __attribute__ ((target ("avx"))) filterlanes::Lanes stepStereoLanes (filterlanes::Lanes raw) noexcept;
    filterlanes::Lanes processStereoOneByOne (filterlanes::Lanes x) noexcept;
    /** stepStereoLanes in two halves: the step of both channels' resonators
        in registers (failed: bit c set when channel c turned non-finite),
        then the stores (a failed channel's state untouched) and the outputs.
        The step reads the coefficients and the resonators and inputs from
        an EightLaneCoefficients and an EightLaneState, which a run loads
        once and keeps between its samples. */
    struct EightLaneCoefficients;
    struct EightLaneState;
    struct EightLaneStep;
    __attribute__ ((target ("avx"))) EightLaneCoefficients loadEightLaneCoefficients() const noexcept;
    __attribute__ ((target ("avx"))) EightLaneState loadEightLanes() const noexcept;
    __attribute__ ((target ("avx"))) void storeEightLanes (const EightLaneState& lanes) noexcept;
    __attribute__ ((target ("avx"))) static void beginEightLaneStep (const EightLaneCoefficients& coefficients, const EightLaneState& lanes,
                                                                     filterlanes::Lanes raw, EightLaneStep& step) noexcept;
    __attribute__ ((target ("avx"))) filterlanes::Lanes finishEightLaneStep (const EightLaneStep& step) noexcept;
    __attribute__ ((target ("avx"))) static void stepFourStereoPairRun (const std::array<SynthFormantFilter*, 4>& filters,
                                                                        filterlanes::Lanes (*pairs)[4], int count) noexcept;

    double sampleRate = 44100.0;
    float energySmoothing = 0.0f;
    std::array<std::array<Band, 3>, 2> band{};
    // Each channel's coefficients in band lanes: band[c][k].radius and
    // .outputGain again, the cosine of the centre and the input gain.
    alignas (16) std::array<BandLanes, 2> laneRadius{};
    alignas (16) std::array<BandLanes, 2> laneOutputGain{};
    alignas (16) std::array<BandLanes, 2> cosine{};
    alignas (16) std::array<BandLanes, 2> inputGain{};
    std::array<Resonators, 2> state{};
    alignas (16) std::array<BandLanes, 2> bandOutput{};
    std::array<Input, 2> input{};
    std::array<float, 2> vowel{};
    std::array<float, 2> cutoffHz{8000.0f, 8000.0f};
    std::array<float, 2> shiftRatio{1.0f, 1.0f};
    std::array<float, 2> resonance{};
    // What each channel's last build started from: the vowel's bands (kept
    // while the vowel holds) and the cutoff its shift ratio belongs to. Both
    // cleared with the sample rate or the math cache.
    std::array<FormantVowelBands, 2> vowelBands{};
    std::array<float, 2> builtVowel{};
    std::array<float, 2> builtCutoff{};
    std::array<bool, 2> built{};
    // The logarithms of the shift's two spans, for the rate they were taken at.
    float lowSpan = 0.0f;
    float highSpan = 0.0f;
    double spanRate = 0.0;
    std::uint64_t recoveryCount = 0;
    bool prepared = false;
    bool eightLanes = false;
    bool eightLanesAllowed = true;
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth

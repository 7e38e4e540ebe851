#pragma once

#include "common/FractionalDelayLine.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace marlume::synth
{
/**
    The voice filter's comb (type Comb): a feedback comb whose loop delay is
    one period of the cutoff, so it rings at the cutoff and its harmonics.

    Loop, per channel: a four-point fractional read of the delay line, a 5 Hz
    DC blocker (whose phase lead is taken out of the delay, so the teeth sit
    exactly on multiples of the cutoff), tanh(1.55·y)/1.55 times the feedback,
    plus the input, written back. The feedback 1.16·r² is bent softly above 1
    towards about 1.055 at full resonance, so the saturating loop sustains a
    tone by itself; when the feedback rises above 1 a short burst of noise
    (the primer, ±0.012 over one loop period, at least 8 samples) starts that
    tone at once. The output is the delayed, DC-blocked loop signal alone.

    Memory: prepare sizes one buffer for both delay lines for the lowest comb
    frequency (8 Hz) at the prepared rate; nothing else allocates. The buffer
    is not cleared: the lines read what they have not written as silence, so
    its pages stay untouched (and out of the resident set) until the comb
    first plays. A copy of a comb gets its own buffer.

    A channel whose line reports a non-finite sample is cleared, counted in
    the recovery count, re-primed and outputs 0 for that sample; the other
    channel is untouched.

    Threads: prepare (and copying) on the message thread with audio stopped;
    everything else audio thread only, no allocation, no lock.
*/
class SynthCombFilter
{
public:
    static constexpr std::array<std::uint32_t, 2> primerSeeds{0x6D2B79F5u, 0xA511E9B3u};

    SynthCombFilter() = default;
    SynthCombFilter (const SynthCombFilter& other);
    SynthCombFilter& operator= (const SynthCombFilter& other);

    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

    /** Allocates the delay memory and sets everything up for the rate. */
    void prepare (double sampleRate);

    /** The owner's reset: empty history, DC blocker cleared, recovery count 0,
        primer noise restarted and both primers armed. Memory is not touched. */
    void reset() noexcept;

    /** The owner's per-channel update: cutoff 8..10,000 Hz (non-finite → 440),
        resonance 0..1 (non-finite → 0). Recomputes when either changed; a
        feedback that rises above 1 re-arms the primer from its seed, one that
        falls to 1 or below stops it. */
    void setChannelParameters (int channel, float cutoffHz, float resonance) noexcept;

    /** Feedback and loop delay of a channel from its stored cutoff and resonance. */
    void applyChannelParameters (unsigned long channel) noexcept;

    float processSample (int channel, float input) noexcept;

    /** One sample of both channels, side by side in vector lanes; equal to
        processSample (0, left) then processSample (1, right). */
    FilterStereoSample processStereo (float left, float right) noexcept;

    /** One sample of four combs on one channel; equal to four processSample
        calls (lane 0 first). A group with an unprepared comb runs them one by one. */
    static void processBatch (const std::array<SynthCombFilter*, 4>& combs,
                              const std::array<float, 4>& inputs,
                              std::array<float, 4>& outputs,
                              int channel) noexcept;

    /** processBatch over a run of samples on several groups, each a group
        of four combs on one channel (groups[g] on channels[g]; no comb's
        channel in two groups): samples[g] holds numSamples groups of four
        lane inputs (lane i of sample k at [4 k + i]), replaced by the
        outputs. Every sample equals one processBatch call per group; the
        groups share no state, so each runs its samples in turn. */
    static void processBatchRuns (const std::array<SynthCombFilter*, 4>* groups, float* const* samples, const int* channels, int runs,
                                  int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getRecoveryCount() const noexcept { return recoveryCount; }

private:
    fx::FractionalDelayLine& lineFor (std::size_t channel) noexcept { return channel == 0 ? leftLine : rightLine; }
    void attachLines() noexcept;
    void armPrimer (std::size_t channel) noexcept;
    float readLoop (std::size_t channel) noexcept;
    float primerSample (std::size_t channel) noexcept;
    // The sample's end, inlined into the per-sample steps; the rare
    // recovery of a channel whose history turned non-finite is out of line.
    [[gnu::always_inline]] inline float finishSample (std::size_t channel, float y, float written, float read) noexcept;
    [[gnu::cold, gnu::noinline]] float recoverChannel (std::size_t channel) noexcept;

    /** Whether a group's channel may run in lanes (runSettledLanes): every
        comb prepared, its line written all the way round (or, with
        filling, still filling for the first time) and clean, its primer
        silent. */
    static bool settledInLanes (const std::array<SynthCombFilter*, 4>& combs, std::size_t channel, bool filling = false) noexcept;
    /** The samples from `start` of a settled group's run, in lanes with the
        loop state in registers; returns where it stopped: at numSamples, or
        after a sample on which a comb recovered (its line then refills). */
    static int runSettledLanes (const std::array<SynthCombFilter*, 4>& combs, std::size_t channel, float* samples, int start,
                                int numSamples) noexcept;
    /** runSettledLanes with AVX: the four reads' arithmetic in one register
        of doubles; it also takes lines that are still filling (see
        settledInLanes). Only where avxLanes. */
    __attribute__ ((target ("avx"))) static int runSettledLanesAvx (const std::array<SynthCombFilter*, 4>& combs, std::size_t channel,
                                                                    float* samples, int start, int numSamples) noexcept;
    /** The end of a settled run: the DC blockers' lanes back into the combs,
        and the combs of the lanes in bad (bit i, lane i) recovered, their
        outputs at[i] set to the recovery's 0. */
    static void finishSettledRun (const std::array<SynthCombFilter*, 4>& combs, std::size_t channel, __m128 dcIn, __m128 dcOut, float* at,
                                  int bad) noexcept;

    std::unique_ptr<float[]> buffer; // both lines, left first; never cleared
    std::size_t bufferSize = 0;
    fx::FractionalDelayLine leftLine;
    fx::FractionalDelayLine rightLine;
    std::array<float, 2> dcInput{};
    std::array<float, 2> dcOutput{};
    std::array<float, 2> cutoffHz{440.0f, 440.0f};
    std::array<float, 2> resonance{};
    std::array<float, 2> feedback{};
    std::array<std::uint32_t, 2> primerState = primerSeeds;
    std::array<std::int32_t, 2> primerCountdown{};
    double sampleRate = 44100.0;
    double dcCoefficient = 0.0;
    double maximumDelaySamples = 0.0;
    std::size_t channelCapacity = 0;
    std::uint64_t recoveryCount = 0;
    bool prepared = false;
    bool avxLanes = false; // the batch's settled runs may use AVX (set at prepare)
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <xmmintrin.h>

#include <array>
#include <vector>

namespace marlume::fx
{
/**
    A stereo 2×/4× oversampler of polyphase IIR half-band stages, each a
    direct and a delayed chain of first-order all-passes, designed as JUCE's
    juce::dsp::Oversampling designs them at maximum quality (up: transition
    width 0.05 / 0.1, stop band −90 / −80 dB; down: 0.06 / 0.12, −75 / −65 dB)
    and followed, as there, by a first-order Thiran all-pass that rounds the
    latency up to whole samples.

    The four chains of one stage (left and right, direct and delayed) are
    independent, so they run side by side in the four lanes of one SSE
    register. Each lane does the scalar arithmetic in the scalar order, and
    the state snaps to zero at the end of every call as JUCE's does: the
    samples are the same as juce::dsp::Oversampling's, bit for bit (the tests
    compare them), at about a quarter of the work.

    Threads: prepare on the message thread (it allocates); reset and the
    processing on the audio thread, allocation- and lock-free.
*/
class HalfBandOversampler
{
public:
    static constexpr int maximumStages = 2;

    /** Message thread: numStages half-band stages (0..2) for blocks of up to
        maximumBlockSize base-rate samples. */
    void prepare (int numStages, int maximumBlockSize);

    void reset() noexcept;

    /** Up-samples two channels of numSamples (at most the prepared maximum);
        the result lives in the oversampler until the next call. */
    juce::dsp::AudioBlock<float> processUp (const float* left, const float* right, int numSamples) noexcept;

    /** Down-samples the block processUp returned (processed in place) into the two channels. */
    void processDown (float* left, float* right, int numSamples) noexcept;

    int getFactor() const noexcept { return 1 << numStages; }

    /** The latency at the base rate: the stages' own plus the Thiran delay. */
    double getLatencySamples() const noexcept { return latency; }

    /** Tests: false keeps the all-pass loops in the plain SSE encoding even
        where the processor has AVX (the VEX encoding: same operations, same
        samples, fewer instructions); from the next prepare. */
    void setVexEncoding (bool allowed) noexcept { vexAllowed = allowed; }
    bool usesVexEncoding() const noexcept { return vexEncoding; }

    /** Tests: false runs a 4× oversampler's two down stages one after the
        other (and the Thiran all-pass after them) instead of in one loop (the same samples). */
    void setStagesTogether (bool allowed) noexcept { stagesTogetherAllowed = allowed; }

private:
    static constexpr int maximumChainLength = 16;

    /** One half-band stage: its up and down chains in lanes (left direct,
        left delayed, right direct, right delayed) and their memories. */
    struct Stage
    {
        struct Chain
        {
            __m128 alphas[maximumChainLength]{};
            __m128 memories[maximumChainLength]{};
            int length = 0;
            /** Steps that both chains have. */
            int fullLength = 0;
        };
        Chain up, down;
        /** The down-sampler's delayed-path output of the last frame, in lanes 0 and 2. */
        __m128 downDelay{};
        std::vector<float> left, right;
    };

    /** Both down stages of a 4× oversampler in one loop (the designs it is built for). */
    bool runsStagesTogether() const noexcept;
    void processDownBody (float* left, float* right, int numSamples) noexcept;
    __attribute__ ((target ("avx"))) void processDownVex (float* left, float* right, int numSamples) noexcept;
    static void designChain (Stage::Chain& chain, float transitionWidth, float stopbandDb);
    static void snapToZero (Stage::Chain& chain) noexcept;
    static void upStage (Stage& stage, const float* left, const float* right, int numSamples, bool vex) noexcept;
    static void downStage (Stage& stage, float* left, float* right, int numSamples, bool vex) noexcept;

    std::array<Stage, maximumStages> stages;
    std::vector<float> plainLeft, plainRight;
    /** The channels of the block processUp returns (the block keeps a pointer to them). */
    std::array<float*, 2> upChannels{};
    int numStages = 0;
    int maximumBlockSize = 1;
    double latency = 0.0;
    /** The Thiran all-pass: its coefficient, on or off, last input and output per channel. */
    float thiranAlpha = 0.0f;
    bool thiranEnabled = false;
    std::array<float, 2> thiranInput{}, thiranOutput{};
    bool vexEncoding = false;
    bool vexAllowed = true;
    bool stagesTogetherAllowed = true;
};
} // namespace marlume::fx

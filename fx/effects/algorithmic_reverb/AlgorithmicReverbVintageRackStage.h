#pragma once

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The "Vintage" colour of the algorithmic reverb: audio band-limited by
    one-pole filters, quantised like an early digital unit's floating-point
    converter (a mantissa of 12, 13 or 15 bits whose step follows the recent
    peak every 32 samples, with triangular dither) and softly saturated.

    Every engine owns one around its input and output, and every delay
    network a second one inside its feedback loop (the tank side). Each of
    the three paths fades in by its own mix value, which follows its target
    (the character amount when Vintage, 0 otherwise) by an 80 ms one-pole;
    while a mix value is at 0 the path leaves the audio bit-exact, so a
    Modern reverb pays only the smoothing.

    The stage's filter corners depend on the mode, with a per-instance
    jitter of up to ±1.8 % drawn from its seed.

    The soft clips take FastVectorMath's tanh, within 1.5e-7 relative of
    the library's.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbVintageRackStage
{
public:
    struct FloatingQuantiser
    {
        float peak = 0.0f;
        std::uint32_t rngState = 0x2545f491u;
        std::int32_t countdown = 0;
        float step = 0.00024414062f;
    };

    static constexpr std::array<float, 5> inputCutoffsHz{11200.0f, 10100.0f, 12400.0f, 9400.0f, 8200.0f};
    static constexpr std::array<float, 5> tankCutoffsHz{9400.0f, 8400.0f, 10800.0f, 7600.0f, 6800.0f};
    static constexpr std::array<float, 5> outputCutoffsHz{10500.0f, 9400.0f, 11600.0f, 8300.0f, 7300.0f};
    static constexpr std::array<float, 5> outputHighPassHz{24.0f, 20.0f, 28.0f, 18.0f, 16.0f};

    /** Message thread. */
    void prepare (double sampleRate, std::uint64_t seed, AlgorithmicReverbMode mode, AlgorithmicReverbCharacter character);

    /** Clears the filters, the tank states and the quantisers; the mix values
        jump to their targets. */
    void reset() noexcept;

    /** Takes the mode's cutoffs (with this instance's jitter). */
    void retune (AlgorithmicReverbMode mode) noexcept;

    /** Character and amount (non-finite → 1, clamped 0-1); the mix values
        then glide to their new targets. */
    void setCharacter (AlgorithmicReverbCharacter character, float amount) noexcept;

    void processInputSample (float& left, float& right) noexcept;
    void processOutputSample (float& left, float& right) noexcept;

    /** processInputSample (processOutputSample) for n frames in place, left
        and right in two lanes of one vector: the same arithmetic lane for
        lane, so the same samples. */
    void processInputFrames (float* left, float* right, int numSamples) noexcept;
    void processOutputFrames (float* left, float* right, int numSamples) noexcept;

    /** True while the input (output) path's mix is at rest at 0: its sample
        calls then change nothing, the smoothing included, so the owner may
        leave them out. */
    bool isInputIdle() const noexcept { return inputMix.current == 0.0f && inputMix.target == 0.0f; }
    bool isOutputIdle() const noexcept { return outputMix.current == 0.0f && outputMix.target == 0.0f; }

    /** True while the tank mix sits on its target: advanceTankMix then
        changes nothing and returns getTankMix(), so a run of frames may read
        it once. */
    bool isTankMixSettled() const noexcept { return tankMix.current == tankMix.target; }
    float getTankMix() const noexcept { return tankMix.current; }

    /** Moves the tank mix one step towards its target and returns it; the
        network calls it once per frame before its eight feedback values. */
    float advanceTankMix() noexcept;

    /** One feedback value of line `lineIndex` (0-7) at the given tank mix. */
    float processTankFeedback (float value, int lineIndex, float mix) noexcept;

    /** processTankFeedback of lines firstLine … firstLine + 3 (firstLine 0
        or 4), lane k being line firstLine + k: the same arithmetic lane for
        lane, so the same values. */
    __m128 processTankFeedbackFour (__m128 values, int firstLine, float mix) noexcept;

    /** A floating-point-style quantisation of `bits` mantissa bits. */
    static float quantiseFloating (float value, FloatingQuantiser& quantiser, int bits, float peakDecay) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    AlgorithmicReverbMode getMode() const noexcept { return mode; }
    AlgorithmicReverbCharacter getCharacter() const noexcept { return character; }
    float getAmount() const noexcept { return amount; }
    float getInputMix() const noexcept { return inputMix.current; }
    float getTankCoefficient() const noexcept { return tankCoefficient; }
    float getInputCoefficient() const noexcept { return inputCoefficient; }

private:
    struct SmoothedMix
    {
        float current = 0.0f;
        float target = 0.0f;
    };

    float smooth (SmoothedMix& mix) noexcept;
    /** quantiseFloating of the first `count` lanes, each with its own quantiser. */
    template <int count>
    static __m128 quantiseLanes (__m128 value, FloatingQuantiser* quantisers, int bits, float peakDecay) noexcept;
    float mixTarget() const noexcept;

    std::array<float, 2> inputLowPass1{}, inputLowPass2{};
    std::array<float, 2> outputLowPass{}, outputHighPassInput{}, outputHighPassOutput{};
    std::array<FloatingQuantiser, 4> quantisers{}; // input left, input right, output left, output right
    float fastPeakDecay = 0.0f;
    float slowPeakDecay = 0.0f;
    std::array<float, 8> tankState{};
    std::array<FloatingQuantiser, 8> tankQuantisers{};
    SmoothedMix inputMix, outputMix, tankMix;
    float mixCoefficient = 1.0f;
    double sampleRate = 48000.0;
    std::uint64_t seed = 0;
    float inputCoefficient = 1.0f;
    float tankCoefficient = 1.0f;
    float outputCoefficient = 1.0f;
    float highPassPole = 0.0f;
    AlgorithmicReverbMode mode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbCharacter character = AlgorithmicReverbCharacter::Modern;
    bool prepared = false;
    float amount = 1.0f;
};
} // namespace marlume::fx

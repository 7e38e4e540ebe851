#pragma once

#include "common/OnePoleSmoother.h"
#include "fx/effects/shimmer/ShimmerCharacter.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    The early-digital-reverb sound of the shimmer's Vintage character: each
    signal it touches is band-limited by two cascaded one-poles, companded with
    a mu-law curve (mu = 31), quantised to 10-13 bits with error feedback,
    expanded, gently saturated and mixed back against the clean signal by the
    character amount.

    Four sections keep their own state: Input and Output (run block-wise by
    the processor around the whole reverb) and EntryPitch and FeedbackPitch
    (run per sample by the feedback path after its two pitch shifters). The
    pitch sections' band limit follows the shift, so a shifted signal keeps
    its grain below the fold-over of the original hardware.

    Each section's mix glides over about 100 ms; at Modern or amount 0 a
    section that has faded out passes audio bit for bit.

    Every section runs its channels side by side in the lanes of one vector
    (the two pitch sections together, four lanes, when both are sounding),
    each lane the scalar steps in their order. The soft clips take
    FastVectorMath's tanh, and the compander its e^x - 1 and ln (1 + x), all
    within 1.5e-7 relative of the library's (measured 1.3e-7, 1.1e-7 and
    1.2e-7); a quantiser step may round the other way where c x levels lies
    that close to a half, which moves that sample by one step of the grain.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class ShimmerVintageDigitalStage
{
public:
    enum class Section : int
    {
        Input = 0,
        EntryPitch = 1,
        FeedbackPitch = 2,
        Output = 3
    };

    /** ln (1 + 31): the mu-law denominator. */
    static constexpr float companderLogDenominator = 3.4657359f;

    /** Message thread. A seed of 0 counts as 0x53a48b1cd62e709f. */
    void prepare (double sampleRate, std::uint64_t seed, float shiftSemitones, ShimmerCharacter character);

    /** Audio thread. Section states 0, mixes and pitch coefficients snapped to their targets. */
    void reset() noexcept;

    /** Audio thread. A new shift (non-finite -> 0, clamped ±12): the pitch
        sections' band limit glides to it over 50 ms. */
    void setShiftSemitones (float shiftSemitones) noexcept;

    /** Audio thread. Every mix glides (100 ms) to amount at Vintage, else to 0.
        The amount is clamped to 0-1 (non-finite: 1). */
    void setCharacterAndAmount (ShimmerCharacter character, float amount) noexcept;

    void processInputBlock (float* left, float* right, int numSamples) noexcept;
    void processOutputBlock (float* left, float* right, int numSamples) noexcept;
    void processEntryPitchSample (float& left, float& right) noexcept;
    void processFeedbackPitchSample (float& left, float& right) noexcept;

    /** The sections' steps compiled for AVX where the processor has it
        (chosen at prepare); off, the baseline build of the same steps. For
        the tests, which compare the two. */
    void setAvx (bool enabled) noexcept;

    /** processEntryPitchSample then processFeedbackPitchSample, in four lanes
        when both sections sound: the same samples. */
    void processPitchSamples (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept;

    /** Both pitch sections silent (mix at or below 1e-7) and none of their
        smoothers would move in a step: a frame through either would change
        nothing, samples or state, so their owner may skip the calls. */
    bool pitchSectionsAtRest() const noexcept
    {
        // Asked once per frame or span, answered from what the last change
        // left: only the calls that move a mix or a pitch coefficient (or
        // could) work it out again (out of line, so that the question
        // itself stays a load where it is asked).
        return pitchRestKnown ? pitchResting : workOutPitchRest();
    }

    /** The common kernel; nothing for mix <= 1e-7 or before prepare. */
    [[gnu::always_inline]] inline void processStereoSection (Section section, float& left, float& right, float mix, float coefficient, int bits, float drive, bool dcBlock) noexcept;

    /** Mu-law compression, quantisation to bits with error feedback, expansion. */
    float compandedQuantise (float x, float& error, int bits) const noexcept;

    /** compandedQuantise on four lanes, each with its own error and
        quantiser levels (2^(bits - 1) - 1). */
    [[gnu::always_inline]] static inline __m128 compandedQuantiseLanes (__m128 x, __m128& error, __m128 levels) noexcept;

    /** std::round (halves away from zero) without the library call, the
        quantiser's rounding: the whole part with the sign of x, one step
        further from zero when the remainder (exact below 2^23) is a half or
        more; from 2^23 on (every float whole) and for a non-finite x, x
        itself, as the library returns it. The lanes form is the same on
        each lane; the one-value form is its first lane. */
    static float roundHalfAwayFromZero (float x) noexcept;
    static __m128 roundHalfAwayFromZeroLanes (__m128 x) noexcept;

    float getDetune() const noexcept { return detune; }
    float getPitchCutoffHz() const noexcept { return pitchCutoffHz; }
    float getInputCoefficient() const noexcept { return inputCoefficient; }
    float getMixTarget (Section section) const noexcept { return mixes[(size_t)section].target; }
    ShimmerCharacter getCharacter() const noexcept { return character; }
    float getAmount() const noexcept { return amount; }
    bool isPrepared() const noexcept { return prepared; }

private:
    /** The channel states, field by field: section s's left at 2 s and its
        right at 2 s + 1, so the pitch sections' four channels lie side by
        side; four spare floats let a four-lane load start at the Output
        section. */
    struct ChannelStates
    {
        alignas (16) std::array<float, 12> smooth1{}, smooth2{}, dcPreviousInput{}, dcPreviousOutput{}, quantiserError{};
    };

    /** The section kernel on the channels first .. first + lanes - 1 (2 or
        4) of the states; x, mix, coefficient, levels and drive per lane. */
    [[gnu::always_inline]] inline __m128 processLanes (std::size_t first, int lanes, __m128 x, __m128 mix, __m128 coefficient, __m128 levels, __m128 drive, bool dcBlock,
                                                       bool crosstalk) noexcept;
    /** processPitchSamples' steps (inline, so that processPitchSamplesAvx
        takes them with the same operations in three-operand forms). */
    [[gnu::always_inline]] inline void processPitchSamplesSteps (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept;
    /** processPitchSamplesSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processPitchSamplesAvx (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept;

    struct Smoother
    {
        float current = 0.0f, target = 0.0f, coefficient = 1.0f;

        /** Lands once strictly closer than 1e-7 to the target. */
        float step() noexcept
        {
            dsp::OnePoleSmoother::approach (current, target, coefficient, {1.0e-7f, true});
            return current;
        }

        /** step() would leave the value as it is: on its target, or stalled
            short of the landing distance where the move rounds to nothing. */
        bool stays() const noexcept
        {
            if (current == target)
                return true;
            return current + (target - current) * coefficient == current && !(std::abs (target - current) < 1.0e-7f);
        }
    };

    float coefficientFor (float hz) const noexcept;
    void updatePitchCoefficient (float shiftSemitones) noexcept;
    float mixValue() const noexcept;
    void processBlock (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept;
    /** processBlock's steps (inline, so that processBlockAvx takes them with
        the same operations in three-operand forms). */
    [[gnu::always_inline]] inline void processBlockSteps (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept;
    /** processBlockSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processBlockAvx (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive,
                                                           bool dcBlock) noexcept;

    ChannelStates states{};
    std::array<Smoother, 4> mixes{};
    std::array<Smoother, 2> pitchCoefficients{}; // EntryPitch, FeedbackPitch
    double sampleRate = 48000.0;
    std::uint64_t seed = 0;
    float inputCoefficient = 1.0f, outputCoefficient = 1.0f, dcPole = 0.0f, pitchCoefficient = 1.0f, pitchCutoffHz = 11500.0f;
    float shiftSemitones = 0.0f;
    float detune = 0.0f;
    ShimmerCharacter character = ShimmerCharacter::Modern;
    float amount = 1.0f;
    bool prepared = false, useAvx = false;
    /** pitchSectionsAtRest's answer worked out again and kept. */
    bool workOutPitchRest() const noexcept;

    // pitchSectionsAtRest's answer, and whether it still holds.
    mutable bool pitchRestKnown = false, pitchResting = false;
};
} // namespace marlume::fx

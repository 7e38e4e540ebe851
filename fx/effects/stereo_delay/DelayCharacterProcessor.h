#pragma once

#include "fx/effects/shared/CharacterLevelMatcher.h"
#include "fx/effects/stereo_delay/BbdDelayCharacter.h"
#include "fx/effects/stereo_delay/TapeDelayCharacter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/**
    Colours the delay on the way into and out of its lines with one of three
    characters (clean, bucket-brigade, tape), crossfading their weights over
    50 ms; the amount (25 ms glide) blends each character against the clean
    signal, and one level matcher per side keeps the result from getting
    louder than the clean one. The tape character also moves the read
    positions (wow, flutter, drift).

    Threads: the delay's audio thread; prepare in its prepare.
*/
class DelayCharacterProcessor
{
public:
    void prepare (double sampleRate, std::uint64_t seed) noexcept;

    /** Characters, matchers, weights (one-hot of the type), amount (its
        target) and offsets back to their start. */
    void reset() noexcept;

    /** A new type (3 or more counts as clean) and amount target. After
        prepare a newly chosen character whose weight has faded to nothing
        starts from a clean state, and the weights glide; before prepare
        everything jumps. */
    void setType (int newType) noexcept;
    void setAmountTarget (float target) noexcept;

    /** One step of the blend and the modulation; then getModulationOffsets
        holds this sample's read offsets. */
    void advance (const std::array<double, 2>& lengthSamples) noexcept;

    /** The read side and the write side: clean, they only run their level
        matcher (inline here, as every sample takes it). */
    std::array<float, 2> processRead (const std::array<float, 2>& input) noexcept
    {
        if (!isPureClean())
            return processReadColoured (input);
        const auto [l, r] = readMatcher.processUncoloured (clean16 (input[0]), clean16 (input[1]));
        return {l, r};
    }

    std::array<float, 2> processWrite (const std::array<float, 2>& input) noexcept
    {
        if (!isPureClean())
            return processWriteColoured (input);
        const auto [l, r] = writeMatcher.processUncoloured (clean16 (input[0]), clean16 (input[1]));
        return {l, r};
    }

    /** Clean, with the amount on its target and both level matchers
        passing their pairs as they are: the read and write sides then only
        bring each sample to ±16 and step their matcher's power, and the read
        offsets are 0. */
    bool isResting() const noexcept
    {
        return isPureClean() && amount == amountTarget && restingMatcher (readMatcher) && restingMatcher (writeMatcher);
    }

    /** While resting, the two sides' matcher powers and their coefficients. */
    struct RestingPowers
    {
        float read = 0.0f, write = 0.0f;
        float readCoefficient = 1.0f, writeCoefficient = 1.0f;
    };
    RestingPowers getRestingPowers() const noexcept
    {
        return {readMatcher.referencePower, writeMatcher.referencePower, readMatcher.powerCoefficient, writeMatcher.powerCoefficient};
    }

    /** One step of a resting side's power for a pair already brought to ±16
        by clean16: the step processRead (or processWrite) takes. */
    static float stepRestingPower (float power, float coefficient, float left, float right) noexcept
    {
        power += coefficient * (0.5f * (left * left + right * right) - power);
        return std::isfinite (power) ? power : 0.0f;
    }

    /** Both sides' powers after a resting stretch stepped with stepRestingPower. */
    void setRestingPowers (float readPower, float writePower) noexcept
    {
        readMatcher.referencePower = readMatcher.colouredPower = readPower;
        writeMatcher.referencePower = writeMatcher.colouredPower = writePower;
    }

    /** Non-finite to 0, then held to ±16: what a resting side does to a sample. */
    static float clean16 (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f; }

    const std::array<double, 2>& getModulationOffsets() const noexcept { return modulationOffsetSamples; }
    const std::array<float, 3>& getBlendWeights() const noexcept { return blendWeights; }
    const BbdDelayCharacter& getBbd() const noexcept { return bbd; }
    int getType() const noexcept { return type; }

private:
    bool isPureClean() const noexcept
    {
        return type == 0 && blendWeights[0] == 1.0f && blendWeights[1] == 0.0f && blendWeights[2] == 0.0f;
    }

    static bool restingMatcher (const CharacterLevelMatcher& m) noexcept { return m.referencePower == m.colouredPower && m.gain == 1.0f; }

    std::array<float, 2> processReadColoured (const std::array<float, 2>& x) noexcept;
    std::array<float, 2> processWriteColoured (const std::array<float, 2>& x) noexcept;
    std::array<float, 2> blend (const std::array<float, 2>& x, const std::array<float, 2>& b, const std::array<float, 2>& t) const noexcept;

    BbdDelayCharacter bbd;
    TapeDelayCharacter tape;
    CharacterLevelMatcher writeMatcher;
    CharacterLevelMatcher readMatcher;
    std::array<float, 3> blendWeights{1.0f, 0.0f, 0.0f};
    std::array<double, 2> modulationOffsetSamples{};
    std::int32_t type = 0;
    double sampleRate = 48000.0;
    float weightCoefficient = 1.0f;
    float amountCoefficient = 1.0f;
    float amount = 1.0f;
    float amountTarget = 1.0f;
    bool prepared = false;
};
} // namespace marlume::fx

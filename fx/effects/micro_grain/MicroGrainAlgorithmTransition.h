#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The crossfade between the micro-grain effect's four engine families when
    the algorithm moves to another family: the stored gains walk linearly to a
    one-hot target, and the gains handed out are normalised to unit power, so
    at the midpoint of a fade between two families each has 1/sqrt 2.

    Threads: audio thread; prepare and reset where the processor prepares.
*/
class MicroGrainAlgorithmTransition
{
public:
    static constexpr int numFamilies = 4;
    using Gains = std::array<float, numFamilies>;

    void prepare (double sampleRate) noexcept;

    /** Gains and targets one-hot at family 0, no fade running. */
    void reset() noexcept;

    /** Gains and targets one-hot at the family, no fade (the first block after a reset). */
    void snapTo (std::uint8_t family) noexcept;

    /** A 160 ms fade from the current linear gains to the family. */
    void startFadeTo (std::uint8_t family) noexcept;

    /** This sample's family gains (advances a running fade by one step). */
    Gains getNextGains() noexcept;

    /** The family's gain is 0 and stays 0 until another fade starts. */
    bool staysSilent (std::uint8_t family) const noexcept
    {
        return family < numFamilies && family != currentFamily && gains[family] == 0.0f && targets[family] == 0.0f;
    }

    std::uint8_t getCurrentFamily() const noexcept { return currentFamily; }
    std::int32_t getStepsRemaining() const noexcept { return stepsRemaining; }
    std::int32_t getFadeSteps() const noexcept;

private:
    Gains gains{1.0f, 0.0f, 0.0f, 0.0f};
    Gains targets{1.0f, 0.0f, 0.0f, 0.0f};
    Gains increments{};
    double sampleRate = 44100.0;
    std::int32_t stepsRemaining = 0;
    std::uint8_t currentFamily = 0;
};
} // namespace marlume::fx

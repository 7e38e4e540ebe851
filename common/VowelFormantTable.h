#pragma once

#include <array>

namespace marlume::fx
{
/** One formant: centre frequency and bandwidth in Hz, level in dB. */
struct VowelFormant
{
    float frequencyHz = 0.0f;
    float bandwidthHz = 0.0f;
    float gainDb = 0.0f;
};

/** The three formants of one vowel, lowest first. */
struct VowelFormantSet
{
    std::array<VowelFormant, 3> formants{};
};

/**
    The five vowel profiles "A", "E", "I", "O", "U" that the formant filters of
    the synth voice and of the filter effect imitate, and the rule for vowels
    in between.

    Pure constant data; safe on any thread, never allocates.
*/
class VowelFormantTable
{
public:
    struct Profile
    {
        int index;
        const char* label;
        VowelFormantSet set;
    };

    static constexpr int numVowels = 5;

    static constexpr std::array<Profile, numVowels> profiles{{
        {0, "A", {{{{800.0f, 80.0f, 0.0f}, {1150.0f, 90.0f, -6.0f}, {2900.0f, 120.0f, -18.0f}}}}},
        {1, "E", {{{{400.0f, 70.0f, 0.0f}, {1600.0f, 80.0f, -12.0f}, {2700.0f, 100.0f, -10.0f}}}}},
        {2, "I", {{{{300.0f, 55.0f, 0.0f}, {2250.0f, 100.0f, -9.0f}, {3000.0f, 120.0f, -10.0f}}}}},
        {3, "O", {{{{500.0f, 70.0f, 0.0f}, {850.0f, 80.0f, -7.0f}, {2550.0f, 110.0f, -18.0f}}}}},
        {4, "U", {{{{325.0f, 55.0f, 0.0f}, {700.0f, 65.0f, -9.0f}, {2400.0f, 130.0f, -22.0f}}}}},
    }};

    /** The formants at a vowel position 0..4 (clamped; a non-finite position
        counts as 0). Frequencies and bandwidths move geometrically between
        neighbouring rows, gains linearly; whole positions give the rows
        exactly. */
    static VowelFormantSet interpolate (float vowel) noexcept;
};
} // namespace marlume::fx

#pragma once

#include <cstdint>
#include <vector>

namespace marlume::tools
{
/** The six one-shots of the oscillators' sample layer, "NUVRA ARP 1" to "6":
    short pitched strikes and plucks meant to be played fast by an
    arpeggiator, each with its fundamental on middle C at 48 kHz. */
struct NuvraArpDesigns
{
    static constexpr int numSamples = 6;
    static constexpr int sampleRate = 48000;
    static constexpr double middleCHz = 261.6255653005986;

    struct Rendered
    {
        std::vector<float> left, right;
    };

    /** Renders sample 1..6 (any other number gives an empty result). */
    static Rendered render (int sampleNumber);
};
} // namespace marlume::tools

#pragma once

#include <array>
#include <cstdint>

namespace marlume::synth
{
/** A vowel's three bands before the cutoff shifts them: frequency,
    bandwidth and normalised output level. */
struct FormantVowelBands
{
    std::array<float, 3> frequencyHz{};
    std::array<float, 3> bandwidthHz{};
    std::array<float, 3> outputGain{};
};

/** What one channel of the formant filter builds from its vowel, cutoff and
    resonance: each band's shifted centre and bandwidth, pole radius, cosine
    of the centre and input gain, the cutoff's shift ratio and the vowel's
    unshifted bands (whose levels are the bands' output levels). */
struct FormantBandBuild
{
    std::array<float, 3> frequencyHz{};
    std::array<float, 3> bandwidthHz{};
    std::array<float, 3> radius{};
    std::array<float, 3> cosine{};
    std::array<float, 3> inputGain{};
    float shiftRatio = 1.0f;
    FormantVowelBands vowel;
};

/**
    The formant builds of one synth engine's voices, remembered by their
    settings: voices that follow one vowel, cutoff and resonance (a chord
    under a shared LFO, say) build each setting once per engine instead of
    once per voice.

    A direct-mapped table of 1024 entries (about 128 kB; a block of 512
    samples asks for up to 128 settings per voice, and a smaller table loses
    a good share of them to collisions before the next voice asks) keyed by the bit patterns of the
    vowel, cutoff and resonance and by the sample rate; an entry hits only on
    identical bits, so a remembered build is the very one the filter would
    compute (it keeps the formant filter's own rule that every memo gives a
    full build's bits). A store overwrites its slot.

    Threads: audio thread only, like the FilterMathCache that holds it; the
    engine clears it with that cache in its prepare.
*/
class FormantBandMemo
{
public:
    static constexpr std::uint32_t tableSize = 1024;

    struct Key
    {
        float vowel = 0.0f;
        float cutoffHz = 0.0f;
        float resonance = 0.0f;
        double sampleRate = 0.0;
    };

    /** The build remembered for exactly these settings, or null. */
    const FormantBandBuild* find (const Key& key) noexcept;

    void store (const Key& key, const FormantBandBuild& build) noexcept;

    void invalidate() noexcept;

    std::uint64_t getHits() const noexcept { return hits; }
    std::uint64_t getMisses() const noexcept { return misses; }

    static std::uint32_t slotIndex (const Key& key) noexcept;

private:
    struct Entry
    {
        std::uint32_t vowelBits = 0;
        std::uint32_t cutoffBits = 0;
        std::uint32_t resonanceBits = 0;
        bool valid = false;
        double sampleRate = 0.0;
        FormantBandBuild build;
    };

    std::array<Entry, tableSize> entries{};
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
};
} // namespace marlume::synth

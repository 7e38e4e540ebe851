#pragma once

#include "synth/NoiseType.h"

#include <array>
#include <cstddef>
#include <vector>

namespace marlume::synth
{
/**
    Pitched noise, pre-rendered: for each noise type a loop of 131,072 samples
    of that noise with a resonance at middle C mixed in (a fifth of the power,
    for the five colours; grey and metallic stay dry), decimated into fourteen
    octave levels. Level k holds 2^(17 − k) samples and stands for the noise at
    the rate / 2^k, so the resonance of level k sits at middle C in level k's
    own time base. A voice plays a level at the ratio note / middle C, choosing
    the level that keeps the playback speed between 1 and 2 of its own samples
    per output sample, and fades towards the next coarser level within the
    octave; the fade's blend gains restore the power that a linear crossfade of
    two partly correlated levels loses.

    The bank is built by the synth engine's prepare (any thread but the audio
    thread, while no voice renders): it allocates the 98 level vectors and a
    scratch buffer and takes a few tens of milliseconds. Afterwards voices
    only read it, from the audio thread, without locks.
*/
class NoisePitchSourceBank
{
public:
    static constexpr int numLevels = 14;
    static constexpr int numBlendOctaves = numLevels - 1;
    static constexpr int numBlendPoints = 65;
    static constexpr int loopLength = 1 << 17; // level-0 samples
    static constexpr double middleCHz = 261.6255653005986;

    /** Builds all seven types for the rate, unless the bank is ready at that
        rate already. generate (type) returns the next unpitched sample of the
        type, without the generator's loudness gain. */
    template <typename Generator>
    void prepare (double sampleRate, Generator&& generate)
    {
        if (ready && sampleRate == builtRate)
            return;

        ready = false;
        std::vector<float> scratch ((std::size_t) (loopLength + loopOverlap));

        for (int type = 0; type < numNoiseTypes; ++type)
        {
            // Settle the generator's filters before recording.
            for (int i = 0; i < settleSamples; ++i)
                generate (type);

            for (auto& s : scratch)
                s = generate (type);

            buildType (type, scratch, sampleRate);
        }

        builtRate = sampleRate;
        ready = true;
    }

    bool isReady() const noexcept { return ready; }
    double getSampleRate() const noexcept { return builtRate; }

    /** Mixes a resonance at middle C into one level (levelRate: the rate the
        level stands for) with a fifth of the power and restores the level's
        power; leaves silent levels and levels too coarse for it unchanged. */
    static void addPitchResonance (std::vector<float>& level, double levelRate);

    /** Mean square of a level as read by the cubic reader at quarter-sample
        positions: the power a voice actually hears from it. */
    static double reconstructedMeanSquare (const std::vector<float>& level);

    /** One sample of level octave of a type at position (level-0 samples),
        faded by blend towards the next coarser level. Audio thread. */
    float read (int type, int octave, double position, float blend) const noexcept;

    const std::vector<float>& getLevel (int type, int level) const noexcept { return levels[(std::size_t)type][(std::size_t)level]; }

    /** The 65 blend gains of a type's crossfade from octave into octave + 1. */
    const std::array<float, numBlendPoints>& getBlendGains (int type, int octave) const noexcept
    {
        return blendGains[(std::size_t)type][(std::size_t)octave];
    }

private:
    static constexpr int loopOverlap = 512;
    static constexpr int settleSamples = 4096;

    void buildType (int type, const std::vector<float>& generated, double sampleRate);
    void prepareBlendGains (int type);

    std::array<std::array<std::vector<float>, numLevels>, numNoiseTypes> levels{};
    std::array<std::array<std::array<float, numBlendPoints>, numBlendOctaves>, numNoiseTypes> blendGains{};
    double builtRate = 0.0;
    bool ready = false;
};
} // namespace marlume::synth

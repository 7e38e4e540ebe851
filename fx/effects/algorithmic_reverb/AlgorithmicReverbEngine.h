#pragma once

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEarlyReflections.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbFDN.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbInputDiffuser.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbPreDelay.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbVintageRackStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    One complete stereo voice of the algorithmic reverb. Per frame:

        input → vintage input colour → pre-delay ─┬─→ early reflections (E)
                                                   └─→ + E × send → diffuser (8) → network
        out = (E × early level + diffuser[0/1] × direct + network) × the mode's wet gain
            → ±4 → vintage output colour

    The reverb owns two engines and crossfades between them when the mode
    changes; an engine only changes mode while it is idle (the incoming side
    of a fade, or at reset), so every buffer here is allocated at prepare for
    the largest mode and size, and the network's, the diffuser's and the
    reflections' lines take the length their mode needs at the reset that
    follows.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbEngine
{
public:
    /** Message thread; allocates every line and the reflection buffer. */
    void prepare (double sampleRate, std::uint64_t seed, int maximumBlockSize, float preDelayMilliseconds, AlgorithmicReverbMode mode, float size,
                  float diffusion, float decaySeconds, float damping, float modulation, AlgorithmicReverbCharacter character);

    /** Clears all audio state; parameters and ramps stay at their targets. */
    void reset() noexcept;

    /** 0-1 (non-finite → 0.7), for the reflections, the diffuser and the network. */
    void setSize (float size) noexcept;

    /** Reflections, diffuser, network and the vintage stages take the mode. */
    void setEarlyReflectionMode (AlgorithmicReverbMode mode) noexcept;

    /** The wet signal, in place; with feedInput false the input is ignored
        and the tail rings out. True when every sample written is finite and
        within ±4 (the sum's own hold, with the output colour at rest). */
    bool processWet (float* left, float* right, int numSamples, bool feedInput) noexcept;

    AlgorithmicReverbFDN network;
    AlgorithmicReverbPreDelay preDelay;
    AlgorithmicReverbEarlyReflections earlyReflections;
    AlgorithmicReverbInputDiffuser diffuser;
    AlgorithmicReverbVintageRackStage vintageStage;

    /** Tests: false keeps the network's, the diffuser's and the reflections'
        lines at the length prepare allocates (the same samples); from the next reset. */
    void setLinesAtModeLength (bool enabled) noexcept
    {
        network.setLinesAtModeLength (enabled);
        diffuser.setLinesAtModeLength (enabled);
        earlyReflections.setLinesAtModeLength (enabled);
    }

    float getSize() const noexcept { return size; }
    bool isPrepared() const noexcept { return prepared; }

private:
    /** True when the output colour left the held sum as it was. */
    bool processFrames (float* left, float* right, int numSamples) noexcept;

    float size = 0.7f;
    /** One block: the reflections (channels 0, 1) and the diffuser's input (2, 3). */
    juce::AudioBuffer<float> earlyReflectionBuffer;
    /** One block of the diffuser's output, eight values per frame. */
    std::vector<float> diffusedBuffer;
    double sampleRate = 48000.0;
    std::uint64_t seed = 0;
    /** The per-frame sums eight frames at a time where the processor has AVX (chosen at prepare). */
    bool useEightFrames = false;
    bool prepared = false;
};
} // namespace marlume::fx

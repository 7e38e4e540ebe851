#pragma once

#include "synth/EmbeddedSampleDecoder.h"
#include "synth/OscillatorStereoSample.h"

#include <array>
#include <cstddef>
#include <vector>

namespace marlume::synth
{
/**
    The six built-in one-shots of the oscillators' sample layer ("NUVRA ARP 1"
    to "NUVRA ARP 6"), decoded, loudness-matched and padded, with 57
    windowed-sinc kernels for band-limited playback at any speed.

    Each sample plays at its own speed for a note at middle C. Faster playback
    would fold everything above the new Nyquist frequency back down, so a
    kernel is chosen by the playback step (kernel i is a low-pass at 0.36 / r
    cycles per source frame for r = 2^(i / 8), 32 × r taps long), the two
    kernels around the step are blended, and each kernel is stored at 65
    sub-frame phases between which the read interpolates. Slower playback uses
    the unity kernel, a 32-tap interpolator.

    One bank serves the process (getShared, built on first use by the synth
    engine off the audio thread: about 12.8 MB of kernels and six decodes);
    afterwards it is immutable, so any number of voices read it from the audio
    thread at once without locks. Each oscillator lane owns its Cursor.
*/
class EmbeddedSampleBank
{
public:
    using Sample = EmbeddedSample;

    static constexpr int numSamples = 6;
    static constexpr int numKernels = 57;
    static constexpr int numPhases = 64; // phases stored: numPhases + 1
    static constexpr double middleCHz = 261.6255653005986;

    /** Loudness trims of samples 1..6 over the common peak of 0.85. */
    static constexpr std::array<float, numSamples> loudnessTrimDb{4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 6.0f};

    struct Kernel
    {
        std::vector<float> coefficients; // (numPhases + 1) phases × taps, phase-major
        int taps = 0;                    // a multiple of 4, 32 to 4,096
        double ratio = 1.0;              // playback step the kernel is made for
    };

    /** A lane's playback state; zero it to start a sample. */
    struct Cursor
    {
        double position = 0.0; // source frames from the start; the sample has ended at its length
        int kernelIndex = 0;   // lower kernel of the pair last used (only speeds up the search)
    };

    /** What renderAhead hands back for stepping a cursor through the frames it rendered. */
    struct AheadSpan
    {
        double step = 0.0;     // source frames per output sample
        double limit = 0.0;    // where the cursor stops: the sample's length (its position once it has ended)
        int kernelIndex = 0;   // the cursor's kernel hint after the span's first read
        bool rendered = false; // false: nothing was written (see renderAhead)
    };

    /** How the kernels are run: chosen once, at construction. All give the same bits. */
    enum class KernelBackend
    {
        automatic, // AVX when the processor has it
        sse2,
        avx
    };

    /** Builds the kernels and loads "nuvra_arp_1.ogg" .. "nuvra_arp_6.ogg"
        from the folder (through the resource layer, so a folder inside the
        factory pack works too). A sample that cannot be loaded stays empty and
        silent. Off the audio thread. */
    explicit EmbeddedSampleBank (const juce::File& folder, KernelBackend backend = KernelBackend::automatic);

    /** The process-wide bank of the factory samples, built on the first call. */
    static const EmbeddedSampleBank& getShared();

    /** One output sample of sample sampleNumber (1..6) at a playback increment
        of cycles per output sample (frequency / host rate), advancing the
        cursor by the source step increment × sample rate / middle C (at most to
        the sample's end). Silence, with the cursor untouched, for a number
        outside 1..6, an empty sample, a step that is not positive and finite,
        or a cursor at the end. With render false the cursor advances but
        nothing is computed (a lane too quiet to hear). A cursor position that
        is negative or not a number counts as the start.
        Audio thread; allocates nothing, locks nothing. */
    OscillatorStereoSample readAndAdvance (int sampleNumber, Cursor& cursor, double increment, bool render) const noexcept;

    /** The count output samples that count calls of readAndAdvance (render
        true) from cursor at one increment return, bit for bit, into left and
        right: the kernel pair is chosen once and the positions step on in a
        loop. cursor does not move; the caller steps it by the span's step up
        to its limit, one output sample at a time, as readAndAdvance would.
        A cursor at or past the sample's end gives a span of silence that
        leaves it there. Nothing is rendered (rendered false) where
        readAndAdvance would return silence for any other reason, or would
        restart a cursor that is negative or not a number.
        Audio thread; allocates nothing, locks nothing. */
    AheadSpan renderAhead (int sampleNumber, const Cursor& cursor, double increment, float* left, float* right, int count) const noexcept;

    const Sample& getSample (int sampleNumber) const noexcept { return samples[(std::size_t)sampleNumber - 1]; }
    const Kernel& getKernel (int index) const noexcept { return kernels[(std::size_t)index]; }

    static juce::String fileNameFor (int sampleNumber);

    bool usesAvx() const noexcept { return useAvx; }

private:
    /** The two kernels blended for a step, and by how much. */
    struct KernelPair
    {
        const Kernel* lower = nullptr;
        const Kernel* upper = nullptr;
        int index = 0;       // the lower kernel's
        float weight = 0.0f; // on the upper kernel
        bool blend = false;  // false: the lower kernel alone
    };

    void makeKernel (int index);
    /** The step's validity checks, shared by the per-sample and the span reads:
        the sample to read, or null where they give silence. */
    const Sample* playableSample (int sampleNumber, double increment, double& step) const noexcept;
    KernelPair choosePair (double step, int hint) const noexcept;
    OscillatorStereoSample convolve (const Sample& sample, const Kernel& kernel, int frame, int phase, float e) const noexcept;

    std::array<Sample, numSamples> samples;
    std::array<Kernel, numKernels> kernels;
    bool useAvx = false;
};
} // namespace marlume::synth

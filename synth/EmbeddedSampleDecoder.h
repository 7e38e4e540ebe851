#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace marlume::synth
{
/** One decoded one-shot of the sample layer: two channels with `padding`
    silent frames on either side, so that a resampling kernel centred on any
    audio frame never reads outside the buffer. */
struct EmbeddedSample
{
    juce::AudioBuffer<float> buffer;
    int length = 0; // audio frames; 0 when nothing was loaded
    double sampleRate = 48000.0;

    const float* frames (int channel) const noexcept;
};

/**
    Turns one Ogg Vorbis stream from the factory content into an
    EmbeddedSample, loudness-matched: its peak over both channels is brought
    to 0.85 × 10^(trim / 20), with at most 32× gain. A mono file plays in both
    channels. This is the one place where the sample layer parses outside
    input, which is why it stands apart from the bank (and is tested under
    AddressSanitizer on its own).

    A missing stream, one that is not Ogg Vorbis, one of no frames or of more
    than maximumLength frames, and a failed read give an empty sample. A
    truncated stream gives at most what decodes; a silent one is kept as it is.
    The JUCE reader owns the stream from the moment it is handed over.

    Any thread but the audio thread; allocates.
*/
class EmbeddedSampleDecoder
{
public:
    static constexpr int padding = 4096;
    static constexpr juce::int64 maximumLength = 28'800'000; // ten minutes at 48 kHz
    static constexpr float peakTarget = 0.85f;
    static constexpr float maximumGain = 32.0f;

    static EmbeddedSample decode (std::unique_ptr<juce::InputStream> stream, float loudnessTrimDb);
};
} // namespace marlume::synth

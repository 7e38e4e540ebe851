/*
 * Decoding runs as a chain of early exits, each giving an empty sample whose length of 0 the bank
 * plays as silence. Past them, the frames land between zeroed margins, are cleaned and measured in
 * one pass, then scaled in a second.
 */
#include "synth/EmbeddedSampleDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace marlume::synth
{
const float* EmbeddedSample::frames (int channel) const noexcept
{
    return buffer.getReadPointer (channel, EmbeddedSampleDecoder::padding);
}

EmbeddedSample EmbeddedSampleDecoder::decode (std::unique_ptr<juce::InputStream> stream, float loudnessTrimDb)
{
    EmbeddedSample sample;

    if (stream == nullptr)
        return sample;

    juce::OggVorbisAudioFormat format;
    // The reader takes the stream, and deletes it itself if it cannot open it.
    const std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return sample;

    const auto length = reader->lengthInSamples;

    // The upper bound also keeps the int casts and the added padding below in range.
    if (length < 1 || length > maximumLength || reader->numChannels < 1)
        return sample;

    // Clearing zeroes the margins, which the read below leaves alone and kernels near either end
    // do read.
    sample.buffer.setSize (2, (int)length + 2 * padding);
    sample.buffer.clear();

    if (!reader->read (&sample.buffer, padding, (int)length, 0, true, true))
    {
        sample.buffer.setSize (0, 0);
        return sample;
    }

    sample.length = (int)length;
    sample.sampleRate = reader->sampleRate;

    // Non-finite decoded values (a corrupt file) would poison every kernel
    // read that touches them: they become silence.
    float peak = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* data = sample.buffer.getWritePointer (channel, padding);

        for (int i = 0; i < sample.length; ++i)
        {
            // Must come before the peak: one infinity there would make the gain 0 and mute the
            // whole sample.
            if (!std::isfinite (data[i]))
                data[i] = 0.0f;

            peak = std::max (peak, std::abs (data[i]));
        }
    }

    if (peak > 0.000001f)
    {
        const auto trimGain = std::pow (10.0f, loudnessTrimDb / 20.0f);
        // At 4.5 dB trim (about 1.679×), a peak of 0.5 gives 1.7 × 1.679 ≈ 2.85; a peak of 0.01
        // would give about 143, so 32 applies.
        const auto gain = std::min (peakTarget / peak * trimGain, maximumGain);

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::multiply (sample.buffer.getWritePointer (channel, padding), gain, sample.length);
    }

    return sample;
}
} // namespace marlume::synth

#pragma once

#include "fx/effects/shared/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

namespace marlume::fx
{
/**
    The wet lane's oversampler: polyphase IIR half-band stages with the
    response of JUCE's at maximum quality with integer latency
    (HalfBandOversampler), two stages (4×) up to 48 kHz, one (2×)
    up to 96 kHz and none above. The latency it reports is the
    oversampler's own, rounded.

    Threads: prepare on the message thread (it allocates); reset and the
    processing on the audio thread.
*/
class DistortionOversamplingStage
{
public:
    /** Designs the oversampler for the rate and the largest block (allocates). */
    void prepare (double sampleRate, int maximumBlockSize);

    void reset() noexcept;

    /** Up-samples the two channels; the result lives in the oversampler. */
    juce::dsp::AudioBlock<float> processUp (const juce::dsp::AudioBlock<float>& input) noexcept;

    /** Down-samples the oversampler's block into the output. */
    void processDown (juce::dsp::AudioBlock<float>& output) noexcept;

    bool isEnabled() const noexcept { return enabled; }
    int getFactor() const noexcept { return factor; }
    int getLatencySamples() const noexcept { return latencySamples; }

    /** Tests: see HalfBandOversampler::setVexEncoding (from the next prepare). */
    void setVexEncoding (bool allowed) noexcept { oversampler.setVexEncoding (allowed); }

    /** 4 up to 48 kHz, 2 up to 96 kHz, otherwise 1. */
    static int factorForRate (double sampleRate) noexcept;

private:
    HalfBandOversampler oversampler;
    double sampleRate = 44100.0;
    int maximumBlockSize = 1;
    int factor = 1;
    int latencySamples = 0;
    bool enabled = false;
};
} // namespace marlume::fx

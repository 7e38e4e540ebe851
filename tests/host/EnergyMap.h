#pragma once

// A comparison of two renders of the built plug-in that survives the synth's
// randomness: where the energy sits in time and frequency.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace host_test
{
/** Band energies (dB) of consecutive 2048-sample frames, summed over both
    channels in 24 log-spaced bands from 60 Hz to 16 kHz. The synth's voices
    start at random phases and draw fresh noise seeds, so two dry renders
    differ sample by sample; this map of where the energy sits in time and
    frequency barely moves between them, while an echo, a chorus or a rotating
    cabinet reshapes it. */
inline std::vector<double> energyMap (const juce::AudioBuffer<float>& audio)
{
    constexpr int order = 11, size = 1 << order, bands = 24;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> work (2 * size);
    std::vector<double> map;
    for (int start = 0; start + size <= audio.getNumSamples(); start += size)
    {
        std::vector<double> energy (bands, 0.0);
        for (int c = 0; c < 2; ++c)
        {
            std::fill (work.begin(), work.end(), 0.0f);
            std::copy_n (audio.getReadPointer (c, start), size, work.begin());
            window.multiplyWithWindowingTable (work.data(), size);
            fft.performFrequencyOnlyForwardTransform (work.data());
            for (int bin = 1; bin < size / 2; ++bin)
            {
                const auto hz = bin * 48000.0 / size;
                if (hz < 60.0 || hz >= 16000.0)
                    continue;
                const auto band = (int)(bands * std::log (hz / 60.0) / std::log (16000.0 / 60.0));
                energy[(size_t)band] += (double)work[(size_t)bin] * work[(size_t)bin];
            }
        }
        for (auto e : energy)
            map.push_back (10.0 * std::log10 (e + 1.0e-9));
    }
    return map;
}

inline double mapDistanceDb (const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs (a[i] - b[i]);
    return sum / (double)a.size();
}
} // namespace host_test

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

/** Mean absolute difference (dB) over the cells within 60 dB of the loudest:
    cells silent in both (before the notes, after every tail) say nothing about
    the effect and would only dilute the figure, and the last moments of a
    release, 80 dB and more below the chord, change by 10 dB or more between
    two identical renders with the voices' random phases. */
inline double mapDistanceDb (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || a.size() != b.size())
        return 0.0;
    const auto loudest = std::max (*std::max_element (a.begin(), a.end()), *std::max_element (b.begin(), b.end()));
    const auto floor = loudest - 60.0;
    double sum = 0.0;
    size_t cells = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::max (a[i], b[i]) > floor)
        {
            sum += std::abs (a[i] - b[i]);
            ++cells;
        }
    return cells > 0 ? sum / (double)cells : 0.0;
}

/** How far renders of one setting drift apart by chance alone, from three
    maps of the same setting: the typical (median) and the widest of the three
    pairs. One pair alone is a noisy measure: an unlucky pair can read twice
    the usual figure and make a real change look like chance. */
struct Chance
{
    double typical = 0.0;
    double widest = 0.0;
};

inline Chance chanceOf (const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c)
{
    double pairs[] = {mapDistanceDb (a, b), mapDistanceDb (a, c), mapDistanceDb (b, c)};
    std::sort (std::begin (pairs), std::end (pairs));
    return {pairs[1], pairs[2]};
}
} // namespace host_test

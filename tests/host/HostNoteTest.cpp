// The built MARLUME.vst3, loaded as a host loads it, plays a note: A4 sounds
// with a 440 Hz fundamental and stops after its release.

#include "host/HostedSynth.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
// Measures Hann-windowed power at 1 Hz steps from lo to hi, then refines the strongest step. Needs
// n of at least 2, since the window divides by n - 1.
double dominantFrequency (const float* x, int n, double rate, double lo, double hi)
{
    const auto power = [&] (double f)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1))) * x[i] * std::polar (1.0, -2.0 * M_PI * f * i / rate);
        return std::norm (sum);
    };

    double best = lo, bestPower = -1.0;
    for (double f = lo; f <= hi; f += 1.0)
        if (const auto p = power (f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }

    // Takes the peak of a parabola through the best power and its neighbours: powers 2, 5, 4 give
    // d = -4 and a shift of +0.25 Hz. A zero d means no curve, so the step itself is returned.
    const auto a = power (best - 1.0), c = power (best + 1.0), d = a - 2.0 * bestPower + c;
    return d != 0.0 ? best + 0.5 * (a - c) / d : best;
}
} // namespace

TEST (HostNote, A4PlaysAt440Hz)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    auto synth = marlume::test::createHostedSynth (rate, block);
    ASSERT_NE (synth, nullptr);
    synth->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block), recorded (2, 48000);
    recorded.clear();
    // 100 blocks of 480 fill the recording exactly; the release at block 60 falls on sample 28800.
    for (int b = 0; b < 100; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8)110), 0);
        if (b == 60)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        buffer.clear();
        synth->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            recorded.copyFrom (c, b * block, buffer, c, 0, block);
    }

    EXPECT_GT (recorded.getMagnitude (0, 0, 28800), 0.01f) << "the note sounds";
    // Analyses samples 4800 to 14400, after the attack's first 100 ms and while the note is held.
    EXPECT_NEAR (dominantFrequency (recorded.getReadPointer (0, 4800), 9600, rate, 100.0, 1000.0), 440.0, 1.0);
    // Sample 40000 is about 233 ms after the release.
    EXPECT_LT (recorded.getMagnitude (0, 40000, 8000), 1.0e-4f) << "and ends after its release";

    synth->releaseResources();
}

// The built MARLUME.vst3, loaded as a host loads it, plays the generative
// arpeggiator's source pattern: the host sets the pattern's parameters, the
// plug-in's own 30 Hz timer makes and publishes the pattern while the host
// keeps processing, and a held C4 then plays exactly the notes of that
// pattern — its steps, rests and octaves. A second set of settings, sent
// while the plug-in runs, is followed the same way.

#include "arp/SourcePatternGenerator.h"
#include "host/HostedSynth.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;
constexpr int stepSamples = 6000;               // a sixteenth at the default 120 BPM
constexpr int stepsPerLoop = 16;                // pattern length "1 Bar"
constexpr int loopSamples = stepSamples * stepsPerLoop;

class HostSourcePattern : public ::testing::Test
{
protected:
    void SetUp() override
    {
        synth = marlume::test::createHostedSynth (rate, blockSize);
        ASSERT_NE (synth, nullptr);
        synth->prepareToPlay (rate, blockSize);
    }

    void TearDown() override
    {
        if (synth != nullptr)
            synth->releaseResources();
    }

    juce::AudioProcessorParameter* parameter (const juce::String& name) const
    {
        for (auto* p : synth->getParameters())
            if (p->getName (128) == name)
                return p;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    /** Sets a parameter from the text the plug-in shows for it, as a host's
        generic editor does, and checks the plug-in took that value. */
    void setText (const juce::String& name, const juce::String& text, const juce::String& expectedText = {})
    {
        auto* p = parameter (name);
        ASSERT_NE (p, nullptr);
        p->setValueNotifyingHost (p->getValueForText (text));
        EXPECT_TRUE (p->getCurrentValueAsText().startsWith (expectedText.isEmpty() ? text : expectedText))
            << name << " reads " << p->getCurrentValueAsText();
    }

    void setNormalised (const juce::String& name, float value)
    {
        if (auto* p = parameter (name))
            p->setValueNotifyingHost (value);
    }

    /** Silent blocks with pauses between them, the way a host's audio runs
        beside its message thread: the plug-in takes the host's changes in
        its blocks and its own timer ticks meanwhile. Nothing here calls into
        the plug-in's timer. */
    void runIdle (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < 12; ++i)
        {
            buffer.clear();
            synth->processBlock (buffer, midi);
            midi.clear();
            juce::Thread::sleep (25);
        }
    }

    /** Holds C4 for two loops of the pattern; channel 0 of what comes out. */
    juce::AudioBuffer<float> playTwoLoops()
    {
        const auto length = 2 * loopSamples;
        juce::AudioBuffer<float> recorded (1, length), buffer (2, blockSize);
        for (int start = 0; start < length; start += blockSize)
        {
            juce::MidiBuffer midi;
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
            buffer.clear();
            synth->processBlock (buffer, midi);
            recorded.copyFrom (0, start, buffer, 0, 0, juce::jmin (blockSize, length - start));
        }
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        runIdle (off);
        return recorded;
    }

    std::unique_ptr<juce::AudioPluginInstance> synth;
};

/** Window of step k's first 40 %: the note of a sounding step, silence after
    a rest (the notes end at half a step plus a 10 ms release). */
constexpr int windowStart = 300, windowLength = 2100;

double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt (sum / n);
}

/** Which of C2..C6 the window's strongest fundamental is, as semitones from C4. */
int octaveOffsetOf (const float* x, int n)
{
    int best = 0;
    double bestPower = -1.0;
    for (const auto offset : { -24, -12, 0, 12, 24 })
    {
        const auto f = 261.6256 * std::pow (2.0, offset / 12.0);
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1))) * x[i] * std::polar (1.0, -2.0 * M_PI * f * i / rate);
        if (std::norm (sum) > bestPower)
        {
            bestPower = std::norm (sum);
            best = offset;
        }
    }
    return best;
}

/** The recording's steps against the pattern the settings make: each event
    sounds on its step with its octave, and every other step is silent. */
void expectPattern (const juce::AudioBuffer<float>& recorded, const marlume::arp::SourcePatternSettings& settings)
{
    const auto pattern = marlume::arp::SourcePatternGenerator::generate (settings);
    ASSERT_EQ (pattern.stepCount, stepsPerLoop);
    ASSERT_GE (pattern.eventCount, 3) << "a pattern with rests and notes shows more";
    ASSERT_LT (pattern.eventCount, stepsPerLoop);

    std::array<int, stepsPerLoop> expectedOffset;
    expectedOffset.fill (std::numeric_limits<int>::min()); // a rest
    for (int e = 0; e < pattern.eventCount; ++e)
        expectedOffset[(size_t)std::lround (pattern.events[(size_t)e].startBeat / pattern.stepBeats)] = pattern.events[(size_t)e].octaveOffset;

    for (int loop = 0; loop < 2; ++loop)
        for (int step = 0; step < stepsPerLoop; ++step)
        {
            const auto* x = recorded.getReadPointer (0, loop * loopSamples + step * stepSamples + windowStart);
            const auto level = rms (x, windowLength);
            const auto rest = expectedOffset[(size_t)step] == std::numeric_limits<int>::min();
            if (rest)
            {
                EXPECT_LT (level, 1.0e-3) << "loop " << loop << " step " << step << " is a rest";
                continue;
            }
            EXPECT_GT (level, 0.01) << "loop " << loop << " step " << step << " sounds";
            EXPECT_EQ (octaveOffsetOf (x, windowLength), expectedOffset[(size_t)step]) << "loop " << loop << " step " << step;
        }
}
} // namespace

TEST_F (HostSourcePattern, TheTimersPatternIsWhatAHeldNotePlays)
{
    // A clean instrument for reading notes off the output: full sustain and
    // the shortest release; the arpeggiator on, synced, starting with the
    // note, half-step notes, no timing spread.
    setNormalised ("ENV 1 Sustain", 1.0f);
    setNormalised ("ENV 1 Release", 0.0f);
    setText ("NUVRA ARP Power", "On");
    setText ("NUVRA ARP Rate Sync", "On");
    setText ("NUVRA ARP Sync Rate", "1/16");
    setText ("NUVRA ARP Pattern Start", "Note On");
    setText ("NUVRA ARP Pattern Length", "1 Bar");
    setText ("NUVRA ARP Gate", "50");
    setText ("NUVRA ARP Timing Spread", "0");
    setText ("NUVRA ARP Humanize", "0");

    marlume::arp::SourcePatternSettings settings;
    settings.patternLengthIndex = 1;
    settings.gate = 50.0f;
    const auto apply = [&] (float density, int octaves, float scatter, std::uint32_t seed)
    {
        setText ("NUVRA ARP Density", juce::String (density, 2));
        setText ("NUVRA ARP Octave Range", juce::String (octaves));
        setText ("NUVRA ARP Scatter", juce::String (scatter, 2));
        setText ("NUVRA ARP Seed", juce::String (seed));
        settings.density = density;
        settings.octaveRange = octaves;
        settings.scatter = scatter;
        settings.seed = seed;
    };

    apply (40.0f, 2, 100.0f, 777);
    runIdle();
    expectPattern (playTwoLoops(), settings);

    // New settings while the plug-in runs: the timer follows them.
    apply (60.0f, 3, 60.0f, 4242);
    runIdle();
    expectPattern (playTwoLoops(), settings);
}

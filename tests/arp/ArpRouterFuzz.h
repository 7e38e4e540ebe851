#pragma once

#include "arp/SourcePatternGenerator.h"
#include "arp/transport/ArpTransportClock.h"
#include "tests/arp/ArpRouterRig.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

// The hung-notes fuzz of the router with both engines: a random player,
// random switches and a random host feed the router; a model synth plays its
// output; now and then everything is let go and the model must fall silent.
// Shared by the unit test (which counts allocations and locks around the
// audio-thread part) and the sanitizer run.
namespace marlume::arp::test
{
// What a synth does with the router's output, reduced to what can hang: per
// channel a sustain pedal and, per note, key held or held by the pedal. A
// note-off ends the note (or leaves it to the pedal); all-notes-off and
// all-sound-off end every note of the channel.
class ModelSynth
{
public:
    void apply (const juce::MidiBuffer& midi)
    {
        for (const auto event : midi)
        {
            if (event.numBytes != 3)
                continue;

            auto& channel = channels[(size_t)(event.data[0] & 0x0f)];
            const auto status = event.data[0] & 0xf0;
            const auto data1 = event.data[1] & 0x7f;
            const auto data2 = event.data[2] & 0x7f;

            if (status == 0x90 && data2 > 0)
            {
                channel.keyDown[(size_t)data1] = true;
                channel.sustained[(size_t)data1] = false;
            }
            else if (status == 0x80 || status == 0x90)
            {
                if (channel.keyDown[(size_t)data1] && channel.pedal)
                    channel.sustained[(size_t)data1] = true;
                channel.keyDown[(size_t)data1] = false;
            }
            else if (status == 0xb0 && data1 == 64)
            {
                channel.pedal = data2 >= 64;
                if (!channel.pedal)
                    channel.sustained.fill (false);
            }
            else if (status == 0xb0 && (data1 == 120 || data1 == 123))
            {
                channel.keyDown.fill (false);
                channel.sustained.fill (false);
            }
        }
    }

    void reset() { channels = {}; }

    int sounding() const
    {
        auto count = 0;
        for (const auto& channel : channels)
            for (size_t note = 0; note < 128; ++note)
                count += channel.keyDown[note] || channel.sustained[note] ? 1 : 0;
        return count;
    }

private:
    struct Channel
    {
        std::array<bool, 128> keyDown{};
        std::array<bool, 128> sustained{};
        bool pedal = false;
    };

    std::array<Channel, 16> channels{};
};

// The player, the switches and the host, all random.
class RouterPerformance
{
public:
    explicit RouterPerformance (std::uint32_t seed)
        : random (seed)
    {
        host.hasPlayHeadPosition = host.hasBpm = host.hasPpqPosition = host.hasTimeSignature = true;
        host.isPlaying = true;
        host.loopStartPpq = 4.0;
        host.loopEndPpq = 12.0;
        host.hasLoopPoints = true;
    }

    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < p; }
    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
    float between (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }

    int blockSize()
    {
        const auto sizeClass = between (0, 9);
        return sizeClass < 5 ? between (1, 128) : (sizeClass < 9 ? between (128, 1024) : between (1024, 4096));
    }

    void changeSwitches (classic::Settings& settings)
    {
        if (chance (0.02))
            arpEnabled = !arpEnabled;
        if (chance (0.02))
            useClassic = !useClassic;
        if (chance (0.005))
            mpeEnabled = !mpeEnabled;
        if (chance (0.02))
            settings.latch = !settings.latch;

        if (chance (0.03))
        {
            settings.rate = between (0, 15);
            settings.rateSync = chance (0.8);
            settings.rateHz = between (0.25f, 32.0f);
            settings.order = between (0, 18);
            settings.steps = between (1, 32);
            settings.start = between (0, 2);
            settings.play = between (0, 2);
            settings.octave = between (1, 4);
            settings.swing = between (0.0f, 100.0f);
            settings.humanity = between (0.0f, 100.0f);
            settings.humanityMode = between (0, 2);
            settings.life = between (0.0f, 100.0f);
            settings.length = between (1.0f, 100.0f);
            for (auto& step : settings.stepSettings)
            {
                step.enabled = chance (0.8);
                step.tie = chance (0.2);
                step.gate = between (0.05f, 1.0f);
                step.grooveOffset = between (-0.45f, 0.45f);
            }
        }
    }

    void play (juce::MidiBuffer& midi, int numSamples)
    {
        midi.clear();
        // Offsets in order, so that what this player holds is what the
        // buffer's order says it holds.
        std::vector<int> offsets ((size_t)(chance (0.5) ? 0 : between (1, 6)));
        for (auto& offset : offsets)
            offset = between (0, numSamples - 1);
        std::sort (offsets.begin(), offsets.end());

        for (const auto offset : offsets)
        {
            const auto channel = mpeEnabled ? between (1, 16) : between (1, 3);
            const auto kind = between (0, 99);

            if (kind < 45)
            {
                const auto note = between (24, 108);
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8)between (1, 127)), offset);
                ++held[{channel, note}];
            }
            else if (kind < 75 && !held.empty())
            {
                auto key = held.begin();
                std::advance (key, between (0, (int)held.size() - 1));
                midi.addEvent (juce::MidiMessage::noteOff (key->first.first, key->first.second), offset);
                if (--key->second == 0)
                    held.erase (key);
            }
            else if (kind < 92)
            {
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, chance (0.5) ? 127 : 0), offset);
            }
            else if (kind < 96)
            {
                midi.addEvent (chance (0.5) ? juce::MidiMessage::allNotesOff (channel) : juce::MidiMessage::allSoundOff (channel), offset);
                for (auto it = held.begin(); it != held.end();)
                    it = it->first.first == channel ? held.erase (it) : std::next (it);
            }
            else
            {
                const std::uint8_t sysex[]{0xf0, 0x7d, (std::uint8_t)between (0, 127), 0xf7};
                midi.addEvent (sysex, (int)sizeof (sysex), offset);
            }
        }
    }

    // Every key up, then every pedal up, at the block's first sample.
    void releaseEverything (juce::MidiBuffer& midi)
    {
        midi.clear();
        for (const auto& [key, presses] : held)
            for (int i = 0; i < presses; ++i)
                midi.addEvent (juce::MidiMessage::noteOff (key.first, key.second), 0);
        held.clear();
        for (int channel = 1; channel <= 16; ++channel)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
    }

    void moveHost (int numSamples, double beatsPerSample)
    {
        if (host.isPlaying && host.hasPpqPosition)
        {
            host.ppqPosition += numSamples * beatsPerSample;
            if (host.isLooping && host.ppqPosition >= host.loopEndPpq)
                host.ppqPosition = host.loopStartPpq + (host.ppqPosition - host.loopEndPpq);
        }

        if (chance (0.02))
            host.bpm = chance (0.1) ? (chance (0.5) ? 0.0 : std::numeric_limits<double>::quiet_NaN()) : (double)between (20, 400);
        if (chance (0.01))
            host.isPlaying = !host.isPlaying;
        if (chance (0.01))
            host.isLooping = !host.isLooping;
        if (chance (0.01))
            host.ppqPosition = std::max (0.0, host.ppqPosition + between (-40.0f, 40.0f));
        if (chance (0.005))
            host.hasPpqPosition = !host.hasPpqPosition;
    }

    std::mt19937 random;
    HostTransportInfo host;
    std::map<std::pair<int, int>, int> held;
    bool arpEnabled = true;
    bool useClassic = true;
    bool mpeEnabled = false;
};

struct ArpRouterFuzzReport
{
    int checkpoints = 0;
    int notesHeard = 0;
    std::array<int, 3> blocksPerPath{}; // direct, classic, generative
    std::vector<std::string> failures;
};

/** Runs the fuzz. audioThread (counting, work) must call work() once, as the
    audio thread would; counting is false during the warm-up, which takes
    every path once so that every work buffer has met every MIDI storage. */
template <typename AudioThread>
ArpRouterFuzzReport runArpRouterFuzz (std::uint32_t seed, int blocks, AudioThread&& audioThread)
{
    constexpr double sampleRate = 48000.0;
    ArpRouterRig rig (sampleRate, 4096);
    rig.nuvra->setSourcePatternSnapshot (SourcePatternGenerator::generate (SourcePatternSettings{}), false);
    ArpTransportClock clock;
    clock.prepare (sampleRate, false);

    RouterPerformance performance (seed);
    ModelSynth synth;
    juce::MidiBuffer midi;
    midi.ensureSize (ArpModeRouter::workBufferBytes); // as the processor reserves its block buffer
    ArpRouterFuzzReport report;
    auto counting = false;

    const auto runBlock = [&] (int numSamples, bool resetRequest)
    {
        audioThread (counting, [&]
                     {
                         // As the DSP engine runs it on the audio thread.
                         if (resetRequest)
                             rig.serveResetRequest();
                         const auto snapshot = clock.update (performance.host, numSamples);
                         rig.router->process (midi, snapshot, performance.arpEnabled, performance.useClassic,
                                              *rig.nuvra, *rig.classic, rig.settings, performance.mpeEnabled);
                         performance.moveHost (numSamples, snapshot.beatsPerSample); });

        if (resetRequest)
            synth.reset(); // the engine resets its voices with the arpeggiators

        for (const auto event : midi)
        {
            if (event.samplePosition < 0 || event.samplePosition >= std::max (1, numSamples))
                report.failures.push_back ("event at " + std::to_string (event.samplePosition) + " in a block of " + std::to_string (numSamples));
            if (event.numBytes == 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
                ++report.notesHeard;
        }

        synth.apply (midi);
        ++report.blocksPerPath[!performance.arpEnabled ? 0u : (performance.useClassic ? 1u : 2u)];
    };

    for (const auto& [arp, useClassic, mpe] : {std::tuple{false, false, true}, std::tuple{true, true, true},
                                               std::tuple{true, false, false}, std::tuple{false, false, true},
                                               std::tuple{true, true, false}, std::tuple{false, true, false}})
    {
        performance.arpEnabled = arp;
        performance.useClassic = useClassic;
        performance.mpeEnabled = mpe;
        performance.play (midi, 512);
        runBlock (512, false);
    }
    counting = true;

    for (int block = 0; block < blocks; ++block)
    {
        const auto numSamples = performance.blockSize();
        performance.changeSwitches (rig.settings);
        performance.play (midi, numSamples);
        runBlock (numSamples, performance.chance (0.003));

        // Now and then everything is let go: keys and pedals up, latch off,
        // and either the power off or the same engine left running for ten
        // seconds. Then nothing may sound.
        if (block % 1500 == 1499)
        {
            const auto powerOff = (block / 1500) % 2 == 0;
            performance.releaseEverything (midi);
            rig.settings.latch = false;
            if (powerOff)
                performance.arpEnabled = false;
            runBlock (512, false);

            for (int quiet = 0; quiet < (powerOff ? 4 : 940); ++quiet)
            {
                midi.clear();
                runBlock (512, false);
            }

            if (synth.sounding() != 0)
                report.failures.push_back (std::to_string (synth.sounding()) + " notes still sounding after block " + std::to_string (block) + (powerOff ? ", power off" : ", power left on"));
            ++report.checkpoints;
        }
    }

    return report;
}
} // namespace marlume::arp::test

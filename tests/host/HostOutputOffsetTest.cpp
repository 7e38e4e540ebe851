// The built MARLUME.vst3 through JUCE's VST3 hosting: a filter driven hard
// leaves no offset at the plug-in's output, on the analog and the digital
// path, for one note and for a chord.

#include "host/HostedSynth.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Sets the hosted plug-in's parameter `id` to a plain value, finding it by
    the position the processor's own layout gives it (the host sees the same
    order, less JUCE's MIDI-CC and bypass parameters). */
void setPlain (juce::AudioPluginInstance& instance, const MARLUMEAudioProcessor& reference, const char* id, float value)
{
    std::vector<juce::AudioProcessorParameter*> hosted;
    for (auto* p : instance.getParameters())
        if (const auto name = p->getName (128); ! name.startsWith ("MIDI CC ") && name != "Bypass")
            hosted.push_back (p);

    const auto& own = reference.getParameters();
    for (int i = 0; i < own.size(); ++i)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (own[i]); p != nullptr && p->getParameterID() == id)
        {
            ASSERT_LT ((size_t) i, hosted.size());
            hosted[(size_t) i]->setValueNotifyingHost (p->convertTo0to1 (value));
            return;
        }
    FAIL() << "no parameter " << id;
}

double levelDb (double v) { return 20.0 * std::log10 (std::max (std::abs (v), 1.0e-12)); }

struct Figures
{
    double offsetDb = 0.0, rmsDb = -240.0;
};

/** Holds the notes; the offset (a Hann-weighted mean, so that tones whose
    periods do not fit the window whole add next to nothing) and the level of
    both channels from 0.3 to 4.3 s. The window is long enough that the
    slow beats of drifting, driven oscillators (a hertz or two, which an
    output blocker passes) fall well outside the mean's pass band: only a
    true offset is left. */
Figures hold (juce::AudioPluginInstance& synth, const std::vector<int>& notes)
{
    const auto from = (int) (0.3 * rate), to = (int) (4.3 * rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    double sum = 0.0, weights = 0.0, square = 0.0;
    for (int start = 0; start < to; start += blockSize)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            for (auto note : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        buffer.clear();
        synth.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = start + i;
            if (n < from || n >= to)
                continue;
            const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (n - from) / (double) (to - from));
            for (int c = 0; c < 2; ++c)
            {
                const double x = buffer.getSample (c, i);
                sum += w * x;
                weights += w;
                square += x * x;
            }
        }
    }

    juce::MidiBuffer allOff;
    for (auto note : notes)
        allOff.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    synth.processBlock (buffer, allOff);
    return { levelDb (sum / weights), 10.0 * std::log10 (square / (2.0 * (to - from)) + 1.0e-30) };
}
} // namespace

TEST (HostOutputOffset, FullDriveLeavesNoOffsetOnEitherFilterPath)
{
    MARLUMEAudioProcessor reference;
    for (const auto analog : { true, false })
    {
        auto synth = marlume::test::createHostedSynth (rate, blockSize);
        ASSERT_NE (synth, nullptr);
        synth->prepareToPlay (rate, blockSize);

        // The initial patch with "LP 12" at full drive and the cutoff knob at half.
        const auto* drive = dynamic_cast<const juce::RangedAudioParameter*> (reference.getValueTreeState().getParameter ("filter_drive"));
        ASSERT_NE (drive, nullptr);
        setPlain (*synth, reference, "filter_model", 1.0f); // "LP 12"
        setPlain (*synth, reference, "filter_drive", drive->getNormalisableRange().end);
        setPlain (*synth, reference, "filter_analog", analog ? 1.0f : 0.0f);
        auto* cutoff = reference.getValueTreeState().getParameter ("filter_cutoff");
        setPlain (*synth, reference, "filter_cutoff", cutoff->convertFrom0to1 (0.5f));

        // Half a second without notes: the host hands the changes over and
        // the filter settles on them before the first note.
        juce::AudioBuffer<float> silence (2, blockSize);
        for (int start = 0; start < (int) (0.5 * rate); start += blockSize)
        {
            juce::MidiBuffer none;
            silence.clear();
            synth->processBlock (silence, none);
        }

        // The note lists are owned by the table: an initializer_list stored
        // in a pair would point at an array that dies with the loop's
        // range expression, and the notes would be whatever the stack holds.
        const std::vector<std::pair<const char*, std::vector<int>>> takes { { "A3", { 57 } }, { "chord", { 48, 55, 60, 64 } } };
        for (const auto& [name, notes] : takes)
        {
            const auto figures = hold (*synth, notes);
            std::cout << "[ figures  ] " << (analog ? "analog " : "digital ") << name << ": offset " << figures.offsetDb
                      << " dBFS at " << figures.rmsDb << " dBFS RMS\n";
            EXPECT_GT (figures.rmsDb, -30.0) << name << " sounds";
            EXPECT_LT (figures.offsetDb, -60.0) << (analog ? "analog " : "digital ") << name;
        }
        synth->releaseResources();
    }
}

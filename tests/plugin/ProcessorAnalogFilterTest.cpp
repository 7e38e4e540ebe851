// The analog filter as the whole synthesiser plays it: whichever way the
// voices are rendered (one voice alone, a chord filling a four-voice group),
// heavy drive leaves no offset at the output.

#include "support/ProcessorFixture.h"

#include <cmath>
#include <numbers>
#include <iostream>

namespace
{
class ProcessorAnalogFilter : public marlume::test::ProcessorFixture
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    void setPlain (const char* id, float value)
    {
        auto* p = processor->getParameterState().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void choose (const char* id, const char* choice)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (processor->getParameterState().getParameter (id));
        ASSERT_NE (p, nullptr) << id;
        const auto index = p->choices.indexOf (choice);
        ASSERT_GE (index, 0) << choice;
        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
    }

    /** Holds the notes for two seconds; the left channel of the second one. */
    std::vector<float> hold (std::initializer_list<int> notes)
    {
        processor->prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::vector<float> out;
        const auto blocks = (int) (2 * rate) / blockSize;
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            if (b == 0)
                for (auto note : notes)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            processor->processBlock (buffer, midi);
            if (b >= blocks / 2)
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }
};

double levelDb (double v) { return 20.0 * std::log10 (std::max (std::abs (v), 1.0e-12)); }

/** The offset: a Hann-weighted mean, so that a tone whose periods do not
    fit the window whole adds next to nothing. */
double mean (const std::vector<float>& x)
{
    double sum = 0.0, weights = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) n / (double) x.size());
        sum += w * x[n];
        weights += w;
    }
    return sum / weights;
}

double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (auto v : x)
        p = std::max (p, (double) std::abs (v));
    return p;
}
} // namespace

TEST_F (ProcessorAnalogFilter, HeavyDriveLeavesNoOffset)
{
    // The sub oscillator's tables are built at prepare, so it sounds without
    // the factory wavetables: a saw at the played pitch.
    setPlain ("sub_enabled", 1.0f);
    setPlain ("sub_octave", 0.0f);
    choose ("sub_waveform", "Saw");
    choose ("filter_model", "LP 12");
    setPlain ("filter_analog", 1.0f);
    setPlain ("filter_drive", 24.0f);
    setPlain ("filter_resonance", 0.0f);

    const auto a3 = hold ({ 57 });
    std::cout << "[ figures  ] A3: peak " << levelDb (peak (a3)) << " dBFS, DC " << levelDb (mean (a3)) << " dBFS\n";
    EXPECT_GT (levelDb (peak (a3)), -30.0) << "the note sounds";
    EXPECT_LT (levelDb (mean (a3)), -60.0);

    for (const auto model : { "LP 12", "LP 24", "LP 36", "BP" })
    {
        choose ("filter_model", model);
        const auto chord = hold ({ 48, 55, 60, 64 });
        std::cout << "[ figures  ] chord, " << model << ": peak " << levelDb (peak (chord)) << " dBFS, DC "
                  << levelDb (mean (chord)) << " dBFS\n";
        EXPECT_LT (levelDb (mean (chord)), -60.0) << model;
    }
}

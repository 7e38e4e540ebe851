#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::synth
{
/** The synthesiser's only sound: every note on every channel. Stateless. */
class MarlumeSound final : public juce::SynthesiserSound
{
public:
    ~MarlumeSound() override = default;
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};
} // namespace marlume::synth

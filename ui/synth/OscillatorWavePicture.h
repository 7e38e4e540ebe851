#pragma once

#include "ui/look/WaveKnobPicture.h"

namespace marlume::ui
{
class OscillatorWaveDisplayFrame;
class UserWaveDisplayFrame;
class PhaseModulationWaveDisplayFrame;

/**
    The picture inside an oscillator wave knob, drawn from the display
    caches in the knob's slider properties: the user table's frame when the
    oscillator plays one, else the built-in table's or discrete bank's
    ("wavetableIndex", "discreteSourceIndex"), at the live position when one
    is published, else at the knob's value; oscillator 1 draws its
    phase-modulated curve while that is active. The six sample pictures come
    from the factory pack's "NuvraSamples" folder, loaded once.

    Message thread only.
*/
class OscillatorWavePicture final : public WaveKnobPicture
{
public:
    void paintWave (juce::Graphics& g, juce::Rectangle<float> area, juce::Slider& slider, juce::Colour colour, float thickness,
                    bool glow) override;
    juce::Image getSamplePicture (int sampleSourceIndex) const override;

    /** One picture from the caches given (nothing without an oscillator
        cache, or when the area lies outside the clip); the paths are rebuilt
        only when the wave or the area changed. */
    static void drawMiniWaveform (juce::Graphics& g, juce::Rectangle<float> area, float position, int wavetableIndex,
                                  int discreteSourceIndex, juce::Colour colour, float thickness, bool glow,
                                  OscillatorWaveDisplayFrame* oscillatorFrame, UserWaveDisplayFrame* userFrame,
                                  PhaseModulationWaveDisplayFrame* phaseModulationFrame);
};
} // namespace marlume::ui

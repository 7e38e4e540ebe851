#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MARLUMEAudioProcessor;

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::ui
{
class WaveDisplaySource;

/**
    The wavetable view of one oscillator: 24 cycles of its table (the frames
    at positions 1, 22/23 … 0) stacked back to front, receding up and to the
    right, the frames near the wave position glowing; a horizontal drag sets
    the position. It reads the oscillator's user table when one is compiled,
    else its discrete bank, else its built-in table.

    Drawing the stack reads the bank 12,288 times and strokes 24 paths, so it
    is drawn once into an image at the window's pixel density and kept while
    its inputs hold (wave position, table, discrete bank, user table, size,
    density). The editor's frame step asks refreshShownDisplay(), which
    repaints only when an input moved; a paint with the same inputs copies
    the image. Message thread.
*/
class WaveAnalyzerControl final : public juce::Component
{
public:
    /** `source` (tests) replaces the process-wide bank; null reads the bank. */
    WaveAnalyzerControl (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState,
                         const juce::String& positionParameterId, const juce::String& title, bool secondOscillator,
                         const WaveDisplaySource* source = nullptr);
    ~WaveAnalyzerControl() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    const juce::String& getPositionParameterId() const noexcept { return positionParameterId; }
    const juce::String& getTitle() const noexcept { return title; }
    bool isSecondOscillator() const noexcept { return secondOscillator; }
    bool isDragging() const noexcept { return dragging; }

    /** Wave position 0..1 for a pointer x: the inner edges (10 px in) are 0 and 1. */
    static float positionForX (juce::Rectangle<float> bounds, float x) noexcept;

    /** The discrete waveform a stacked frame at t shows in a bank of n. */
    static int discreteSelectionAt (int selections, float t) noexcept;

    /** Glow of the frame at t for the position: 1 on it, fading with distance. */
    static float glowOf (float t, float position) noexcept;

    /** Frame step: repaints when the stack's inputs changed since the last
        paint; true when it did. */
    bool refreshShownDisplay();
    /** How many times the stack was drawn afresh (not copied from the cache). */
    int getStackRenderCount() const noexcept { return stackRenders; }

private:
    /** What the drawn stack depends on besides the size and pixel density. */
    struct Inputs
    {
        float position = -1.0f;
        int table = -1, discrete = -1;
        std::shared_ptr<const wavetable::UserWavetable> user;
        bool operator== (const Inputs& other) const noexcept
        {
            return position == other.position && table == other.table && discrete == other.discrete && user == other.user;
        }
    };

    Inputs readInputs() const;
    void drawStack (juce::Graphics& g, const Inputs& inputs) const;
    void setWavePositionFromMouse (float x);
    float rawValue (const juce::String& id, float fallback) const;

    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String positionParameterId;
    const juce::String title;
    const bool secondOscillator;
    const WaveDisplaySource& source;
    bool dragging = false;

    juce::Image cache;
    Inputs cachedInputs;
    float cachedScale = 0.0f;
    int stackRenders = 0;
};
} // namespace marlume::ui

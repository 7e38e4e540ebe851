#pragma once

#include "dsp/SynthScopeSpectrum.h"
#include "synth/FilterDisplayState.h"
#include "synth/filter/FilterTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** One voice filter's display state: the newest voice's while a note plays,
    else the parameters. */
using FilterDisplaySnapshot = synth::FilterDisplayState::Values;

/**
    The display of the filter section: the magnitude response of filter 1 or
    filter 2 (the editor's filter tab) over the live spectrum of the synth
    output, a handle at the cutoff that drags cutoff (across) and resonance
    (up and down), and a chip with both while the handle is hovered or held.

    The curve is the closed-form display model (FilterDisplayResponse), never
    a running filter. While a voice sounds it follows the filter state the
    newest voice publishes, gliding in the log domain and jumping on a new
    note; a drag shows the parameters at once. Filter 2 set to OFF draws the
    grid and "OFF" only, and a drag still writes its parameters.

    The editor calls refreshDisplay once per UI frame. The spectrum reads the
    engine's scope without waiting (four attempts); the FFT and its buffers
    are members, so a frame allocates nothing but paint's offscreen image.
    Message thread only.
*/
class FilterAnalyzerControl final : public juce::Component
{
public:
    FilterAnalyzerControl (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~FilterAnalyzerControl() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The per-frame step: spectrum, then the displayed state towards the
        target (dt in seconds, clamped to 0..0.1); nothing while hidden. */
    void refreshDisplay (double dt);
    /** The same step for a caller that already knows the control shows (the
        editor's frame timer asks the window system once per frame, not once
        per control). */
    void refreshShownDisplay (double dt);

    bool showsFilter2() const noexcept { return showFilter2; }
    void setShowFilter2 (bool shouldShowFilter2) noexcept { showFilter2 = shouldShowFilter2; }

    /** What the display moves towards: the engine's snapshot of the shown
        filter while a voice sounds and no drag runs, else the parameters. */
    FilterDisplaySnapshot getTargetSnapshot() const;

    const FilterDisplaySnapshot& getDisplayedState() const noexcept { return displayed; }
    void setDisplayedState (const FilterDisplaySnapshot& state) noexcept { displayed = state; }

    const dsp::SynthScopeSpectrum& getSpectrum() const noexcept { return spectrum; }
    bool isDragging() const noexcept { return dragging; }
    bool isHovering() const noexcept { return hovering; }

    /** Where the handle sits for normalised cutoff and resonance values, with
        the shown filter's type, drive and vowel. */
    juce::Point<float> getFilterHandlePosition (float cutoffNormalised, float resonanceNormalised) const;

    /** Filter 2 shown and set to OFF (or its type parameter missing). */
    bool isShownFilterOff() const;

    /** The chip's text for a cutoff and a resonance, e.g. "1.20 kHz  ·  RES 40 %". */
    static juce::String chipText (float cutoffHz, float resonance);
    static juce::String formatHertz (float hz);

    /** The chip's rectangle for a handle within bounds (4 px inside the
        sides, below the handle when it would leave the top). */
    static juce::Rectangle<float> chipBounds (juce::Rectangle<float> bounds, float textWidth, juce::Point<float> handle);

    /** Whether the left and right cutoffs are far enough apart to draw two
        side curves (more than 0.03 octave in sum). */
    static bool showsStereoCurves (const FilterDisplaySnapshot& state);

    synth::FilterType selectedFilterTypeFromParameters() const;

private:
    struct ShownValues
    {
        synth::FilterType type = synth::FilterType::lowPass24;
        float cutoff = 20000.0f, left = 20000.0f, right = 20000.0f, resonance = 0.0f, drive = 0.0f, vowel = 0.0f, sampleRate = 44100.0f;
    };

    /** Everything paint() draws from, besides the bounds and the mouse
        (whose changes repaint by themselves): a frame that leaves it as it
        was repaints nothing. */
    struct DrawnState
    {
        bool filterOff = false, stereoCurves = false, dragging = false, hovering = false;
        ShownValues values;
        std::array<float, dsp::SynthScopeSpectrum::numBands> levels {};

        bool operator== (const DrawnState& other) const noexcept;
    };
    DrawnState drawnState() const;

    void updateSpectrum (double dt);
    FilterDisplaySnapshot readEngineSnapshot() const;
    ShownValues shownValues() const;
    float displaySampleRate() const;
    bool parametersOfFilter2() const noexcept { return dragging ? dragFilter2 : showFilter2; }
    float rawValue (const char* filter1Id, const char* filter2Id, float fallback) const;
    /** The parameter's value, found by id once: the frames read the same
        few ids (string literals, known by their address) again and again. */
    const std::atomic<float>* raw (const char* id) const;
    juce::RangedAudioParameter* parameter (const char* filter1Id, const char* filter2Id) const;
    juce::Point<float> handlePoint (const ShownValues& values, juce::Rectangle<float> bounds) const;
    juce::Point<float> hoverPoint() const;
    void setFilterFromDrag (juce::Point<float> position, float sensitivity);
    float findFilterParameterForCoordinate (bool horizontal, float coordinate, float other) const;
    void drawFilterGrid (juce::Graphics&, juce::Rectangle<float> bounds) const;
    void drawSpectrum (juce::Graphics&, juce::Rectangle<float> bounds) const;
    void drawFilterChip (juce::Graphics&, juce::Rectangle<float> bounds, float cutoffHz, float resonance, juce::Point<float> handle) const;
    static const juce::Path& offDisplayLettering();

    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    mutable std::vector<std::pair<const char*, const std::atomic<float>*>> rawValues; // found so far, by literal
    FilterDisplaySnapshot displayed;
    std::optional<DrawnState> lastFrameDrawn; // what the last repainting frame asked to draw
    juce::Point<float> mouseDownPosition;
    juce::Point<float> handleAtMouseDown;
    dsp::SynthScopeSpectrum spectrum;
    std::array<float, dsp::SynthScopeSpectrum::frameSize> scopeFrame {};
    float cutoffAtMouseDown = 0.0f;
    float resonanceAtMouseDown = 0.0f;
    juce::RangedAudioParameter* dragCutoff = nullptr;    // held from press to release,
    juce::RangedAudioParameter* dragResonance = nullptr; // whatever the filter tab does meanwhile
    bool dragging = false;
    bool showFilter2 = false;
    bool dragFilter2 = false; // the filter a drag began on
    bool hovering = false;
    bool displayInitialised = false;
};
} // namespace marlume::ui

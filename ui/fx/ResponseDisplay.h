#pragma once

#include "fx/effects/multimode_filter/MultimodeFilterResponseModel.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The multimode filter card's response graph: the magnitude from 20 Hz to
    20 kHz on a logarithmic axis and from +30 dB (top) to -42 dB (bottom),
    the cutoff marker, the comb or formant peaks and the cutoff frequency.

    The parameters always drive the curve, so it follows a drag or an
    automation at once; the slot's live telemetry (read without waiting,
    once per paint) adds the mode and the pitch offsets the running filter
    reports. Telemetry that is missing, stale or torn never blanks the graph:
    the parameters alone draw it then.

    Dragging edits the cutoff (horizontally, the width sweeps the whole
    range; Ctrl for fine steps) and the resonance (upwards); a double-click
    resets both. A drag holds one change gesture on each parameter, closed
    exactly once by the release, a hide or the destruction.

    Message thread; repaints on every UI frame while the editor shows it.
*/
class ResponseDisplay final : public juce::Component,
                              public juce::SettableTooltipClient,
                              public UiFrameClient
{
public:
    /** The slot's ids, in order: mode, cutoff, resonance, drive, key track,
        mix, vowel, bypass. */
    using SlotIds = std::array<const char*, 8>;

    /** What the parameters say, as the response reads them. */
    struct ParameterReading
    {
        bool hasMode = false;
        float mode = 1.0f;  ///< the older 9-choice filter mode
        float model = 0.0f; ///< 0: none, 1..11: display index + 1
        float cutoffHz = 8000.0f;
        float resonance = 0.0f;
        float drive = 0.0f;
        float mix = 1.0f;
        float vowel = 0.0f;
        bool bypassed = false;
        double sampleRate = 0.0; ///< the processor's; 1000 Hz or less: 44.1 kHz
    };

    ResponseDisplay (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& state, int slotId, const SlotIds& ids);
    ~ResponseDisplay() override;

    /** The generation whose telemetry is accepted; 0 accepts any. */
    std::int64_t slotGeneration = 0;
    bool drawsBackground = true;
    juce::Colour curveColour { 0xff739ba4 };
    juce::Colour gridColour;

    /** The response drawn now: this slot's telemetry and parameters. */
    fx::MultimodeFilterResponseSnapshot makeResponse() const;

    /** The response of a telemetry read and the parameters (see the class comment). */
    static fx::MultimodeFilterResponseSnapshot makeResponse (const fx::MultimodeFilterTelemetrySnapshot& telemetry,
                                                             const ParameterReading& parameters, int slotId,
                                                             std::int64_t slotGeneration);
    static bool isUsable (const fx::MultimodeFilterTelemetrySnapshot& telemetry) noexcept;
    /** The highest cutoff the display shows for a sample rate and mode. */
    static float upperCutoffLimit (double sampleRate, std::uint8_t mode) noexcept;
    /** "2.00 kHz", "12.5 kHz", "440 Hz", "55.5 Hz". */
    static juce::String cutoffText (float hz);
    /** Every step-th peak is drawn: at most about 18 dots. */
    static int peakStep (std::size_t peakCount) noexcept { return std::max (1, (int) peakCount / 18); }
    /** Whether a faint line marks the base cutoff apart from the marker. */
    static bool showsBaseCutoff (const fx::MultimodeFilterResponseSnapshot& response) noexcept;

    ParameterReading readParameters() const;
    bool isDragging() const noexcept { return dragging; }

    void paint (juce::Graphics&) override;
    /** Draws a given response (the paint of what makeResponse returns). */
    void paintResponse (juce::Graphics&, const fx::MultimodeFilterResponseSnapshot& response) const;
    void refreshUiFrame (double dt) override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void endDrag();

    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    const int slotId;
    const SlotIds ids;
    const char* modelId;
    juce::RangedAudioParameter* cutoffParameter = nullptr;
    juce::RangedAudioParameter* resonanceParameter = nullptr;
    std::array<const std::atomic<float>*, 8> raw {};
    const std::atomic<float>* rawModel = nullptr;

    juce::Point<float> dragStart;
    float dragStartCutoff = 0.0f, dragStartResonance = 0.0f;
    bool dragging = false;
};
} // namespace marlume::ui

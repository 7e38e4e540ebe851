#pragma once

#include "fx/OttMeterBank.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <cstdint>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The OTT card's dynamics panel, drawn without child components: a header
    with the two crossovers and the global upward and downward amounts, three
    band rows (HIGH on top) with a level track from -80 to 0 dB, the below
    and above thresholds as markers, the live level line and gain bars, the
    threshold and ratio boxes and the band gain, and a ruler of dB marks.

    Every number can be dragged (160 pixels of travel cover a range, 640
    with Ctrl; the track's thresholds follow the mouse), reset by a
    double-click and MIDI-learned by a right-click. A band's two thresholds
    stay at least 1.5 dB apart. A drag holds one change gesture, closed
    exactly once: by the release, by hiding the panel or by its destruction.

    Meters come from the processor's lock-free read of the slot's OTT (only
    for `generation`, any when 0); an invalid reading draws no level line and
    no bars. Message thread; a UI frame repaints it when a value it draws
    (a parameter, a meter, the slot generation) changed.
*/
class OttDynamicsPanel final : public juce::Component,
                               public UiFrameClient
{
public:
    /** The slot's 25 OTT ids in the layout's order. */
    using SlotIds = std::array<const char*, 25>;

    struct DragTarget
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const char* parameterId = "";
        int band = 0; ///< 0 low, 1 mid, 2 high
        int row = 0;  ///< 0 top; band = 2 - row
        bool verticalDrag = true;
        bool belowSide = false;
        bool thresholdDrag = false;
    };

    OttDynamicsPanel (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& state, int slot, const SlotIds& ids);
    ~OttDynamicsPanel() override;

    /** The slot generation the meters belong to; the card writes it. */
    std::int64_t generation = 0;

    using juce::Component::hitTest;
    /** The parameter under a point of the panel (an empty target for none). */
    DragTarget hitTest (juce::Point<float> p) const;
    /** Keeps a threshold 1.5 dB away from its band's other threshold. */
    float clampThreshold (const DragTarget& target, float value) const;
    /** "1:4.17", or "1:Inf" when the ratio runs away. */
    juce::String ratioText (int band, bool upward) const;

    static juce::String crossoverText (float hz);
    static juce::String gainText (float db);

    bool isDragArmed() const noexcept { return dragTarget.parameter != nullptr; }

    /** Panel geometry. */
    int rowHeight() const noexcept { return (getHeight() - 32) / 3; }
    int rowTop (int row) const noexcept { return 16 + row * (rowHeight() + 3); }
    int trackWidth() const noexcept { return getWidth() - 142; }
    float dbToX (float db) const noexcept { return 52.0f + (db + 80.0f) / 80.0f * (float) trackWidth(); }

    void paint (juce::Graphics&) override;
    /** The whole panel with a given meter reading. */
    void paintWithMeters (juce::Graphics&, const fx::OttMeterSnapshot& meters);
    void refreshUiFrame (double dt) override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    enum Column
    {
        depth = 0,
        upwardAmount = 4,
        downwardAmount = 5,
        lowGain = 6,
        lowCross = 9,
        highCross = 10,
        firstBandColumn = 12 ///< per band: below, above, upward strength, downward strength
    };

    const char* bandId (int band, int role) const noexcept { return ids[(size_t) (firstBandColumn + band * 4 + role)]; }
    float value (const char* id) const;
    DragTarget targetFor (const char* id, int band, int row, bool vertical, bool below, bool threshold) const;
    void paintHeader (juce::Graphics&);
    void paintRow (juce::Graphics&, int row, const fx::OttMeterSnapshot& meters);
    void paintRuler (juce::Graphics&);
    void releaseDrag();

    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    const int slot;
    const SlotIds ids;

    /** What the last repainting frame saw: a frame that sees the same
        repaints nothing. */
    struct Drawn
    {
        std::array<float, 25> values {};
        fx::OttMeterSnapshot meters;
        std::int64_t generation = 0;
        bool operator== (const Drawn&) const noexcept;
    };
    std::array<const std::atomic<float>*, 25> rawValues {}; // found once, by id
    std::optional<Drawn> lastDrawn;

    DragTarget dragTarget;
    float dragStartValue = 0.0f;
    juce::Point<float> dragStartPosition;
};
} // namespace marlume::ui

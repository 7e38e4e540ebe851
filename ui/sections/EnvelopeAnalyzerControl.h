#pragma once

#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/EnvelopeParameters.h"
#include "ui/controls/ControlHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>

namespace marlume::ui
{
/** Where the envelope graphs read what the audio side publishes: the stored
    loop of an envelope (0..3) and the playback position of the newest
    sounding voice's envelope. Either may be empty (no loop, no dot). */
struct EnvelopeFeed
{
    std::function<modulation::EnvelopeLoopSettings (int)> loopSettings;
    std::function<modulation::EnvelopePlaybackSnapshot (int)> playback;
};

/** The playback snapshot as the graph draws it: a stage outside 0..6 reads
    as the attack, a progress that is not finite as 0, others clamped to
    0..1; idle and sustain carry no progress (the dot does not move). */
modulation::EnvelopePlaybackSnapshot sanitisedPlayback (modulation::EnvelopePlaybackSnapshot snapshot) noexcept;

/** The point of the drawn shape where an envelope is now: P0 when idle, the
    sustain segment's right end (P4) in stage 4, otherwise along the stage's
    segment on the same 72-piece polyline the graph draws. `points` are P0..P5
    of the graph, `curves` the attack, decay and release curves (-1..1). */
juce::Point<float> envelopePosition (modulation::EnvelopePlaybackSnapshot snapshot, const std::array<juce::Point<float>, 6>& points,
                                     const std::array<float, 3>& curves) noexcept;

/** The playback dot centred on a point of the graph. */
void drawEnvelopePositionIndicator (juce::Graphics& g, juce::Point<float> position);

/**
    The interactive graph of one envelope: the attack, hold, decay, sustain
    and release drawn on a square-root time axis that always fills the width,
    five stage handles and three curve handles that write the envelope's
    parameters, segment labels, a value chip while a handle is dragged, the
    loop region (its bracket is drawn by the page above the graph) and the
    position of the newest sounding voice.

    A drag is one host gesture from press to release. It puts the handle under
    the mouse through the same warped layout the graph draws: every handle
    coordinate is monotonic in its own parameter, so a bisection over the
    normalised range finds the value; a handle that does not move with its
    parameter (the release, which always ends at the right edge) follows the
    mouse distance in proportion to the plot's size. Ctrl slows a drag to a
    fifth.

    A parameter the state does not know reads as its default and its handle
    does nothing. The editor's frame timer calls refreshForUiFrame for the
    shown page's graph only; it repaints only when what it draws changed.
    Message thread only.
*/
class EnvelopeAnalyzerControl final : public juce::Component
{
public:
    enum Handle
    {
        none = 0,
        attack,
        hold,
        decay,
        sustain,
        release,
        attackCurve,
        decayCurve,
        releaseCurve
    };

    /** The ids of attack, hold, decay, sustain, release and the attack, decay
        and release curves, in that order (handle k edits entry k - 1). */
    using ParameterIds = std::array<juce::String, 8>;

    /** Point k (1..8) is handle k; point 0 is the start of the shape. */
    using EditorPoints = std::array<juce::Point<float>, 9>;

    /** The envN_* ids of envelope 0..3. */
    static ParameterIds idsForEnvelope (int envelope);

    EnvelopeAnalyzerControl (juce::AudioProcessorValueTreeState& state, ControlHost& host, EnvelopeFeed feed, const ParameterIds& ids);
    ~EnvelopeAnalyzerControl() override;

    int getEnvelopeIndex() const noexcept { return envelopeIndex; }

    /** The plot inside the local bounds; the 11 px below it hold the labels. */
    juce::Rectangle<float> getPlotArea() const noexcept;

    /** The handle points from the parameters, with the parameter of
        `overridden` (none: nothing) taking the plain value `value`. */
    EditorPoints getEditorPoints (Handle overridden = none, float value = 0.0f) const;

    /** The parameter of a handle as the graph reads it: the plain value, its
        default when missing or not finite, sustain in 0..1, curves in -1..1. */
    float readValue (int parameterIndex) const;

    /** The nearest handle within 15 px; the lower number on a tie. */
    Handle findHandle (juce::Point<float> position) const;

    /** A segment's label ("A 250 ms", "S 80 %") or, for a curve handle, the
        chip text ("CURVE 0.35"). */
    juce::String getHandleText (Handle handle) const;

    /** One segment's label under the plot: shown only when the segment is
        at least 26 px wide; lit while its stage or curve handle is active
        or hovered. */
    struct SegmentLabel
    {
        juce::Rectangle<int> bounds;
        juce::String text;
        bool shown = false, lit = false;
    };

    /** The labels of the attack, hold, decay, sustain and release segments. */
    std::array<SegmentLabel, 5> getSegmentLabels (const EditorPoints& points) const;

    /** The x span of the loop region (the bracket's ends in local
        coordinates), empty while the shown loop is off. */
    juce::Range<float> getLoopSpan (const EditorPoints& points) const;

    /** The value chip of a dragged handle: 17 px high, its bottom 9 px above
        the handle, or below the handle where it would leave the plot's top;
        kept inside the plot's sides. */
    static juce::Rectangle<float> chipBounds (juce::Rectangle<float> area, float width, juce::Point<float> handle) noexcept;

    /** "250 ms", "1.50 s", "12.3 s". */
    static juce::String formatSeconds (float seconds);

    /** The per-frame step while the graph shows: reads the parameters, the
        loop and the playback position, and repaints only when they changed.
        Returns whether it repainted. */
    bool refreshForUiFrame();

    /** The loop bracket above the graph, in the parent's coordinates. */
    void paintLoopBracket (juce::Graphics& g) const;

    Handle getActiveHandle() const noexcept { return activeHandle; }
    Handle getHoveredHandle() const noexcept { return hoveredHandle; }
    bool isDragging() const noexcept { return dragging; }
    modulation::EnvelopeLoopSettings getShownLoop() const noexcept { return cache.loop; }

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

private:
    struct DrawnState
    {
        modulation::EnvelopePlaybackSnapshot playback;
        std::array<float, 8> values {};
        modulation::EnvelopeLoopSettings loop;
        bool valid = false;
    };

    juce::RangedAudioParameter* parameterOf (Handle handle) const noexcept;
    modulation::EnvelopeLoopSettings readLoop() const;
    modulation::EnvelopePlaybackSnapshot readPlayback() const;
    void setEnvelopeFromMouse (juce::Point<float> position, float speed);
    float handleCoordinate (Handle handle, float normalised) const;
    void setHovered (Handle handle);
    juce::Path makeEnvelopePath (const EditorPoints& points) const;
    void drawGrid (juce::Graphics& g, juce::Rectangle<float> area, const EditorPoints& points) const;
    void drawDragChip (juce::Graphics& g, juce::Rectangle<float> area, const EditorPoints& points) const;
    bool isLit (Handle handle) const noexcept { return handle != none && (handle == activeHandle || handle == hoveredHandle); }

    int envelopeIndex = 0;
    DrawnState cache;
    juce::AudioProcessorValueTreeState& parameterState;
    ControlHost& host;
    EnvelopeFeed feed;
    ParameterIds ids;
    std::array<juce::RangedAudioParameter*, 8> parameters {};
    std::array<std::atomic<float>*, 8> rawValues {};
    Handle activeHandle = none, hoveredHandle = none;
    juce::Point<float> dragStart, handleStart;
    float startValue = 0.0f;
    bool dragging = false;
    juce::RangedAudioParameter* gestureParameter = nullptr; // the gesture open from press to release
};
} // namespace marlume::ui

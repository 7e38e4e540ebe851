/*
 * Exercises the envelope graph through its public calls: geometry, texts, mouse drags, parameter
 * gestures, playback dot, loop bracket and repaint decisions. A fixture supplies a processor's
 * parameter state, a recording host and a feed that answers from two fixture fields. Tests change
 * parameters or those fields, send synthetic mouse events straight to the graph's handlers, and
 * read back points, values or recorded calls. Points follow the parameters at once, while loop and
 * playback changes are followed by refreshForUiFrame before they are checked.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/EnvelopeAnalyzerControl.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using marlume::modulation::EnvelopeLoopSettings;
using marlume::modulation::EnvelopePlaybackSnapshot;
using marlume::ui::EnvelopeAnalyzerControl;
using Handle = EnvelopeAnalyzerControl::Handle;

namespace
{
/** Records the gesture calls of the parameters it listens to. */
struct GestureSpy final : juce::AudioProcessorParameter::Listener
{
    std::vector<bool> gestures; // true: begin
    int changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }
};

class EnvelopeGraph : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    EnvelopeLoopSettings loop;
    EnvelopePlaybackSnapshot playback;
    std::vector<int> feedCalls;

    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *state().getParameter (id); }
    // setValueNotifyingHost takes a normalised value, so the raw one goes through the parameter's
    // own range first. Listeners are told too, which is why a test sets its shape before it
    // attaches a spy.
    void setRaw (const juce::String& id, float raw) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (raw)); }
    float raw (const juce::String& id) { return state().getRawParameterValue (id)->load(); }

    marlume::ui::EnvelopeFeed feed()
    {
        // The lambdas return copies of the fields as they are when called, so a test can reassign
        // loop or playback after building the graph and the next call sees the new value.
        return { [this] (int envelope) {
                    feedCalls.push_back (envelope);
                    return loop;
                },
                 [this] (int) { return playback; } };
    }

    /** The graph of ENV 2 at its page size, with the shape of the P0..P8 table. */
    std::unique_ptr<EnvelopeAnalyzerControl> makeGraph (EnvelopeAnalyzerControl::ParameterIds ids = EnvelopeAnalyzerControl::idsForEnvelope (1))
    {
        auto graph = std::make_unique<EnvelopeAnalyzerControl> (state(), host, feed(), ids);
        // The expected pixels in the tables hold for this size: 5 to 389 across, and 12 (level 1)
        // to 91 (level 0) down.
        graph->setBounds (0, 0, 394, 114);
        return graph;
    }

    void setShape (float attack, float hold, float decay, float sustain, float release, float attackCurve, float decayCurve,
                   float releaseCurve)
    {
        // The values must stay in the order of idsForEnvelope, because one index pairs value and
        // id. The envelope index is zero-based, so 1 gives the env2_ parameters.
        const float values[] { attack, hold, decay, sustain, release, attackCurve, decayCurve, releaseCurve };
        const auto ids = EnvelopeAnalyzerControl::idsForEnvelope (1);
        for (size_t k = 0; k < ids.size(); ++k)
            setRaw (ids[k], values[k]);
    }

    static juce::MouseEvent event (juce::Component& c, juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods = {},
                                   int clicks = 1)
    {
        // One instant serves as event time and press time, so no event looks like a long press. A
        // position that differs from the press point also marks the event as dragged.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 down, now, clicks, at != down);
    }

    /** Press on `from`, move through the steps, release at the last one. */
    static void drag (juce::Component& c, juce::Point<float> from, std::vector<juce::Point<float>> steps,
                      juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // Each event keeps `from` as its press point, so a step gives the whole offset so far. The
        // release carries no modifiers: the control has to finish what the press began without
        // reading the button again.
        c.mouseDown (event (c, from, from, mods));
        for (const auto& step : steps)
            c.mouseDrag (event (c, step, from, mods));
        c.mouseUp (event (c, steps.empty() ? from : steps.back(), from, {}));
    }
};
} // namespace

TEST_F (EnvelopeGraph, HandlePointsFollowTheWarpedTimeAxis)
{
    struct Case
    {
        const char* what;
        std::array<float, 8> values;
        std::array<juce::Point<float>, 9> expected;
    };
    // Sustain 0.5 lies at 91 - 0.5 * 79 = 51.5. The curve handles sit 0.52, 0.48 and 0.46 along
    // their segments: 5 + 0.52 * 49.502 = 30.741. Decay and release fall by 1 - (1 - t)^(2^(2c +
    // 1)): release curve 0.25 at t = 0.46 gives 0.825 of 39.5 px, hence 84.087. In the second case
    // the attack of 0 takes no width, while the hold of 0 keeps 17.2 px.
    const Case cases[] {
        { "curved shape",
          { 0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.5f, -0.5f, 0.25f },
          { { { 5.000f, 91.000f }, { 54.502f, 12.000f }, { 86.848f, 12.000f }, { 224.393f, 51.500f }, { 287.181f, 51.500f },
              { 389.000f, 91.000f }, { 30.741f, 27.473f }, { 152.869f, 30.960f }, { 334.018f, 84.087f } } } },
        { "attack 0 and full sustain",
          { 0.0f, 0.0f, 0.2f, 1.0f, 0.2f, 0.0f, 0.0f, 0.0f },
          { { { 5.000f, 91.000f }, { 5.000f, 12.000f }, { 22.201f, 12.000f }, { 137.800f, 12.000f }, { 273.401f, 12.000f },
              { 389.000f, 91.000f }, { 5.000f, 49.920f }, { 77.688f, 12.000f }, { 326.577f, 67.964f } } } },
    };

    auto graph = makeGraph();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setShape (c.values[0], c.values[1], c.values[2], c.values[3], c.values[4], c.values[5], c.values[6], c.values[7]);
        const auto points = graph->getEditorPoints();
        for (size_t k = 0; k < points.size(); ++k)
        {
            EXPECT_NEAR (points[k].x, c.expected[k].x, 0.01f) << "P" << k;
            EXPECT_NEAR (points[k].y, c.expected[k].y, 0.01f) << "P" << k;
        }
    }

    // The attack of 0 s leaves no room for its label; every other segment keeps one.
    const auto labels = graph->getSegmentLabels (graph->getEditorPoints());
    EXPECT_FALSE (labels[0].shown);
    EXPECT_EQ (labels[2].text, "D 200 ms");
    // The box spans the decay's rounded ends, 22.2 to 22 and 137.8 to 138, which makes it 116
    // wide.
    EXPECT_EQ (labels[2].bounds, juce::Rectangle<int> (22, 99, 116, 10));
    EXPECT_EQ (labels[3].text, "S 100 %");
}

TEST_F (EnvelopeGraph, SecondsAndLabelTexts)
{
    // The pairs straddle the points where the format changes. 0.9994 s rounds to 999 ms, but
    // 0.9995 would round to 1000 ms and so switches to seconds; likewise 9.995 would round to
    // 10.00 and drops to one decimal.
    const std::pair<float, const char*> times[] {
        { 0.25f, "250 ms" }, { 0.0f, "0 ms" },   { 0.9994f, "999 ms" }, { 0.9995f, "1.00 s" },
        { 1.5f, "1.50 s" },  { 9.994f, "9.99 s" }, { 9.995f, "10.0 s" }, { 12.34f, "12.3 s" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ (EnvelopeAnalyzerControl::formatSeconds (seconds), text) << seconds;

    setShape (0.25f, 0.3f, 1.5f, 0.5f, 12.34f, 0.5f, -0.5f, 0.25f);
    auto graph = makeGraph();
    const juce::String expected[] { "A 250 ms", "H 300 ms", "D 1.50 s", "S 50 %", "R 12.3 s" };
    const auto labels = graph->getSegmentLabels (graph->getEditorPoints());
    for (size_t i = 0; i < labels.size(); ++i)
    {
        EXPECT_TRUE (labels[i].shown) << i;
        EXPECT_EQ (labels[i].text, expected[i]);
    }
    EXPECT_EQ (graph->getHandleText (Handle::decayCurve), "CURVE -0.50");

    // The chip over a handle, under it near the top, inside the sides.
    const juce::Rectangle<float> area (5.0f, 5.0f, 384.0f, 93.0f);
    // At y 60 the chip's top is 60 - 26 = 34, which leaves 9 px between its lower edge and the
    // handle. At y 12 that would be -14, above the area's top of 5, so the chip goes 11 px below,
    // to 23. Sideways, 10 - 30 is clamped to 5, and 385 - 30 to 389 - 60 = 329.
    const std::pair<juce::Point<float>, juce::Rectangle<float>> chips[] {
        { { 200.0f, 60.0f }, { 170.0f, 34.0f, 60.0f, 17.0f } },
        { { 200.0f, 12.0f }, { 170.0f, 23.0f, 60.0f, 17.0f } },
        { { 10.0f, 60.0f }, { 5.0f, 34.0f, 60.0f, 17.0f } },
        { { 385.0f, 60.0f }, { 329.0f, 34.0f, 60.0f, 17.0f } },
    };
    for (const auto& [handle, expected] : chips)
        EXPECT_EQ (EnvelopeAnalyzerControl::chipBounds (area, 60.0f, handle), expected) << handle.toString();
}

TEST_F (EnvelopeGraph, DragsPutTheHandleUnderTheMouseAndStopAtTheEdges)
{
    // 2^-22 of the bisection, and the round trip through the parameter's range.
    const auto tiny = std::ldexp (1.0f, -22) + 2.0e-7f;
    struct Case
    {
        Handle handle;
        const char* id;
        juce::Point<float> move;
        float expected; // normalised; NAN: the handle lands under the mouse
    };
    // Moves of 600 and 300 px exceed the whole graph, so those drags must end on a range limit.
    // Curve signs follow the drawing: the rising attack reaches 1 when dragged up, the falling
    // release when dragged down.
    const Case cases[] {
        { Handle::attack, "env2_attack", { 600.0f, 0.0f }, 1.0f },    { Handle::attack, "env2_attack", { -600.0f, 0.0f }, 0.0f },
        { Handle::hold, "env2_hold", { 600.0f, 0.0f }, 1.0f },        { Handle::decay, "env2_decay", { 600.0f, 0.0f }, 1.0f },
        { Handle::decay, "env2_decay", { -600.0f, 0.0f }, 0.0f },     { Handle::sustain, "env2_sustain", { 0.0f, -300.0f }, 1.0f },
        { Handle::sustain, "env2_sustain", { 0.0f, 300.0f }, 0.0f },  { Handle::attackCurve, "env2_attack_curve", { 0.0f, -300.0f }, 1.0f },
        { Handle::releaseCurve, "env2_release_curve", { 0.0f, 300.0f }, 1.0f },
        { Handle::decay, "env2_decay", { 23.0f, 0.0f }, NAN },        { Handle::sustain, "env2_sustain", { 0.0f, -17.0f }, NAN },
        { Handle::decayCurve, "env2_decay_curve", { 0.0f, 6.0f }, NAN },
    };

    auto graph = makeGraph();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Each case starts from the same shape, since the one before may have left its parameter
        // at a limit and shifted other points.
        setShape (0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.5f, -0.5f, 0.25f);
        const auto start = graph->getEditorPoints()[(size_t) c.handle];
        // Stops here if a neighbour is nearer to the press, because the drag would then move
        // another parameter than the one checked.
        ASSERT_EQ (graph->findHandle (start + juce::Point<float> (1.0f, 1.0f)), c.handle);
        // The press lands 1 px beside the handle: the drag is relative to it.
        const auto from = start + juce::Point<float> (1.0f, 1.0f);
        // Two steps tell an absolute drag from an accumulating one: for the move of 23 px, adding
        // 11.5 and then 23 would overshoot to 34.5.
        drag (*graph, from, { from + c.move * 0.5f, from + c.move });
        if (std::isnan (c.expected))
        {
            const auto now = graph->getEditorPoints()[(size_t) c.handle];
            EXPECT_NEAR (now.x, start.x + c.move.x, 0.05f);
            EXPECT_NEAR (now.y, start.y + c.move.y, 0.05f);
        }
        else
        {
            EXPECT_NEAR (parameter (c.id).getValue(), c.expected, tiny);
        }
    }
}

// The release point sits at the right edge, x = 389, in both rows of the shape table, so it cannot
// land under the mouse. Its drag counts as a share of the plot's width instead, added to the
// normalised value.
TEST_F (EnvelopeGraph, ReleaseFollowsTheWidthAndControlMovesAFifth)
{
    auto graph = makeGraph();
    const auto width = graph->getPlotArea().getWidth();
    struct Case
    {
        float start, move;
        bool fine;
        float expected;
    };
    // Start 0.2 plus half a width gives 0.7; with Ctrl the half counts as 0.1 and gives 0.3. Sums
    // outside the range are clamped: 0.2 + 1.0 ends at 1, and 0.6 - 1.0 at 0.
    const Case cases[] {
        { 0.0f, 1.0f, false, 1.0f },  { 0.2f, 0.5f, false, 0.7f }, { 0.2f, 1.0f, false, 1.0f },
        { 0.6f, -1.0f, false, 0.0f }, { 0.2f, 0.5f, true, 0.3f },  { 0.5f, -0.25f, true, 0.45f },
    };
    for (const auto& c : cases)
    {
        parameter ("env2_release").setValueNotifyingHost (c.start);
        const auto from = graph->getEditorPoints()[Handle::release];
        // On macOS JUCE counts a Ctrl-click as a popup-menu click, so a control that asked
        // isPopupMenu() would open the learn menu here instead of starting a fine drag.
        const auto mods = c.fine ? juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier
                                 : juce::ModifierKeys::leftButtonModifier;
        drag (*graph, from, { from + juce::Point<float> (c.move * width, 0.0f) }, mods);
        EXPECT_NEAR (parameter ("env2_release").getValue(), c.expected, 1.0e-5f) << c.start << " + " << c.move << " W";
        EXPECT_EQ (host.midiMenusShown, 0) << "Ctrl is never a menu click";
    }

    // A stage handle under Ctrl lands a fifth of the way.
    setShape (0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.0f, 0.0f, 0.0f);
    const auto decay = graph->getEditorPoints()[Handle::decay];
    drag (*graph, decay, { decay + juce::Point<float> (50.0f, 0.0f) },
          juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (graph->getEditorPoints()[Handle::decay].x, decay.x + 10.0f, 0.05f);
}

TEST_F (EnvelopeGraph, OneGesturePerDragAndResetAndRightClickLearns)
{
    setShape (0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.0f, 0.0f, 0.0f);
    auto graph = makeGraph();
    GestureSpy spy;
    parameter ("env2_decay").addListener (&spy);

    const auto decay = graph->getEditorPoints()[Handle::decay];
    // Three distinct steps bring three value changes; press and release write no value of their
    // own, they just open and close the gesture.
    drag (*graph, decay, { decay + juce::Point<float> (5.0f, 0.0f), decay + juce::Point<float> (12.0f, 0.0f),
                           decay + juce::Point<float> (20.0f, 0.0f) });
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ (spy.gestures, (std::vector<bool> { true, false }));
    EXPECT_EQ (spy.changes, 3);
    EXPECT_FALSE (graph->isDragging());
    EXPECT_EQ (graph->getActiveHandle(), Handle::none);

    // Double-click: the default in a gesture of its own.
    spy.gestures.clear();
    const auto moved = graph->getEditorPoints()[Handle::decay];
    // JUCE delivers mouseDoubleClick after the second press's mouseUp. That press opens and closes
    // a gesture without moving, which is the first pair below; the reset adds the second.
    graph->mouseDown (event (*graph, moved, moved, juce::ModifierKeys::leftButtonModifier, 2));
    graph->mouseUp (event (*graph, moved, moved, {}, 2));
    graph->mouseDoubleClick (event (*graph, moved, moved, {}, 2));
    EXPECT_EQ (spy.gestures, (std::vector<bool> { true, false, true, false }));
    EXPECT_FLOAT_EQ (parameter ("env2_decay").getValue(), parameter ("env2_decay").getDefaultValue());

    // The right button opens the parameter's learn menu and writes nothing.
    spy.gestures.clear();
    spy.changes = 0;
    const auto handle = graph->getEditorPoints()[Handle::decay];
    // The 30 px move would change the decay if this were taken for a left-button drag.
    drag (*graph, handle, { handle + juce::Point<float> (30.0f, 0.0f) }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (host.midiMenusShown, 1);
    EXPECT_TRUE (spy.gestures.empty());
    EXPECT_EQ (spy.changes, 0);

    // A window closed mid-drag still ends its gesture.
    graph->mouseDown (event (*graph, handle, handle, juce::ModifierKeys::leftButtonModifier));
    graph.reset();
    EXPECT_EQ (spy.gestures, (std::vector<bool> { true, false }));
    // The spy is a local that dies before the processor, so it must be taken off the listener list
    // first.
    parameter ("env2_decay").removeListener (&spy);
}

TEST_F (EnvelopeGraph, EqualDistancesPickTheLowerHandle)
{
    // With no width every stage handle at the top shares one point.
    auto graph = makeGraph();
    // The 5 px margin on either side leaves a graph 10 px wide with no plot width.
    graph->setBounds (0, 0, 10, 120);
    const auto points = graph->getEditorPoints();
    ASSERT_EQ (points[Handle::attack], points[Handle::hold]);
    EXPECT_EQ (graph->findHandle (points[Handle::attack] + juce::Point<float> (3.0f, -2.0f)), Handle::attack);

    graph->setBounds (0, 0, 394, 114);
    const auto release = graph->getEditorPoints()[Handle::release];
    // A press 14.9 px to the side still hits, one 40 px above hits nothing, so the reach ends
    // somewhere between.
    EXPECT_EQ (graph->findHandle (release + juce::Point<float> (-14.9f, 0.0f)), Handle::release);
    EXPECT_EQ (graph->findHandle (release + juce::Point<float> (0.0f, -40.0f)), Handle::none);
}

TEST_F (EnvelopeGraph, PlaybackDotSitsOnTheDrawnShape)
{
    setShape (0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.5f, -0.5f, 0.25f);
    auto graph = makeGraph();
    const auto e = graph->getEditorPoints();
    // envelopePosition takes the six shape points without the curve handles P6 to P8; the
    // curvature comes in through `curves`, in the order attack, decay, release.
    const std::array<juce::Point<float>, 6> p { e[0], e[1], e[2], e[3], e[4], e[5] };
    const std::array<float, 3> curves { 0.5f, -0.5f, 0.25f };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        int stage;
        float progress;
        juce::Point<float> expected;
    };
    // Stage 0 and the negative stage rest at P0, stages 1, 2 and 3 run along their segments, and
    // stage 4 stays at P4 whatever the progress. A progress that is not a number counts as 0, and
    // 7.0 as 1. Stage 9 gets the attack's x, here 0.4 of the way from P0 to P1.
    const Case cases[] {
        { 0, 0.7f, p[0] },     { 1, 0.0f, p[0] },   { 1, 1.0f, p[1] },      { 2, 0.5f, (p[1] + p[2]) * 0.5f },
        { 3, 0.0f, p[2] },     { 3, 1.0f, p[3] },   { 4, 0.0f, p[4] },      { 4, 0.63f, p[4] },
        { 5, 1.0f, p[5] },     { 6, 0.0f, p[4] },   { 9, 0.4f, { p[0].x + 0.4f * (p[1].x - p[0].x), 0.0f } },
        { -3, nan, p[0] },     { 1, nan, p[0] },    { 2, 7.0f, p[2] },
    };
    for (const auto& c : cases)
    {
        const auto at = marlume::ui::envelopePosition ({ c.stage, c.progress }, p, curves);
        EXPECT_NEAR (at.x, c.expected.x, 0.01f) << "stage " << c.stage << " progress " << c.progress;
        // The row for stage 9 fixes x alone; its height is checked below against stage 1.
        if (c.stage != 9)
        {
            EXPECT_NEAR (at.y, c.expected.y, 0.01f) << "stage " << c.stage << " progress " << c.progress;
        }
    }

    // An unknown stage runs on the attack: its y follows the attack curve.
    const auto unknown = marlume::ui::envelopePosition ({ 9, 0.5f }, p, curves);
    EXPECT_EQ (unknown, marlume::ui::envelopePosition ({ 1, 0.5f }, p, curves));
    EXPECT_LT (unknown.y, (p[0].y + p[1].y) * 0.5f) << "a positive attack curve bows up";

    // On the polyline: at t = 36/72 of the decay the dot is on the drawn shape.
    const auto d = 1.0f - std::pow (0.5f, std::pow (2.0f, 2.0f * -0.5f + 1.0f));
    const auto mid = marlume::ui::envelopePosition ({ 3, 0.5f }, p, curves);
    EXPECT_NEAR (mid.y, p[2].y + d * (p[3].y - p[2].y), 0.01f);
}

TEST_F (EnvelopeGraph, LoopSpanIsTheLoopsStagesAndPresetLoopsAreSanitised)
{
    setShape (0.25f, 0.1f, 1.5f, 0.5f, 0.8f, 0.0f, 0.0f, 0.0f);
    auto graph = makeGraph();
    const auto p = graph->getEditorPoints();

    struct Case
    {
        EnvelopeLoopSettings loop;
        float from, to; // empty when both are 0
    };
    // The loop's fields are enabled, start, end, direction and repeats. A span runs from P[start]
    // to P[end + 1], so stage 1 alone is P1 to P2. For 7 and -4 the start is clamped to 2, and the
    // end to 0 and then raised to the start, giving P2 to P3.
    const Case cases[] {
        { { false, 0, 2, 0, 0 }, 0.0f, 0.0f }, { { true, 0, 2, 0, 0 }, p[0].x, p[3].x }, { { true, 1, 1, 1, 4 }, p[1].x, p[2].x },
        { { true, 2, 2, 0, 0 }, p[2].x, p[3].x }, { { true, 7, -4, 5, 900 }, p[2].x, p[3].x }, { { true, -1, 9, 0, 0 }, p[0].x, p[3].x },
    };
    for (const auto& c : cases)
    {
        loop = c.loop;
        graph->refreshForUiFrame();
        const auto span = graph->getLoopSpan (p);
        EXPECT_FLOAT_EQ (span.getStart(), c.from) << c.loop.start << ".." << c.loop.end;
        EXPECT_FLOAT_EQ (span.getEnd(), c.to) << c.loop.start << ".." << c.loop.end;
        EXPECT_EQ (graph->getShownLoop(), c.loop.sanitised());
    }

    // The bracket is drawn in the page's coordinates, above the graph.
    juce::Component page;
    page.setBounds (0, 0, 430, 330);
    // The page does not own its child. Declared later, it is destroyed first and lets go of the
    // graph, which the unique_ptr then deletes.
    page.addAndMakeVisible (*graph);
    graph->setBounds (15, 202, 394, 114);
    loop = { true, 0, 2, 0, 0 };
    graph->refreshForUiFrame();
    juce::Image image (juce::Image::ARGB, 430, 330, true);
    {
        juce::Graphics g (image);
        graph->paintLoopBracket (g);
    }
    const auto points = graph->getEditorPoints();
    // Points are in the graph's coordinates, so 15 and 202 are added to reach the page's. The
    // bracket's line is looked for 4 px above the graph's top edge.
    const auto y = 202 - 4;
    EXPECT_GT (image.getPixelAt (15 + juce::roundToInt ((points[0].x + points[3].x) * 0.5f), y).getAlpha(), 50);
    EXPECT_EQ (image.getPixelAt (15 + juce::roundToInt (points[3].x) + 3, y).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (15 + juce::roundToInt (points[3].x), y + 3).getAlpha(), 0) << "the end tick";
}

TEST_F (EnvelopeGraph, UnchangedFramesRepaintNothing)
{
    auto graph = makeGraph();
    EXPECT_TRUE (graph->refreshForUiFrame()) << "the first frame always draws";
    EXPECT_FALSE (graph->refreshForUiFrame());

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    // Each step runs on the state left by the one before. In stage 4 the dot does not move, so its
    // progress must not count. NaN is the hard case: it compares unequal to itself, so a plain
    // comparison would repaint on each frame. The last loop differs from its predecessor just by a
    // start of -2, which sanitises to 0.
    const Step steps[] {
        { "a parameter", [this] { setRaw ("env2_decay", 2.5f); }, true },
        { "another envelope's parameter", [this] { setRaw ("env3_decay", 2.5f); }, false },
        { "a note starts", [this] { playback = { 1, 0.2f }; }, true },
        { "the attack moves", [this] { playback = { 1, 0.4f }; }, true },
        { "sustain", [this] { playback = { 4, 0.1f }; }, true },
        { "sustain's progress", [this] { playback = { 4, 0.8f }; }, false },
        { "a progress that is not a number in sustain", [this] { playback.progress = std::numeric_limits<float>::quiet_NaN(); }, false },
        { "the loop", [this] { loop = { true, 0, 1, 0, 0 }; }, true },
        { "a loop written differently but played the same", [this] { loop = { true, -2, 1, 0, 0 }; }, false },
    };
    for (const auto& step : steps)
    {
        step.change();
        EXPECT_EQ (graph->refreshForUiFrame(), step.repaints) << step.what;
        EXPECT_FALSE (graph->refreshForUiFrame()) << step.what << ", then nothing";
    }
    EXPECT_TRUE (std::all_of (feedCalls.begin(), feedCalls.end(), [] (int e) { return e == 1; })) << "ENV 2 reads its own loop";
}

TEST_F (EnvelopeGraph, MissingParametersReadTheDefaultsAndWriteNothing)
{
    EnvelopeAnalyzerControl::ParameterIds ids;
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = "env7_missing_" + juce::String ((int) k);
    auto graph = makeGraph (ids);
    // Ids that match no envelope give index 0, not a number taken from the "env7" they begin with.
    EXPECT_EQ (graph->getEnvelopeIndex(), 0);
    const float defaults[] { 0.01f, 0.0f, 0.2f, 0.8f, 0.2f, 0.0f, 0.0f, 0.0f };
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ (graph->readValue (k), defaults[k]);

    GestureSpy spy;
    // Listening to all of the processor's parameters also catches a write that lands on a wrong
    // one.
    for (auto* p : processor->getParameters())
        p->addListener (&spy);
    for (int handle = Handle::attack; handle <= Handle::releaseCurve; ++handle)
    {
        const auto at = graph->getEditorPoints()[(size_t) handle];
        // Where points lie close together, another handle may be the one found here; a handle that
        // cannot be picked at its own point is passed over.
        if (graph->findHandle (at) != handle)
            continue;
        drag (*graph, at, { at + juce::Point<float> (20.0f, -20.0f) });
        drag (*graph, at, { at }, juce::ModifierKeys::rightButtonModifier);
        graph->mouseDoubleClick (event (*graph, at, at, {}, 2));
    }
    for (auto* p : processor->getParameters())
        p->removeListener (&spy);
    EXPECT_TRUE (spy.gestures.empty());
    EXPECT_EQ (spy.changes, 0);
    EXPECT_EQ (host.midiMenusShown, 0);

    // Painting works with the defaults and with a degenerate size.
    juce::Image image (juce::Image::ARGB, 394, 114, true);
    juce::Graphics g (image);
    graph->paintEntireComponent (g, false);
    graph->setBounds (0, 0, 0, 0);
    graph->paintEntireComponent (g, false);
}

TEST_F (EnvelopeGraph, NonFiniteAndOutOfRangeShapesAreSanitised)
{
    // Parameter values are clamped by their ranges; a graph fed by a raw
    // value outside them (a preset read before its ranges) still draws inside the plot.
    auto graph = makeGraph();
    // Storing into the raw atomic bypasses the range that setValueNotifyingHost would apply.
    // Values that are not finite read as the default, so infinity gives 0.8; finite ones are
    // clamped, so -9 gives -1.
    state().getRawParameterValue ("env2_sustain")->store (std::numeric_limits<float>::infinity());
    state().getRawParameterValue ("env2_attack_curve")->store (-9.0f);
    state().getRawParameterValue ("env2_decay")->store (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (graph->readValue (3), 0.8f) << "not finite: the default";
    EXPECT_FLOAT_EQ (graph->readValue (5), -1.0f);
    EXPECT_FLOAT_EQ (graph->readValue (2), 0.2f);
    const auto area = graph->getPlotArea();
    for (const auto& point : graph->getEditorPoints())
    {
        EXPECT_TRUE (std::isfinite (point.x) && std::isfinite (point.y));
        // JUCE's contains() leaves out the right and bottom edges, and the release point lies on
        // the right one, so the area is widened a little.
        EXPECT_TRUE (area.expanded (0.01f).contains (point));
    }
}

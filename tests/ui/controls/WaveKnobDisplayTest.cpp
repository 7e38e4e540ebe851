/*
 * Tests what a knob shows in place of its plain dial: a custom LFO curve, a wavetable position, a
 * user table, or the phase modulation picture. Parameter changes reach the wave display through
 * parameterChanged, on whatever thread makes them, and appear in the slider's properties after the
 * message queue has run or after a refresh call. The refresh methods imitate the editor's frame
 * and return whether something changed. Tests therefore alternate between changing a parameter or
 * host field, dispatching or refreshing, and reading the properties back.
 */
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/WaveKnobPicture.h"
#include "ui/synth/OscillatorWaveKnobDisplay.h"
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"
#include "ui/wavetable/UserWaveDisplayFrame.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/authoring/Document.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// Declared by hand so that the tests can run the message queue without a message loop. It must
// keep the name and signature of JUCE's own definition, or the link fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::KnobControl;
using marlume::modulation::CustomLfoShape;
using marlume::modulation::TargetID;

// Finds the modulation target whose table entry has this parameter id. An id that is not in the
// table gives target 0, so a knob can be built for it too.
TargetID targetOf (const juce::String& parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < marlume::modulation::numTargets; ++i)
        if (parameterId == targets[i].parameterId)
            return TargetID (i);
    return TargetID (0);
}

// Runs the queue until it is empty, including messages posted while it runs. Passing true makes
// the call return at once when nothing is waiting, where false could block the test.
void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Fills a shape from the points as given, without sorting or checking them, so malformed shapes
// can be built as well. The list must not be longer than the shape's fixed point array. Enabled is
// true unless stated, so a refused shape is refused for its points.
CustomLfoShape shapeOf (std::initializer_list<marlume::modulation::CustomLfoPoint> points, bool enabled = true)
{
    CustomLfoShape shape;
    shape.enabled = enabled;
    shape.linked = false;
    shape.pointCount = (int) points.size();
    shape.points = {};
    int k = 0;
    for (const auto& p : points)
        shape.points[(size_t) k++] = p;
    return shape;
}

// Makes a table of two equal frames, each holding a sine with the given number of cycles at half
// amplitude. For harmonic 1, sample 64 of 256 is a quarter cycle and has the value 0.5. The result
// is null if the frames are refused, so callers check it before use.
std::shared_ptr<const marlume::wavetable::UserWavetable> userTable (float harmonic)
{
    constexpr int frameSize = 256;
    std::vector<float> samples (frameSize * 2);
    // The modulo restarts the phase at each frame, which makes sample 256 equal to sample 0.
    for (int n = 0; n < (int) samples.size(); ++n)
        samples[(size_t) n] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * harmonic * (n % frameSize) / frameSize);
    marlume::wavetable::authoring::Document document;
    std::shared_ptr<const marlume::wavetable::UserWavetable> table;
    if (marlume::wavetable::authoring::Document::fromFrames ("Test", frameSize, samples,
                                                           marlume::wavetable::authoring::SourceKind::newTable, {}, document)
            .wasOk())
        marlume::wavetable::UserWavetable::compile (document, table);
    return table;
}

class WaveKnobDisplayTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    // The oscillator wave knobs get their oscillator side as the editor gives it.
    std::unique_ptr<KnobControl> makeKnob (const juce::String& id, bool modulatable = true, bool withWaveDisplay = true)
    {
        auto knob = std::make_unique<KnobControl> (processor->getParameterState(), id, "Wave", host, modulatable, targetOf (id));
        // Only wave position knobs get this display; the LFO waveform knobs skip it even with the
        // default arguments.
        if (withWaveDisplay && id.endsWith ("_wave_position"))
            knob->setWaveDisplay (std::make_unique<marlume::ui::OscillatorWaveKnobDisplay> (*knob));
        knob->setSize (90, 120);
        // Refreshing does nothing on a hidden knob, so visibility has to be set here.
        knob->setVisible (true);
        return knob;
    }

    // Takes the value in the parameter's own units and converts it, since the host call expects 0
    // to 1. An unknown id is ignored without a message.
    void setRaw (const char* id, float plain)
    {
        if (auto* parameter = processor->getParameterState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    static marlume::ui::OscillatorWaveKnobDisplay& sourcesOf (KnobControl& knob)
    {
        // For knobs made with a wave display only, because the pointer is dereferenced unchecked.
        // A display of another type makes the reference cast throw.
        return dynamic_cast<marlume::ui::OscillatorWaveKnobDisplay&> (*knob.getWaveDisplay());
    }

    // Reads the curve that the knob leaves in the slider's properties for drawing. It is empty
    // when the property is missing or is not an array.
    static std::vector<float> curveOf (KnobControl& knob)
    {
        std::vector<float> curve;
        if (const auto* array = knob.getSlider().getProperties()["customLfoCurve"].getArray())
            for (const auto& v : *array)
                curve.push_back ((float) v);
        return curve;
    }
};
} // namespace

TEST_F (WaveKnobDisplayTest, AnEnabledCustomShapeReplacesTheSliderHandlesAndDrops)
{
    auto knob = makeKnob ("lfo2_waveform");
    KnobControl::ModulationBadge badge;
    badge.row = 0;
    badge.source = 8;
    badge.amount = 0.5f;
    knob->setModulationBadges ({ badge });
    const juce::DragAndDropTarget::SourceDetails drag { marlume::ui::ModulationSourceDrag::makeDescription (5), knob.get(), {} };
    // Both must hold beforehand, or the checks after the switch would prove nothing.
    ASSERT_TRUE (knob->getBadgeHandle (0).isVisible());
    ASSERT_TRUE (knob->isInterestedInDragSource (drag));

    // From -1 to 1 with the curve 0.5 (exponent 4), back down linearly.
    host.customShapes[1] = shapeOf ({ { 0.0f, -1.0f, 0.5f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } });
    // LFO indexes start at 0, so 1 belongs to lfo2. The knob fetches the shape from the host
    // during this call.
    knob->refreshCustomLfoShape (1);
    EXPECT_TRUE (knob->isCustomLfoShapeShown());
    EXPECT_FALSE (knob->getSlider().isVisible());
    EXPECT_FALSE (knob->getSlider().isEnabled());
    EXPECT_EQ (knob->getSlider().getTooltip(), "Custom LFO active; use EDIT to change the curve");
    EXPECT_FALSE (knob->getBadgeHandle (0).isVisible());
    EXPECT_FALSE (knob->isInterestedInDragSource (drag));
    // Called although interest was just denied: the drop itself must refuse too, and no assignment
    // may reach the host.
    knob->itemDropped (drag);
    EXPECT_TRUE (host.assigned.empty());

    // Point i stands for the phase i / 128. Point 32 is phase 0.25, half way along the rising
    // segment, so the value is -1 + 2 * 0.0625 = -0.875. Point 96 is half way down the linear
    // segment from 1 to -1, which gives 0.
    const auto curve = curveOf (*knob);
    ASSERT_EQ (curve.size(), (size_t) KnobControl::customCurvePoints);
    EXPECT_FLOAT_EQ (curve[0], -1.0f);
    EXPECT_NEAR (curve[32], -1.0f + 2.0f * 0.0625f, 1.0e-5f); // t = 1/4: f = 0.5^4
    EXPECT_FLOAT_EQ (curve[64], 1.0f);
    EXPECT_NEAR (curve[96], 0.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (curve[128], -1.0f);
    // Every 8th sample of the table the engine plays.
    std::array<float, marlume::modulation::CustomLfoTable::numSamples> table {};
    host.customShapes[1].render (table);
    // Compared exactly, because the knob has to show samples of the same table and not a curve of
    // its own. The last point, 128, reads table index 1024. Storing a float in a var as a double
    // and reading it back loses nothing.
    for (int i = 0; i < KnobControl::customCurvePoints; ++i)
        ASSERT_EQ (curve[(size_t) i], table[(size_t) i * 8]) << i;

    // Only the flag changes and the points stay. The badge set at the start must come back without
    // being set again.
    host.customShapes[1].enabled = false;
    knob->refreshCustomLfoShape (1);
    EXPECT_TRUE (knob->getSlider().isVisible());
    EXPECT_TRUE (knob->getSlider().isEnabled());
    EXPECT_TRUE (knob->getSlider().getTooltip().isEmpty());
    EXPECT_FALSE (knob->getSlider().getProperties().contains ("customLfoCurve"));
    EXPECT_TRUE (knob->getBadgeHandle (0).isVisible());
    EXPECT_TRUE (knob->isInterestedInDragSource (drag));
}

TEST_F (WaveKnobDisplayTest, MalformedShapesReadAsTheDefault)
{
    const auto nan = std::nanf ("");
    // Each shape is enabled and breaks one kind of rule: too few points, a last point short of 1,
    // values that are not finite, or positions that go backwards from 0.6 to 0.3.
    const CustomLfoShape malformed[] = {
        shapeOf ({ { 0.0f, 0.7f, 0.0f } }),                                   // one point
        shapeOf ({ { 0.0f, 0.0f, 0.0f }, { 0.5f, 1.0f, 0.0f } }),              // does not end at 1
        shapeOf ({ { 0.0f, 0.0f, 0.0f }, { nan, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }),
        shapeOf ({ { 0.0f, nan, 0.0f }, { 1.0f, 0.0f, nan } }),
        shapeOf ({ { 0.0f, 0.0f, 0.0f }, { 0.6f, 1.0f, 0.0f }, { 0.3f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }),
    };
    for (const auto& shape : malformed)
    {
        auto knob = makeKnob ("lfo1_waveform", false);
        host.customShapes[0] = shape;
        knob->refreshCustomLfoShape (0);
        EXPECT_FALSE (knob->isCustomLfoShapeShown());
        EXPECT_TRUE (knob->getSlider().isVisible());
        EXPECT_FALSE (knob->getSlider().getProperties().contains ("customLfoCurve"));
        // The cached shape must have been replaced by the default, so no later reader meets the
        // malformed points.
        EXPECT_TRUE (knob->getCachedCustomLfoShape().hasSameShapeAs (CustomLfoShape()));
    }

    // The processor reads a stored shape of one point as the default too.
    auto knob = makeKnob ("lfo1_waveform", false);
    auto lfos = juce::ValueTree ("custom_lfos");
    lfos.setProperty ("version", 1, nullptr);
    // Starts from a valid state with two points and removes one, so the rest of the stored form
    // stays as the program writes it. Enabled is set to true again so that a false result can only
    // come from reading the shape as the default.
    auto stored = shapeOf ({ { 0.0f, 0.3f, 0.0f }, { 1.0f, 0.3f, 0.0f } }).toState (0);
    stored.removeChild (1, nullptr);
    stored.setProperty ("enabled", true, nullptr);
    lfos.appendChild (stored, nullptr);
    processor->getParameterState().state.appendChild (lfos, nullptr);
    EXPECT_FALSE (processor->getCustomLfoShape (0).enabled);
}

TEST_F (WaveKnobDisplayTest, WaveSourcesFollowTheParametersFromAnyThread)
{
    auto knob = makeKnob ("osc2_wave_position");
    auto& properties = knob->getSlider().getProperties();
    EXPECT_EQ ((int) properties["sampleSourceIndex"], 0);

    // The selection can be read at once, but the slider property changes only when the queue has
    // run. Drops can therefore react before the picture does.
    setRaw ("osc2_sample_source", 3.0f);
    EXPECT_TRUE (knob->isSampleSelected()) << "at once, before the display catches up";
    setRaw ("osc2_wavetable", 7.0f);
    dispatchPendingMessages();
    EXPECT_EQ ((int) properties["sampleSourceIndex"], 3);
    EXPECT_EQ ((int) properties["wavetableIndex"], 7);

    // Raw values out of range are clamped; another oscillator's are ignored.
    const struct { const char* id; float value; int table, discrete, sample; } cases[] = {
        { "osc2_wavetable", 99.0f, 24, 0, 3 },  { "osc2_discrete_source", -3.0f, 24, 0, 3 },
        { "osc2_discrete_source", 4.6f, 24, 5, 3 }, { "osc2_sample_source", std::nanf (""), 24, 5, 0 },
        { "osc1_wavetable", 2.0f, 24, 5, 0 },   { "osc2_sample_source", 1.0e9f, 24, 5, 6 },
    };
    for (const auto& c : cases)
    {
        // Called directly because going through the parameter would limit the value before the
        // display saw it.
        sourcesOf (*knob).parameterChanged (c.id, c.value);
        dispatchPendingMessages();
        EXPECT_EQ ((int) properties["wavetableIndex"], c.table) << c.id << " " << c.value;
        EXPECT_EQ ((int) properties["discreteSourceIndex"], c.discrete) << c.id << " " << c.value;
        EXPECT_EQ ((int) properties["sampleSourceIndex"], c.sample) << c.id << " " << c.value;
    }

    // Automation from another thread while the message thread draws from the
    // values: only atomics are shared.
    std::atomic<bool> done { false };
    // Even steps write the wavetable and odd steps the sample source, with values from 0 to 8.
    // Sample values of 7 and 8 exceed the limit, so clamping is tested during the race as well.
    std::thread automation ([&] {
        for (int i = 0; i < 20000; ++i)
            sourcesOf (*knob).parameterChanged (i % 2 == 0 ? "osc2_wavetable" : "osc2_sample_source", (float) (i % 9));
        done = true;
    });
    while (! done)
    {
        knob->refreshWaveDisplayPosition (0.5f, false, false); // the editor's frame
        EXPECT_LE (knob->getWavetableIndex(), 24);
        EXPECT_LE (knob->getSampleSourceIndex(), 6);
    }
    // The thread must be joined before the knob is destroyed, since it calls into the knob's
    // display.
    automation.join();
    // This refresh copies the final values into the properties without a queue run. The last step,
    // 19999, is odd and so wrote the sample source: 19999 = 9 * 2222 + 1, which makes it 1.
    knob->refreshWaveDisplayPosition (0.5f, false, false);
    EXPECT_EQ ((int) properties["sampleSourceIndex"], 19999 % 9);

    // Gone with pending updates and listeners: nothing is called afterwards.
    sourcesOf (*knob).parameterChanged ("osc2_wavetable", 3.0f);
    // An update is still waiting in the queue here. The properties reference belongs to the knob's
    // slider and must not be used after this line.
    knob.reset();
    setRaw ("osc2_wavetable", 4.0f);
    dispatchPendingMessages();
}

TEST_F (WaveKnobDisplayTest, LivePositionsUserTablesAndSamples)
{
    auto knob = makeKnob ("osc1_wave_position");
    auto& properties = knob->getSlider().getProperties();
    auto* frame = marlume::ui::UserWaveDisplayFrame::findIn (properties);
    ASSERT_NE (frame, nullptr);
    // The resting value of the knob, which the idle preview further down starts from.
    knob->getSlider().setValue (0.25, juce::sendNotificationSync);

    // The engine's position while a voice sounds; the knob's own value at rest.
    EXPECT_TRUE (knob->refreshWaveDisplayPosition (0.8f, true, true));
    EXPECT_FLOAT_EQ ((float) (double) properties[marlume::ui::oscillatorWaveDisplayPositionProperty], 0.8f);
    EXPECT_FALSE (knob->refreshWaveDisplayPosition (0.8f, true, true)) << "nothing changed";
    // Without a voice the property is removed and not set to the knob's value; its absence tells
    // the drawing to use the slider.
    knob->refreshWaveDisplayPosition (0.8f, false, true);
    EXPECT_FALSE (properties.contains (marlume::ui::oscillatorWaveDisplayPositionProperty));
    for (const auto bad : { std::nanf (""), std::numeric_limits<float>::infinity() })
    {
        knob->refreshWaveDisplayPosition (bad, true, true);
        EXPECT_FALSE (properties.contains (marlume::ui::oscillatorWaveDisplayPositionProperty));
    }
    // A finite position outside 0 to 1 is clamped, whereas NaN and infinity above count as no
    // position.
    knob->refreshWaveDisplayPosition (7.0f, true, true);
    EXPECT_DOUBLE_EQ ((double) properties[marlume::ui::oscillatorWaveDisplayPositionProperty], 1.0);

    // A Poly LFO route moves the picture through the idle preview when no voice sounds.
    setRaw ("lfo1_mode", 1.0f);
    knob->setPolyLfoValueSource ([] (int lfo) { return lfo == 0 ? 1.0f : 0.0f; });
    KnobControl::ModulationBadge badge;
    badge.row = 0;
    // Source 4 belongs to LFO index 0, the one for which the function above returns 1.
    badge.source = 4;
    badge.amount = 0.5f;
    badge.scaledAmount = 0.5f;
    knob->setModulationBadges ({ badge });
    knob->refreshWaveDisplayPosition (0.1f, false, true);
    // The knob rests at 0.25 and the route adds 0.5 * 1.0, which gives 0.75. The 0.1 passed in is
    // ignored because no voice sounds.
    EXPECT_NEAR ((double) properties[marlume::ui::oscillatorWaveDisplayPositionProperty], 0.75, 1.0e-6);
    knob->refreshWaveDisplayPosition (0.1f, false, false);
    EXPECT_FALSE (properties.contains (marlume::ui::oscillatorWaveDisplayPositionProperty)) << "preview off";

    // User tables: a new one, a swapped one and none are each taken up.
    const auto first = userTable (1.0f), second = userTable (3.0f);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // The empty pointer comes last to show that taking a table away counts as a change, just like
    // adding or swapping one.
    for (const auto& table : { first, second, std::shared_ptr<const marlume::wavetable::UserWavetable>() })
    {
        host.userTables[0] = table;
        EXPECT_TRUE (knob->refreshWaveDisplayPosition (0.5f, true, true));
        EXPECT_EQ (frame->getTable(), table);
        for (const auto p : frame->getPoints())
            ASSERT_TRUE (std::isfinite (p));
    }
    EXPECT_FALSE (knob->refreshWaveDisplayPosition (0.5f, true, true));

    // A sample: only the table comparison runs.
    sourcesOf (*knob).parameterChanged ("osc1_sample_source", 2.0f);
    dispatchPendingMessages();
    // Removed by hand, so that its absence below shows that the refresh did not write it.
    properties.remove (marlume::ui::oscillatorWaveDisplayPositionProperty);
    host.userTables[0] = first;
    EXPECT_TRUE (knob->refreshWaveDisplayPosition (0.3f, true, true));
    EXPECT_EQ (frame->getTable(), first);
    EXPECT_FALSE (properties.contains (marlume::ui::oscillatorWaveDisplayPositionProperty));
    // The position moved from 0.3 to 0.6 but the table stayed the same, so with a sample selected
    // nothing counts as changed.
    EXPECT_FALSE (knob->refreshWaveDisplayPosition (0.6f, true, true));

    // Hidden knobs do no display work.
    knob->setVisible (false);
    host.userTables[0] = second;
    // The host now offers another table, yet a hidden knob does not take it up.
    EXPECT_FALSE (knob->refreshWaveDisplayPosition (0.6f, true, true));
}

TEST_F (WaveKnobDisplayTest, PhaseModulationPictureFollowsBothKnobs)
{
    // The picture belongs to oscillator 1 but depends on both knobs, so each refresh is given the
    // two of them in order.
    auto vco1 = makeKnob ("osc1_wave_position");
    auto vco2 = makeKnob ("osc2_wave_position");
    auto* frame = marlume::ui::PhaseModulationWaveDisplayFrame::get (vco1->getSlider());
    ASSERT_NE (frame, nullptr);
    EXPECT_EQ (marlume::ui::PhaseModulationWaveDisplayFrame::get (vco2->getSlider()), nullptr);
    EXPECT_FALSE (vco2->refreshPmWaveDisplay (*vco2, *vco1)) << "oscillator 2 has no such picture";

    setRaw ("osc1_pm_amount", 0.0f);
    // With an amount of 0 the frame stays inactive, and since it was inactive before, nothing
    // changed.
    EXPECT_FALSE (vco1->refreshPmWaveDisplay (*vco1, *vco2));
    EXPECT_FALSE (frame->isActive());

    setRaw ("osc1_pm_amount", 60.0f);
    setRaw ("osc2_coarse", 12.0f);
    // No queue run is needed before this call: the refresh has to pick up the new parameter values
    // by itself.
    EXPECT_TRUE (vco1->refreshPmWaveDisplay (*vco1, *vco2));
    EXPECT_TRUE (frame->isActive());
    EXPECT_FALSE (vco1->refreshPmWaveDisplay (*vco1, *vco2)) << "same inputs";
    for (const auto p : frame->getPoints())
        ASSERT_TRUE (std::isfinite (p));

    // A user table on oscillator 2 is read, a sample on either switches it off.
    host.userTables[1] = userTable (2.0f);
    EXPECT_TRUE (vco1->refreshPmWaveDisplay (*vco1, *vco2));
    sourcesOf (*vco2).parameterChanged ("osc2_sample_source", 1.0f);
    // True here reports the change from active to inactive, not that a new picture was made.
    EXPECT_TRUE (vco1->refreshPmWaveDisplay (*vco1, *vco2));
    EXPECT_FALSE (frame->isActive());
}

TEST_F (WaveKnobDisplayTest, AWaveKnobWithoutItsOscillatorSideIsAPlainKnob)
{
    // The last argument leaves out the wave display although the id would normally get one.
    auto knob = makeKnob ("osc1_wave_position", true, false);
    auto& properties = knob->getSlider().getProperties();
    EXPECT_EQ (marlume::ui::WaveKnobPicture::findIn (properties), nullptr);
    EXPECT_EQ (marlume::ui::PhaseModulationWaveDisplayFrame::get (knob->getSlider()), nullptr);

    // The parameter does change. The checks show that the knob takes no notice without its
    // display.
    setRaw ("osc1_sample_source", 3.0f);
    dispatchPendingMessages();
    EXPECT_FALSE (knob->isSampleSelected()) << "no sample view, drops and pills stay";
    EXPECT_FALSE (properties.contains ("sampleSourceIndex"));
    EXPECT_FALSE (knob->refreshWaveDisplayPosition (0.4f, true, true));
    EXPECT_FALSE (knob->refreshPmWaveDisplay (*knob, *knob));
    EXPECT_FALSE (properties.contains (marlume::ui::oscillatorWaveDisplayPositionProperty));

    knob->getWavetableNameButton().triggerClick();
    knob->selectWavetableCatalogEntry (3);
    // triggerClick works through a posted message, so the click is handled here. Checking the
    // browser requests earlier would prove nothing.
    dispatchPendingMessages();
    EXPECT_TRUE (host.browserRequests.empty());
    EXPECT_EQ (processor->getParameterState().getRawParameterValue ("osc1_sample_source")->load(), 3.0f) << "nothing written";
    EXPECT_TRUE (knob->getWavetableNameButton().getButtonText().isEmpty());
}

// The table name is an underlined word: a dark rule at rest that turns
// orange while the button is pressed.
TEST_F (WaveKnobDisplayTest, TheTableNameIsAnUnderlinedWordThatTurnsOrangeWhenPressed)
{
    KnobControl::WavetableNameButton button;
    button.setButtonText ("Basic Shapes");
    button.setSize (90, 16);
    // Draws the button in the given state and returns the pixel in the middle column of the 90
    // wide picture. Row 15 is the last of its 16 rows, where the underline lies.
    const auto underlineAt = [&] (juce::Button::ButtonState state, int row) {
        button.setState (state);
        return button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f).getPixelAt (45, row);
    };

    const auto resting = underlineAt (juce::Button::buttonNormal, 15);
    const auto pressed = underlineAt (juce::Button::buttonDown, 15);
    EXPECT_GT (resting.getAlpha(), 100);
    // Nearly equal red and blue mean a neutral tone, while orange has far more red than blue.
    // Comparing the two channels avoids fixing an exact colour, which antialiasing and alpha would
    // shift.
    EXPECT_LT (std::abs ((int) resting.getRed() - (int) resting.getBlue()), 12) << "a neutral dark rule at rest";
    EXPECT_GT ((int) pressed.getRed() - (int) pressed.getBlue(), 100) << "orange while pressed";
    EXPECT_GT (pressed.getAlpha(), 200);
}

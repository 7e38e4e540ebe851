// marlume_editor_snapshots: draws every view of the editor at the three window
// sizes (580 x 371, 1160 x 742, 2320 x 1484) into <view>@<scale>.png, lists
// the components whose drawing is still to come, and with --verify reads the
// pictures back and fails on a missing, wrong-sized or one-colour one; with
// --compare, fails on every picture that differs from the one of the same
// name in another folder (an earlier run of the tool).
//
//     marlume_editor_snapshots --output <folder> [--verify] [--compare <folder>]
//
// The main menu is the editor's real popup, which needs a display.

#include "dsp/synth/DspEngine.h"
#include "modulation/AssignmentState.h"
#include "presets/authoring/AuthoringRules.h"
#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/ConnectionViews.h"
#include "tools/editor-snapshots/ControlSheet.h"
#include "tools/editor-snapshots/FxCardSheet.h"
#include "tools/editor-snapshots/PopupGallery.h"
#include "tools/editor-snapshots/PresetLibraryViews.h"
#include "tools/editor-snapshots/SnapshotCheck.h"
#include "ui/PluginEditor.h"
#include "ui/synth/FilterAnalyzerControl.h"
#include "modulation/AssignmentState.h"
#include "ui/synth/ClassicArpStepEditor.h"
#include "ui/synth/NuvraArpParticleField.h"
#include "ui/synth/OscillatorWavePicture.h"
#include "ui/sections/ModMatrixControl.h"
#include "ui/sections/OutputMeterControl.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditor.h"
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"
#include "wavetable/authoring/Document.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/MarlumeVerticalFaderLookAndFeel.h"
#include "ui/shell/BackgroundComponent.h"

#include <cmath>
#include <iostream>
#include <map>
#include <set>

namespace
{
using Editor = MARLUMEAudioProcessorEditor;
namespace snapshots = marlume::snapshots;

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that
// setValueNotifyingHost expects, so 1200 for the filter cutoff is passed as 1200. An id the
// processor doesn't have changes nothing and reports nothing, so a mistyped id shows up in the
// picture and not as an error.
void setParameter (MARLUMEAudioProcessor& processor, const char* id, float plainValue)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Returns false when the file can't be opened or the encoder fails; main counts that as a failure
// and goes on with the next picture.
bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream opens an existing file at its end, so without this delete a second run into
    // the same folder would append the new PNG after the old one and readers would still find the
    // old picture first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

// Draws a fresh sheet straight into an image, without the editor window. The editor serves as the
// controls' host and the processor's state supplies their parameters. The route added first isn't
// taken away again here, so it's still in the patch when the function returns.
juce::Image drawControlSheet (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor,
                              const snapshots::WindowSize& size)
{
    // Macro 1 has a destination, so its handle is lit.
    editor.assignModulationFromDrag (8, marlume::modulation::TargetID (23));
    // The comparison picks the sheet: "controls-knobs" passes true, and every other name that
    // reaches this function passes false and gets the sheet of the remaining controls.
    snapshots::ControlSheet sheet (processor.getParameterState(), editor, view == "controls-knobs");
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    // One factor, taken from the widths, scales both axes: a picture twice the design width is
    // drawn at 2.0. The window sizes therefore have to keep the proportions of the design size, or
    // the bottom of the sheet would be cut off or left empty. The other sheets in this file scale
    // the same way.
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    sheet.paintEntireComponent (g, true);
    return image;
}

/** The performance strip's normal look on its own: across the page as the
    ARP and FX pages had it, and taller, with both wheels off their rest. */
juce::Image drawStripSheet (Editor& editor, MARLUMEAudioProcessor& processor, const snapshots::WindowSize& size)
{
    // The wheels are moved on the processor before the strips are built, since that is where the
    // strips get their values. The pitch wheel is a 14-bit value resting at 8192, so 12600 is a
    // little over half way up; the mod wheel rests at 0.
    processor.setGuiPitchWheelValue (12600);
    processor.setGuiModWheelValue (90);
    juce::Component sheet;
    sheet.setBounds (0, 0, Editor::designWidth, Editor::designHeight);
    marlume::ui::PerformanceStripControl wide (processor, editor), tall (processor, editor);
    wide.setBounds (0, 40, Editor::designWidth, 70);
    tall.setBounds (40, 160, 170, 110);
    for (auto* strip : { &wide, &tall })
    {
        // The sheet doesn't own the strips. They are locals declared after it, so they are
        // destroyed first and take themselves out of the sheet.
        sheet.addAndMakeVisible (strip);
        // No timer reaches these wheels while the sheet is drawn, so each is given one frame by
        // hand to take over the processor's values before painting.
        strip->getPitchWheel().refreshUiFrame (0.0);
        strip->getModWheel().refreshUiFrame (0.0);
    }

    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    // A plain juce::Component paints nothing of its own, so the page colour has to be laid down
    // before the strips are painted over it.
    g.fillAll (marlume::ui::backgroundColour);
    sheet.paintEntireComponent (g, true);
    // The processor is shared by all the views, so the wheels go back to rest once the picture is
    // painted. Without this, every later view that shows a wheel would show it moved.
    processor.setGuiPitchWheelValue (8192);
    processor.setGuiModWheelValue (0);
    return image;
}

juce::Image drawFlatBackground (const snapshots::WindowSize& size)
{
    // The background is built anew for every size from default arguments and sized to the design
    // area, so nothing of the editor's current state can reach this picture.
    marlume::ui::BackgroundComponent background ({}, {}, {});
    background.setBounds (0, 0, Editor::designWidth, Editor::designHeight);
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    background.paintEntireComponent (g, true);
    return image;
}

/** Every knob look on one sheet: each strip at 0, 0.5 and 1, the value
    readouts, the cassette hub, the vector fall-back, the level fader, the
    sample pictures and the LFO shapes with a custom curve. */
juce::Image drawKnobSheet (const snapshots::WindowSize& size)
{
    auto& look = marlume::ui::getMarlumeRotaryLookAndFeel();
    // Angles in radians, clockwise from the top, as drawRotarySlider takes them: about 215 and 505
    // degrees, a sweep of 290. Half way between them is one full turn, so a knob at 0.5 points
    // straight up. The custom LFO sheet passes the same two angles and has to change with these.
    constexpr float start = 3.752458f, end = 8.813913f;

    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    g.fillAll (juce::Colour (0xffc8c9c6));

    // Leaves its ink colour and font set in g. Later drawing on this sheet relies on that, so a
    // caption that restored the colour would also change the discs behind the readouts.
    const auto caption = [&g] (const juce::String& text, int x, int y, int w) {
        g.setColour (juce::Colour (0xff25282a));
        g.setFont (marlume::ui::MarlumeFonts::interRegular (10.0f));
        g.drawText (text, x, y, w, 12, juce::Justification::centred, true);
    };
    // Calls the look directly and never paints the slider as a component. The slider gets bounds
    // of the same size in case the look measures it, and the position comes from pos, not from the
    // slider's value, so callers have to keep the two in step where both matter. The saved state
    // undoes whatever colours, clips or transforms the look leaves behind.
    const auto knob = [&] (juce::Slider& slider, int x, int y, int side, float pos) {
        slider.setBounds (0, 0, side, side);
        juce::Graphics::ScopedSaveState saved (g);
        look.drawRotarySlider (g, x, y, side, side, pos, start, end, slider);
    };

    // The first of each pair is set as a property on the slider, which is how the look is told
    // which strip to draw; the second is the caption. A new entry takes the next cell of the grid
    // by itself, but the three rows end just above the readouts, so a nineteenth would run into
    // them.
    const std::pair<const char*, const char*> strips[] {
        { "synth24Filmstrip", "synth 24" },   { "synth36Filmstrip", "synth 36" },       { "synth42Filmstrip", "synth 42" },
        { "synth50Filmstrip", "synth 50" },   { "topSectionFilmstrip", "top section" }, { "topSectionOutputLevel", "output level" },
        { "topSectionWaveFilmstrip", "wave" }, { "nuvraArp40Filmstrip", "arp 40" },     { "nuvraArp60Filmstrip", "arp 60" },
        { "nuvraArp64Filmstrip", "arp 64" },  { "fxBrown40Filmstrip", "FX brown 40" },  { "fxBrown50Filmstrip", "FX brown 50" },
        { "fxBlack40Filmstrip", "FX black 40" }, { "fxBlack50Filmstrip", "FX black 50" }, { "fxWhite40Filmstrip", "FX white 40" },
        { "fxWhite50Filmstrip", "FX white 50" },
    };
    for (int i = 0; i < (int) std::size (strips); ++i)
    {
        // Six cells to a row. Entry 7, for example, is in column 1 of row 1, at x = 202 and y =
        // 94. The last row starts at 178 and its knobs end at 248, which leaves room for the
        // readouts at 266.
        const auto x = 12 + (i % 6) * 190, y = 10 + (i / 6) * 84;
        caption (strips[i].second, x, y, 180);
        for (int k = 0; k < 3; ++k)
        {
            juce::Slider slider;
            slider.setName ("osc1_wave_position");
            // The property's var is what keeps the picture alive: it holds the new object by
            // reference count and releases it when the slider goes out of scope, so nothing here
            // deletes it. Every slider gets its own picture, whether or not its strip uses one.
            slider.getProperties().set (marlume::ui::WaveKnobPicture::propertyId, new marlume::ui::OscillatorWavePicture());
            slider.getProperties().set (strips[i].first, true);
            // k runs through 0, 1 and 2, which gives the positions 0, 0.5 and 1. Knobs 56 wide at
            // steps of 62 fill the 180 of the caption above them.
            knob (slider, x + k * 62, y + 14, 56, 0.5f * (float) k);
        }
    }

    // Readouts, hub, fall-back and fader.
    const std::tuple<const char*, const char*, double, double, double> readouts[] {
        { "master_coarse", "topSectionPitchOverlay", -24.0, 24.0, 7.0 }, { "master_fine", "topSectionPitchOverlay", -100.0, 100.0, -12.0 },
        { "glide_time", "topSectionPitchOverlay", 0.0, 5000.0, 250.0 },  { "noise_level", "topSectionNoiseOverlay", 0.0, 1.0, 0.42 },
        { "noise_tone", "topSectionNoiseOverlay", 20.0, 20000.0, 2500.0 }, { "noise_pan", "topSectionNoiseOverlay", -1.0, 1.0, -0.25 },
    };
    auto x = 12;
    const auto row4 = 266;
    for (const auto& [id, flag, low, high, value] : readouts)
    {
        juce::Slider slider;
        slider.setName (id);
        // The range has to come before the value, because setValue clamps to the current range and
        // a new slider runs from 0 to 10. With the order reversed, -12 for the fine tuning would
        // become 0.
        slider.setRange (low, high);
        slider.setValue (value, juce::dontSendNotification);
        slider.getProperties().set (flag, true);
        juce::Graphics::ScopedSaveState saved (g);
        // The disc is filled with the ink colour the last caption left in g. It gives the readout
        // a dark knob face to stand on, since these overlays are drawn without a strip underneath.
        g.fillEllipse ((float) x + 4.0f, (float) row4 + 18.0f, 48.0f, 48.0f);
        // The position is worked out from the value so that pointer and readout agree: the coarse
        // tuning of 7 in a range of -24 to 24 gives 31 / 48, about 0.65. No skew is set, so the
        // noise tone of 2500 ends up at only about 0.12.
        knob (slider, x + 4, row4 + 18, 48, (float) slider.valueToProportionOfLength (value));
        caption (id, x - 10, row4, 76);
        x += 76;
    }
    {
        juce::Slider hub;
        hub.getProperties().set ("fxCassetteHub40", true);
        caption ("cassette hub", x - 6, row4, 70);
        knob (hub, x + 4, row4 + 18, 48, 0.65f);
        x += 76;
        // Neither name nor property is set, so the look has nothing to pick a strip by and draws
        // its vector fall-back.
        juce::Slider bare;
        caption ("fall-back 40", x - 6, row4, 70);
        knob (bare, x + 8, row4 + 20, 40, 0.3f);
        x += 76;
        juce::Slider lfo;
        lfo.setName ("lfo1_waveform");
        lfo.setRange (0.0, 6.0, 1.0);
        // Shape 2 of 0 to 6 is a third of the way, which is the 0.33 passed below. The slider's
        // value and the position are given separately and should stay matched.
        lfo.setValue (2.0, juce::dontSendNotification);
        caption ("LFO fall-back", x - 6, row4, 70);
        knob (lfo, x + 4, row4 + 18, 48, 0.33f);
        x += 76;

        auto& faderLook = marlume::ui::getMarlumeVerticalFaderLookAndFeel();
        for (const auto value : { 0.0, 0.5, 1.0 })
        {
            // The three position arguments of the draw call below stay at 0 for every fader, so
            // the slider's own value is the one thing that tells the three pictures apart.
            juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            fader.setRange (0.0, 1.0);
            fader.setValue (value, juce::dontSendNotification);
            fader.setBounds (0, 0, 28, 82);
            caption ("fader " + juce::String (value, 1), x - 10, row4, 48);
            // The caption above is placed in sheet coordinates, so the origin is moved after it,
            // and this saved state moves it back at the end of each round.
            juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (x, row4 + 14);
            faderLook.drawLinearSlider (g, 0, 0, 28, 82, 0.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, fader);
            x += 44;
        }
    }

    // The sample view of a wave knob, pictures 1 to 6 (9 shows picture 6).
    const auto row5 = 376;
    for (int n = 1; n <= 7; ++n)
    {
        const auto index = n == 7 ? 9 : n;
        juce::Slider slider;
        slider.setName ("osc1_wave_position");
        slider.getProperties().set (marlume::ui::WaveKnobPicture::propertyId, new marlume::ui::OscillatorWavePicture());
        slider.getProperties().set ("topSectionWaveFilmstrip", true);
        // The sample number goes in as a property beside the wave picture. The knob's position
        // stays at 0.5 for all seven, so differences between the pictures come from this number
        // alone.
        slider.getProperties().set ("sampleSourceIndex", index);
        caption ("sample " + juce::String (index), 12 + (n - 1) * 96, row5, 80);
        knob (slider, 16 + (n - 1) * 96, row5 + 14, 72, 0.5f);
    }

    // LFO shapes 0 to 6 and a custom curve on the top-section wave knob.
    const auto row6 = 480;
    // The curve is passed as an array var, the form in which the look gets it from the slider's
    // properties. The eight values span the full range from -1 to 1, so clipping at the top or
    // bottom would show.
    juce::Array<juce::var> curve;
    for (const auto v : { -1.0, 0.6, 0.2, 0.9, -0.4, -0.8, 0.1, 1.0 })
        curve.add (v);
    for (int k = 0; k <= 7; ++k)
    {
        juce::Slider slider;
        slider.setName ("lfo1_waveform");
        slider.setRange (0.0, 6.0, 1.0);
        // The eighth knob, k = 7, is held at shape 6 to stay inside the slider's range. It
        // therefore differs from the seventh in nothing but the curve property, and the two side
        // by side show what the curve changes.
        slider.setValue (juce::jmin (k, 6), juce::dontSendNotification);
        slider.getProperties().set ("topSectionWaveFilmstrip", true);
        if (k == 7)
            slider.getProperties().set ("customLfoCurve", curve);
        caption (k == 7 ? juce::String ("custom curve") : "LFO shape " + juce::String (k), 12 + k * 112, row6, 100);
        knob (slider, 12 + k * 112, row6 + 14, 100, (float) juce::jmin (k, 6) / 6.0f);
    }
    return image;
}

/** LFO 1's wave knob from the editor with a custom shape stored in the
    processor (the knob's curve, as the look draws it from the knob's slider)
    beside LFO 2's knob without one. */
juce::Image drawCustomLfoSheet (Editor& editor, MARLUMEAudioProcessor& processor, const snapshots::WindowSize& size)
{
    // The points run in order from 0 to 1 in their first member, and the first and last share the
    // second value -0.9, so the shape closes on itself when it repeats.
    marlume::modulation::CustomLfoShape shape;
    shape.enabled = true;
    shape.linked = false;
    shape.pointCount = 6;
    const marlume::modulation::CustomLfoPoint points[] { { 0.0f, -0.9f, 0.6f }, { 0.3f, 0.95f, -0.5f }, { 0.45f, 0.1f, 0.0f },
                                                        { 0.6f, 0.6f, 0.8f },   { 0.8f, -0.4f, 0.0f }, { 1.0f, -0.9f, 0.0f } };
    // pointCount drives the copy from the local array, so it has to match the six entries above; a
    // larger count would read past them.
    for (int i = 0; i < shape.pointCount; ++i)
        shape.points[(size_t) i] = points[i];
    processor.setCustomLfoShape (0, shape);
    // Both settings stay in the processor after this sheet. The shape is replaced by
    // prepareLfoView as soon as a view of the editor window follows, while the waveform of LFO 2
    // is not put back here.
    setParameter (processor, "lfo2_waveform", 2.0f);

    auto& look = marlume::ui::getMarlumeRotaryLookAndFeel();
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    g.fillAll (juce::Colour (0xffc8c9c6));
    g.setColour (juce::Colour (0xff25282a));
    g.setFont (marlume::ui::MarlumeFonts::interRegular (14.0f));

    for (int lfo = 0; lfo < 2; ++lfo)
    {
        // A missing knob leaves its half of the sheet empty, without a caption, and isn't counted
        // as a failure.
        auto* knob = editor.getLfoWaveKnob (lfo);
        if (knob == nullptr)
            continue;
        // The knob copies the stored shape into its slider's properties on request. No editor
        // frame runs between storing the shape and drawing it, so without this call LFO 1 would be
        // drawn with its earlier curve.
        knob->refreshCustomLfoShape (lfo);
        auto& slider = knob->getSlider();
        const auto x = 160 + lfo * 480;
        g.drawText (lfo == 0 ? juce::String ("LFO 1: custom shape on, the knob's curve") : juce::String ("LFO 2: custom shape off"),
                    x - 80, 150, 400, 20, juce::Justification::centred, true);
        for (const auto side : { 144, 100, 72 })
        {
            // 72 is the strip's own size; the others are scaled.
            const auto left = x + (side == 144 ? 0 : side == 100 ? 160 : 270);
            // Centres the three sizes on one line: 144 starts at 200, 100 at 222 and 72 at 236,
            // and each has its middle at 272.
            const auto top = 200 + (144 - side) / 2;
            juce::Graphics::ScopedSaveState saved (g);
            look.drawRotarySlider (g, left, top, side, side, (float) slider.valueToProportionOfLength (slider.getValue()), 3.752458f,
                                   8.813913f, slider);
        }
    }
    return image;
}

/** Starts a badge drag on oscillator 1's coarse knob that lands its macro
    route 12 semitones up, and leaves it running for the picture. */
marlume::ui::KnobControl* startCoarseBadgeDrag (Editor& editor)
{
    // The badge exists because of this route, so it has to be assigned before the knob is asked
    // for its badges. main removes the same pair of target 5 and source 8 once the picture is
    // taken.
    editor.assignModulationFromDrag (8, marlume::modulation::TargetID (5));
    auto* knob = editor.findKnobControl ("osc1_coarse");
    if (knob == nullptr || knob->getModulationBadges().empty())
        return nullptr;
    // The knob itself is put at 0 first, so that the offset shown during the drag is the route's
    // alone.
    knob->getSlider().setValue (0.0, juce::sendNotificationSync);
    const auto start = knob->getModulationBadges().front().amount;
    auto& handle = knob->getBadgeHandle (0);
    const auto now = juce::Time::getCurrentTime();
    // Builds a left-button event on the badge's handle. Both events made with it share the press
    // position and time, so the distance dragged is exactly dy; a dy of 0 is the press itself and
    // isn't marked as a drag.
    const auto eventAt = [&] (float dy) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 4.0f, 4.0f + dy },
                                 juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &handle, &handle, now,
                                 { 4.0f, 4.0f }, now, 1, dy != 0.0f);
    };
    knob->beginBadgeAmountDrag (0, eventAt (0.0f));
    // Solves for the distance that ends at an amount of 0.125, counting 0.005 for each pixel, with
    // downward movement lowering the amount. From 0.5, for example, it is 0.375 / 0.005 = 75
    // pixels down. If the drag's sensitivity in the knob changes, this number has to follow.
    // Nothing here ends the drag: the caller has to call endBadgeAmountDrag after drawing.
    knob->dragBadgeAmount (0, eventAt ((float) juce::roundToInt ((start - 0.125f) / 0.005f)));
    return knob;
}

// Searches depth first, testing a component before its children, and returns the first match or
// null. The root itself counts as a match. The tree keeps ownership of the result, and where a
// type occurs more than once the child order decides which one is found.
template <typename ComponentType>
ComponentType* findChild (juce::Component& root)
{
    if (auto* found = dynamic_cast<ComponentType*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findChild<ComponentType> (*child))
            return found;
    return nullptr;
}

/** Plays a held C through the processor so that the engine's scope holds a
    few full frames of the synth output, the same frames in every run. */
void playHeldNote (MARLUMEAudioProcessor& processor)
{
    constexpr int blockSize = 512;
    // The channel layout, rate and block size are set before prepareToPlay so that the engine
    // prepares for the same 512-sample stereo blocks it is given below.
    processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    processor.getEngine().setUiTelemetryEnabled (true);
    // The voices' drift, start phases and noise from a fixed seed: the
    // scope, the meters and every view after this one draw the same in
    // every run.
    processor.getEngine().reseedSynthVoiceRandomsForDebug (1);
    juce::AudioBuffer<float> buffer (2, blockSize);
    // 40 blocks of 512 samples are 20480 samples, about 0.43 seconds at 48 kHz. The run is counted
    // in blocks and not in time, which keeps it identical on fast and slow machines.
    for (int block = 0; block < 40; ++block)
    {
        juce::MidiBuffer midi;
        // Note 48 starts in the first block and no note-off follows, so it is still sounding when
        // this returns. Callers that need silence afterwards have to send the note-off themselves,
        // as the meter view does.
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
        // The buffer still holds the previous block's output here, so it is emptied before it is
        // handed over again.
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

/** Gives oscillator 1 a user table of eight frames, from a sine to a
    bright saw, kept in the plug-in state only. */
bool applyUserTable (MARLUMEAudioProcessor& processor)
{
    constexpr int frameSize = 256, frames = 8;
    std::vector<float> samples ((size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
        {
            float value = 0.0f;
            // Frame f gets harmonics 1 to 1 + 3f, each at 1/k of the first: one in frame 0, four
            // in frame 1 and 22 in frame 7. That is far below the 128 a frame of 256 samples can
            // hold, so nothing aliases.
            for (int k = 1; k <= 1 + 3 * f; ++k)
                value += (float) std::sin (juce::MathConstants<double>::twoPi * k * n / frameSize) / (float) k;
            samples[(size_t) (f * frameSize + n)] = 0.55f * value;
        }
    marlume::wavetable::authoring::Document document;
    // The frames lie one after another in a single array, from which the frame size of 256 gives
    // the eight frames. The table is applied only if the document could be built; the result is
    // false if either step fails.
    return marlume::wavetable::authoring::Document::fromFrames ("Snapshot", frameSize, samples,
                                                                  marlume::wavetable::authoring::SourceKind::newTable, {}, document)
               .wasOk()
           && processor.applyUserWavetable (0, document).wasOk();
}

/** The filter and wave display views: the synth page, whose fixed layout
    shows the Filter and VCO sections at once, with the display in a chosen state. */
void prepareDisplayView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    // Menu positions: LP 12, LP 18, LP 24, LP 36, HP, BP, Notch, Comb, Formant.
    const auto model = view == "analyzer-notch" ? 7 : view == "analyzer-comb" ? 8 : view == "analyzer-formant" ? 9 : 3;
    // The model numbers count the menu from 1, which makes LP 24 number 3, Notch 7, Comb 8 and
    // Formant 9. Every parameter in this group is set for every view, including those that use the
    // plain value, so no view inherits the filter or wave settings of the one before.
    setParameter (processor, "filter_model", (float) model);
    setParameter (processor, "filter_cutoff", view == "analyzer-comb" ? 400.0f : 1200.0f);
    setParameter (processor, "filter_resonance", view == "analyzer-notch" ? 0.3f : 0.7f);
    setParameter (processor, "filter_vowel", 1.5f);
    setParameter (processor, "filter2_type", 0.0f);
    setParameter (processor, "osc1_wavetable", 3.0f);
    setParameter (processor, "osc1_discrete_source", view == "wave-discrete" ? 2.0f : 0.0f);
    setParameter (processor, "osc1_wave_position", 0.35f);

    auto* analyzer = findChild<marlume::ui::FilterAnalyzerControl> (editor);
    if (analyzer == nullptr)
        return;
    // The display is handed its target state directly, because no frames run here that would carry
    // it there. In the stereo view the two sides are pulled apart around the centre: a cutoff of
    // 1200 Hz gives 1620 on the left and about 923 on the right.
    auto shown = analyzer->getTargetSnapshot();
    if (view == "analyzer-lp24-stereo")
    {
        shown.cutoffLeftHz = shown.cutoffHz * 1.35f;
        shown.cutoffRightHz = shown.cutoffHz / 1.3f;
    }
    analyzer->setDisplayedState (shown);

    if (view == "analyzer-chip")
    {
        auto& state = processor.getParameterState();
        // The handle's place is asked for with normalised values, which is what getValue returns,
        // so the pointer lands on the handle wherever the layout and the current window size put
        // it.
        const auto handle = analyzer->getFilterHandlePosition (state.getParameter ("filter_cutoff")->getValue(),
                                                               state.getParameter ("filter_resonance")->getValue());
        const auto now = juce::Time::getCurrentTime();
        // A move with no button held at the handle's position is enough to bring up the hover
        // chip. No real pointer is involved, so the picture doesn't depend on where the mouse is.
        analyzer->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), handle, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                               0.0f, analyzer, analyzer, now, handle, now, 0, false));
    }
    if (view == "analyzer-spectrum")
    {
        // The analyzer reads the scope only while it is on screen.
        playHeldNote (processor);
        // The note is played first so that the scope already holds audio when the window goes up.
        // The window is on the desktop for the frames below and is taken off again at the end,
        // since the other views count on an editor whose own frames don't run.
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        // 30 frames of 1/24 second give the spectrum 1.25 seconds to settle, counted by argument
        // and not by the clock.
        for (int frame = 0; frame < 30; ++frame)
            analyzer->refreshDisplay (1.0 / 24.0);
        // The frames above also move the displayed filter state, so the chosen state is put in
        // place again before the picture is taken.
        analyzer->setDisplayedState (shown);
        editor.removeFromDesktop();
    }
}

/** The envelope views: a page per envelope, ENV 3 with a loop over its
    attack, hold and decay, and ENV 2 with a held note in its decay. The held
    note stays, so the playing view comes last. */
void prepareEnvelopeView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    auto* tabs = editor.getEnvelopeTabs();
    if (tabs == nullptr)
        return;
    const auto loopView = view == "env-graph-loop";
    // ENV 3 has index 2. The loop is written for every view that comes through here, switched on
    // in one and off in the others, so that the loop view leaves nothing behind in the next one.
    // Stages 0 to 2 are attack, hold and decay.
    processor.setEnvelopeLoopSettings (2, { loopView, 0, 2, 0, 0 }, false);
    if (loopView)
    {
        for (const auto& [id, value] : { std::pair<const char*, float> { "env3_attack", 0.35f }, { "env3_hold", 0.12f }, { "env3_decay", 0.9f },
                                         { "env3_sustain", 0.55f }, { "env3_release", 1.4f }, { "env3_attack_curve", 0.45f },
                                         { "env3_decay_curve", -0.3f } })
            setParameter (processor, id, value);
    }
    if (view == "env-graph-dot")
    {
        for (const auto& [id, value] : { std::pair<const char*, float> { "env2_attack", 0.08f }, { "env2_hold", 0.05f }, { "env2_decay", 2.5f },
                                         { "env2_sustain", 0.3f }, { "env2_release", 0.8f } })
            setParameter (processor, id, value);
        // The engine follows only the envelopes that something listens to.
        editor.assignModulationFromDrag (1, marlume::modulation::TargetID (23));
        // The route has to reach the engine before the note starts, so the snapshot is published
        // between assigning it and playing.
        processor.publishModulationAssignmentSnapshot();
        // The 0.43 seconds played go past the attack of 0.08 and the hold of 0.05 and end early in
        // the decay of 2.5, which is where the dot is meant to be.
        playHeldNote (processor);
    }
    // Tabs count from 0 and view names from 1, so "synth-env3" selects tab 2. A new "synth-env"
    // name has to end in the envelope's number; every name that is none of these three kinds falls
    // back to the first tab.
    const auto tab = view == "env-graph-loop" ? 2 : view == "env-graph-dot" ? 1 : view.startsWith ("synth-env") ? view.getTrailingIntValue() - 1 : 0;
    tabs->selectTab (tab);
    // The graph is refreshed by hand because the parameters were just changed and no message loop
    // will do it.
    tabs->refreshShownGraph();
}

/** The LFO panel's views: "lfoN-custom-on/off" show LFO N with its drawn
    shape switched on or off; "rate-lfo-*" and "rate-arp-*" the rate
    controls free or synced with two routes' pills and arcs. Every other view
    gets the panel's defaults back. */
void prepareLfoView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    const auto lfoView = view.startsWith ("lfo") && view.contains ("-custom-");
    // "lfo3-custom-on" has its digit at position 3, which gives index 2. Views that aren't about a
    // drawn shape get -1, which matches no LFO in the loop below and leaves all four with a
    // default shape. The single character limits the names to one digit.
    const auto shown = lfoView ? view.substring (3, 4).getIntValue() - 1 : -1;
    // All four LFOs are written each time, not just the shown one, because a shape stored for an
    // earlier view would otherwise still be drawn by its knob.
    for (int lfo = 0; lfo < 4; ++lfo)
    {
        marlume::modulation::CustomLfoShape shape;
        if (lfo == shown)
        {
            // A rise with a bent fall and a short plateau.
            shape.pointCount = 5;
            shape.points[0] = { 0.0f, -0.8f, 0.55f };
            shape.points[1] = { 0.3f, 0.9f, 0.0f };
            shape.points[2] = { 0.45f, 0.9f, -0.6f };
            shape.points[3] = { 0.8f, -0.3f, 0.3f };
            shape.points[4] = { 1.0f, -0.8f, 0.0f };
            shape.enabled = view.endsWith ("-on");
        }
        processor.setCustomLfoShape (lfo, shape);
        // The editor is not on screen here, so its frames leave the knobs alone.
        if (auto* knob = editor.getLfoWaveKnob (lfo))
            knob->refreshCustomLfoShape (lfo);
    }

    const auto rateView = view.startsWith ("rate-");
    // Written for every view as well: outside the rate views both sync switches are off and the
    // LFO rate is back at 1.
    setParameter (processor, "lfo1_sync", view == "rate-lfo-synced" ? 1.0f : 0.0f);
    setParameter (processor, "lfo1_rate", rateView ? 2.5f : 1.0f);
    setParameter (processor, "nuvra_arp_rate_sync", view == "rate-arp-synced" ? 1.0f : 0.0f);

    if (auto* tabs = editor.getLfoTabs(); tabs != nullptr && shown >= 0)
        tabs->selectTab (shown);
    editor.updateKnobModulationBadges();
    editor.advanceUiFrameForTesting();
    if (! rateView)
        return;

    // Pills and arcs of two routes, drawn without storing them.
    using Badge = marlume::ui::RateControlCore::ModulationBadge;
    // The two badges differ in sign, source and polarity, so that the pills and arcs can be told
    // apart in the picture: an envelope at +0.45 and a macro at -0.3.
    Badge envelope, macro;
    envelope.row = 0;
    envelope.source = 0;
    envelope.amount = 0.45f;
    macro.row = 1;
    macro.source = 8;
    macro.amount = -0.3f;
    macro.polarity = 1;
    // The badges go straight to the control and never into the patch, so there is no route to
    // remove afterwards. The name decides which control gets them: "rate-lfo" names LFO 1's page,
    // the other rate views the arpeggiator's control.
    if (view.startsWith ("rate-lfo"))
        editor.getLfoTabs()->getPage (0).getRateControl().setModulationBadges ({ envelope, macro });
    else
        editor.getArpRateControl (false)->setModulationBadges ({ envelope, macro });
}

/** The custom LFO editor over LFO 2: Draw with the first point selected,
    with an inner point selected, with the shape switched off, and Compose
    with its default sources (the shape and a triangle, blended half way). */
void prepareCustomLfoEditorView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    marlume::modulation::CustomLfoShape shape;
    shape.pointCount = 6;
    shape.points[0] = { 0.0f, -0.6f, 0.4f };
    shape.points[1] = { 0.2f, 0.85f, 0.0f };
    shape.points[2] = { 0.4f, 0.5f, -0.55f };
    shape.points[3] = { 0.625f, -0.25f, 0.3f };
    shape.points[4] = { 0.8f, 0.1f, 0.0f };
    shape.points[5] = { 1.0f, -0.6f, 0.4f };
    shape.enabled = view != "lfo-editor-off";
    // Index 1 is LFO 2. The shape is stored before the editor opens, since the editor takes it
    // from the processor.
    processor.setCustomLfoShape (1, shape);

    editor.editCustomLfo (1);
    // The editor is null until it has been opened for the first time, which is why prepareView
    // tests this pointer; here the call above has just opened it.
    auto& lfoEditor = *editor.getCustomLfoEditor();
    if (view == "lfo-editor-point")
    {
        // These are plain members, and writing them triggers nothing. The refresh afterwards
        // brings the point's controls in line with the new selection.
        lfoEditor.selectedPoint = 2;
        lfoEditor.graph.hoveredSegment = 3;
        lfoEditor.refreshControls();
    }
    if (view == "lfo-editor-compose")
        lfoEditor.setComposing (true);
    editor.advanceUiFrameForTesting();
}

/** The arpeggiator views: particles scripted through the generative
    engine's ring, the classic engine playing a held note, the output meter
    after a clipping block. */
bool prepareArpView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    if (view == "arp-particles")
    {
        auto* field = editor.getArpParticleField();
        auto* ring = processor.getEngine().getNuvraArpVisualEvents();
        if (field == nullptr || ring == nullptr)
            return false;
        // The view is prepared once for each window size, so the field is switched off and on
        // again before this pass's events are published.
        field->setActive (false);
        field->setActive (true);
        auto block = std::make_unique<marlume::arp::ScheduledMidiBlock>();
        const int notes[] { 36, 43, 48, 52, 55, 60, 62, 64, 67, 71, 72, 76, 79, 84, 88, 91, 96, 100 };
        std::uint64_t id = 1;
        for (int round = 0; round < 4; ++round)
            for (auto note : notes)
            {
                marlume::arp::ScheduledMidiMessage message;
                message.noteOn = true;
                // Odd rounds play the same 18 notes an octave higher, so 36 comes back as 48 and
                // the highest note is 112. Four rounds make 72 notes.
                message.note = note + (round % 2) * 12;
                // Spreads the velocities over 40 to 127 without a random generator, so every run
                // gets the same ones: id 1 gives 77 and id 3 gives 63. The id is read here before
                // the next line counts it up.
                message.velocity = 40 + (int) ((id * 37) % 88);
                message.noteId = id++;
                block->add (message);
            }
        marlume::arp::TransportSnapshot transport;
        transport.sampleRate = 48000.0;
        transport.numSamples = 512;
        ring->publish (*block, transport);
        // The field has to read the note-ons before the releases are published, or there would be
        // no particles to fade.
        field->refresh (0.0);
        // Some released a moment ago, fading.
        block->count = 0;
        // Every fifth id from 1 to 71 is released, 15 of the 72. These messages carry just the id,
        // which is what ties a release to its particle.
        for (std::uint64_t released = 1; released < id; released += 5)
        {
            marlume::arp::ScheduledMidiMessage message;
            message.noteId = released;
            block->add (message);
        }
        ring->publish (*block, transport);
        // Two steps, 0.3 seconds in all, take the released particles part of the way through their
        // fade. The view counts as prepared if at least one particle is still alive.
        field->refresh (0.2);
        field->refresh (0.1);
        return field->getModel().countAlive() > 0;
    }

    if (view == "arp-step-playing" || view == "meter-clipped")
    {
        playHeldNote (processor);
        if (view == "arp-step-playing")
        {
            // The frame walk runs only on screen: one step by hand.
            auto* steps = findChild<marlume::ui::ClassicArpStepEditor> (editor);
            if (steps == nullptr)
                return false;
            steps->refreshUiFrame (0.0);
            // The step is 0 or more while the classic engine plays. That needs arp_mode and the
            // arpeggiator's power switched on, which prepareView has done for this view by the
            // time the note is played.
            return steps->getPlayStep() >= 0;
        }
        // A loud chord at full master volume drives the output past full scale.
        const char* const loud[] { "master_volume", "osc1_level", "osc2_level", "filter_drive", "filter_cutoff" };
        std::vector<float> restore;
        for (const auto* id : loud)
        {
            auto* p = processor.getParameterState().getParameter (id);
            // Keeps the normalised values in the order of the list, so they can be written back by
            // index without conversion. A value of 1 is the top of each parameter's range,
            // whatever its units.
            restore.push_back (p->getValue());
            p->setValueNotifyingHost (1.0f);
        }
        juce::AudioBuffer<float> buffer (2, 512);
        // 24 blocks are about a quarter of a second. The processor was prepared for blocks of this
        // size by playHeldNote, and the eight notes at full velocity all start in the first block.
        for (int block = 0; block < 24; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (const auto note : { 36, 48, 55, 60, 64, 67, 72, 76 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            buffer.clear();
            processor.processBlock (buffer, midi);
        }

        auto* meter = findChild<marlume::ui::OutputMeterControl> (editor);
        if (meter == nullptr)
            return false;
        // Half a second of frames by hand, in which the meter reads the loud output and latches
        // its clip light.
        for (int frame = 0; frame < 12; ++frame)
            meter->refreshForUiFrame (1.0 / 24.0);
        // The parameters are shared with all later views, so they are restored before returning.
        // The meter isn't refreshed again, so its clip state stays in the picture.
        for (size_t i = 0; i < std::size (loud); ++i)
            processor.getParameterState().getParameter (loud[i])->setValueNotifyingHost (restore[i]);
        juce::MidiBuffer allOff;
        // Releases the chord and the C that playHeldNote left sounding, as all were played on
        // channel 1.
        allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        processor.processBlock (buffer, allOff);
        return meter->getClipHold() > 0.0;
    }
    return true;
}

/** The effect card views: the two reverb cards, the two delay cards, the
    reverbs bypassed, the delays collapsed, and a stereo delay linked,
    unlinked and synced (with a ping-pong beside it). */
void prepareFxCardView (const juce::String& view, MARLUMEAudioProcessor& processor)
{
    using marlume::fx::ParallelFxBranch;
    const auto reverbs = view == "fx-cards-reverbs" || view == "fx-cards-bypassed";
    const char* first = reverbs ? "shimmer_reverb" : "stereo_delay";
    const char* second = reverbs ? "algorithmic_reverb" : "ping_pong_delay";
    // Slots count from 1. Slot 1 gets the shimmer reverb or the stereo delay, slot 2 the
    // algorithmic reverb or the ping-pong delay; both are in lane A. The rack was emptied by
    // prepareFxView, so no bypassed or collapsed card is left from the view before.
    processor.assignFxSlot (1, first, -1, 1, ParallelFxBranch::A);
    processor.assignFxSlot (2, second, -1, 1, ParallelFxBranch::A);
    setParameter (processor, "fx_slot_02_reverb_mode", 4.0f);
    // Set in every card view, so the unlinked delay is the case in which both the link and the
    // time mode are 0. The synced view is unlinked too, as the link is 1 in one view only.
    setParameter (processor, "fx_slot_01_delay_link", view == "fx-delay-linked" ? 1.0f : 0.0f);
    setParameter (processor, "fx_slot_01_delay_time_mode", view == "fx-delay-synced" ? 1.0f : 0.0f);
    setParameter (processor, "fx_slot_02_ping_pong_time_mode", 0.0f);
    // Bypassing applies to the reverb pair and collapsing to the delay pair, since only
    // "fx-cards-reverbs" and "fx-cards-bypassed" choose the reverbs above.
    if (view == "fx-cards-bypassed")
        for (int slot : { 1, 2 })
            processor.setFxSlotBypassed (slot, true);
    if (view == "fx-cards-collapsed")
        for (int slot : { 1, 2 })
            processor.setFxSlotCollapsed (slot, true);
}

/** The FX page views: an empty rack, three effects in series, lane B of a
    parallel rack, a bypassed rack, the clear confirmation and the routing
    editor's full and A / B mix views over a parallel rack. */
void prepareFxView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    using marlume::fx::ParallelFxBranch;
    // Every view starts from an empty rack that isn't bypassed; the effects are then put in from
    // scratch. Without this, slots would pile up from view to view.
    processor.clearFxRack();
    processor.setFxRackBypassed (false);
    // The settings are read, changed in one member and written back, which leaves the other
    // parallel settings as they were.
    auto settings = processor.getParallelFxSettings();
    const auto routing = view.startsWith ("fx-routing");
    settings.enabled = view == "fx-parallel-b" || routing;
    processor.setParallelFxSettings (settings, false);

    if (view.startsWith ("fx-cards") || view.startsWith ("fx-delay"))
    {
        prepareFxCardView (view, processor);
    }
    else if (view != "fx-empty")
    {
        const char* types[] { "shimmer_reverb", "stereo_delay", "rotary" };
        // Slot 1 is in lane A in every case. In the parallel and routing views slots 2 and 3 move
        // to lane B, so both lanes hold something; otherwise all three are in series in lane A.
        for (int i = 0; i < 3; ++i)
            processor.assignFxSlot (i + 1, types[i], -1, 1, (view == "fx-parallel-b" || routing) && i > 0 ? ParallelFxBranch::B : ParallelFxBranch::A);
    }
    if (view == "fx-bypassed")
        processor.setFxRackBypassed (true);

    auto& page = *editor.getFxRackPage();
    // The rack was changed through the processor, so the page is told which lane to show and then
    // refreshed to pick up the new slots. The confirmation and the routing editor open after that,
    // over a page that is up to date.
    page.showLane (view == "fx-parallel-b" ? ParallelFxBranch::B : ParallelFxBranch::A);
    page.refresh();
    if (view == "fx-clear-confirm")
        page.openClearConfirmation();
    if (routing)
        page.showRoutingEditor (view == "fx-routing-mix");
}

/** The preset authoring panel: a variation of the filters and envelopes
    previewed with the FX section disabled (empty rack); the Capture view of
    macro 1 with filter resonance and an env 1 attack that LFO 1 already
    modulates (rejected); macro 1's Connections view with two routes. */
void prepareAuthoringView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    namespace rows = marlume::modulation::assignment_state;
    processor.clearFxRack();
    // Adds a route unless the same source already drives the same target, in which case the stored
    // amount stays as it is. The check matters because the view is prepared once per window size
    // and would otherwise add the row three times. A new row goes at the end and the changed
    // matrix is published to the engine.
    const auto ensureRoute = [&processor] (int source, const char* id, float amount)
    {
        auto& state = processor.getValueTreeState().state;
        auto matrix = rows::getOrCreateRoot (state, nullptr);
        const auto target = marlume::presets::authoring::targetForParameter (id);
        if (rows::findAssignmentRow (matrix, source, target) >= 0)
            return;
        auto row = rows::ensureRow (matrix, matrix.getNumChildren(), nullptr);
        rows::setRowProperties (row, source, target, amount, 0, true, nullptr);
        processor.publishModulationAssignmentSnapshot();
    };

    if (view == "authoring-variation")
    {
        editor.showPresetAuthoringEditor (true);
        auto& panel = *editor.getPresetAuthoringEditor();
        // Buttons are worked by calling onClick directly, as no events are delivered here. The
        // original has to be captured before a variation is generated from it.
        panel.captureOriginalButton.onClick();
        for (int i = 0; i < 5; ++i)
            panel.sectionToggles[(size_t) i].setToggleState (i == 1 || i == 2 || i == 4, juce::dontSendNotification);
        panel.refreshLocks();
        // A fixed seed makes the generated variation the same in every run, which the --compare
        // option depends on.
        panel.seedEditor.setText ("48321", false);
        panel.nameEditor.setText ("Variation 01", false);
        panel.generateButton.onClick();
        panel.updateApply();
        return;
    }

    // LFO 1 is source 4. This route is what gets the envelope attack rejected in the Capture view,
    // so it has to be there before the capture begins; filter resonance has none from here and is
    // accepted.
    ensureRoute (4, "env1_attack", 0.2f);
    if (view == "authoring-capture")
    {
        editor.showPresetAuthoringEditor (false);
        auto& panel = *editor.getPresetAuthoringEditor();
        panel.selectedMacro = 1;
        panel.captureTab.onClick();
        const auto move = [&processor] (const char* id, float normalised)
        { processor.getParameterState().getParameter (id)->setValueNotifyingHost (normalised); };
        move ("filter_resonance", 0.2f);
        move ("env1_attack", 0.05f);
        // The capture compares two moments, so the parameters are placed before each of the two
        // clicks: resonance goes from 0.2 to 0.65 and the attack from 0.05 to 0.4, all normalised.
        panel.captureStartButton.onClick();
        move ("filter_resonance", 0.65f);
        move ("env1_attack", 0.4f);
        panel.captureEndButton.onClick();
        return;
    }

    // Source 8 is macro 1. One positive and one negative amount show both directions in its
    // Connections view.
    ensureRoute (8, "filter_cutoff", 0.35f);
    ensureRoute (8, "osc1_level", -0.2f);
    editor.editModulationSource (8);
    editor.advanceUiFrameForTesting();
}

// Declared ahead because prepareView calls it and its definition comes further down.
void prepareWavetableEditorView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor);

/** The routes the matrix views show in place of the stored ones, which
    restoreMatrixRoutes puts back. */
juce::ValueTree savedMatrixRoutes;

void prepareMatrixView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    namespace state = marlume::modulation::assignment_state;
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    // Saved only when nothing is saved yet, so a second preparation without a restore between
    // can't replace the user's routes with the scripted ones. It has to be a deep copy, as the
    // root itself is emptied next.
    if (! savedMatrixRoutes.isValid())
        savedMatrixRoutes = root.createCopy();
    root.removeAllChildren (nullptr);

    // The returned tree refers to the same node that was appended, so writing an expression to it
    // afterwards changes the row in the matrix. No undo manager is passed, which keeps these edits
    // out of the undo history.
    const auto add = [&root] (int source, int target, float amount, int polarity, bool enabled) {
        juce::ValueTree row (state::assignmentTreeType);
        state::setRowProperties (row, source, target, amount, polarity, enabled, nullptr);
        root.appendChild (row, nullptr);
        return row;
    };
    if (view != "matrix-empty")
    {
        auto shaped = add (4, 23, 0.42f, 1, true); // LFO 1 -> Filter Cutoff, remapped with a bend
        // The expression is read from the row, changed and written back. Members not set here keep
        // what the row gave, such as the upper end of the output range.
        auto expression = marlume::modulation::RouteExpression::fromState (shaped, 30);
        expression.remapEnabled = true;
        expression.remapInLow = 0.1f;
        expression.remapInHigh = 0.85f;
        expression.remapOutLow = 0.15f;
        expression.remapCurve = 0.45f;
        expression.viaSource = 8;
        expression.writeState (shaped, nullptr);
        add (8, 43, -0.3f, 0, true);
        // The one disabled route of the five, to show how a row looks when it is switched off.
        add (0, 5, 0.25f, 0, false);
        add (22, 130, 0.6f, 1, true);
        auto pitch = add (5, 5, 0.5f, 1, true); // LFO 2 -> VCO I Coarse, quantised
        if (view == "matrix-pitch")
        {
            auto quantised = marlume::modulation::RouteExpression::fromState (pitch, 30);
            quantised.pitchQuantize = true;
            quantised.pitchScale = 0xAB5;
            quantised.semitoneStep = true;
            quantised.writeState (pitch, nullptr);
        }
    }

    auto& page = *editor.getModMatrix();
    // Filters left by an earlier view are cleared before the rows are rebuilt. The search text is
    // then set without notification, so applyFilters has to be called for it to take effect, and
    // rows are selected last, once the list is final.
    page.clearFilters();
    page.refreshRows();
    if (view == "matrix-no-match")
        page.getSearchEditor().setText ("resonance", juce::dontSendNotification);
    page.applyFilters();
    // The quantised pitch route was added fifth, so it has index 4. A route added before it above
    // would shift this index.
    if (view == "matrix-pitch")
        page.selectRow (4, true);
    else if (view != "matrix-empty" && view != "matrix-no-match")
        page.selectRow (0, true);
    if (view == "matrix-narrow")
    {
        // The inspector of a narrower page: curve row of its own, "Invert VIA" under the VIA box.
        auto& inspector = page.getInspector();
        inspector.setBounds (inspector.getBounds().withWidth (800));
    }
}

// Undoes prepareMatrixView after the picture is taken; with nothing saved it returns at once. The
// content is copied into the existing root instead of replacing the node, so whoever holds that
// root keeps a valid one. Clearing the saved tree lets the next matrix view save again.
void restoreMatrixRoutes (MARLUMEAudioProcessor& processor)
{
    if (! savedMatrixRoutes.isValid())
        return;
    namespace state = marlume::modulation::assignment_state;
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    root.copyPropertiesAndChildrenFrom (savedMatrixRoutes, nullptr);
    savedMatrixRoutes = {};
}

/** Puts the editor into a view; returns false when the view cannot be shown. */
bool prepareView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    // One editor and one processor serve all the views, so each view begins by undoing what
    // earlier ones may have left: open popups and overlays, the envelope loop, a held pad and the
    // parameters below. A new view that changes something lasting needs its reset here or its own
    // clean-up.
    juce::PopupMenu::dismissAllActiveMenus();
    editor.getCreditsOverlay().setVisible (false);
    editor.hidePresetBrowser();
    editor.getExpansionEditorHost()->setVisible (false);
    editor.getExpansionConfirmation()->setVisible (false);
    editor.getFxRackPage()->getClearConfirmation().setVisible (false);
    editor.getFxRackPage()->getRoutingEditorHost().setVisible (false);
    if (auto* lfoEditor = editor.getCustomLfoEditor())
        lfoEditor->setVisible (false);
    processor.setEnvelopeLoopSettings (2, {}, false);
    setParameter (processor, "voice_mode", view == "synth-mono" ? 1.0f : view == "synth-legato" ? 2.0f : 0.0f);
    setParameter (processor, "filter_routing", view == "synth-par" ? 1.0f : 0.0f);
    // Ends the press that "synth-pad-dragged" leaves on the pad. It comes before the pad's
    // parameters are centred, so that the release can't interfere with the centred values.
    if (auto* pad = editor.getXYPad(); pad != nullptr && pad->isDragging())
        pad->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, pad,
                                        pad, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    setParameter (processor, "xy_pad_x", 0.5f);
    setParameter (processor, "xy_pad_y", 0.5f);
    // Each of these lines writes the parameter in every view, the special value for the views
    // named and the plain one for all others, so the order of the views doesn't matter for them.
    setParameter (processor, "arp_mode", view == "arp-classic" || view == "arp-step-playing" ? 1.0f : 0.0f);
    setParameter (processor, "nuvra_arp_power", view == "arp-particles" || view == "arp-step-playing" ? 1.0f : 0.0f);
    setParameter (processor, "osc1_sample_source", view == "synth-pm-hidden" ? 1.0f : 0.0f);
    setParameter (processor, "osc1_pm_amount", view == "wave-pm" ? 60.0f : 0.0f);
    editor.selectFilterTab (view == "synth-f2" ? 1 : 0);
    if (auto* tabs = editor.getLfoTabs())
        tabs->selectTab (view == "synth-lfo3" ? 2 : 0);

    // Pages are 0 synth, 1 arpeggiator, 2 effects and 3 matrix. Everything without one of these
    // prefixes is shown over the synth page, among them "meter-clipped", the popups and the
    // authoring panel.
    const auto page = view.startsWith ("arp") || view.startsWith ("rate-arp") ? 1 : view.startsWith ("fx") ? 2 : view.startsWith ("matrix") ? 3 : 0;
    editor.selectMainPage (page);
    prepareLfoView (view, editor, processor);
    editor.setCurrentPresetName ({}, {}, false);
    // A frame lets the timer apply what it owns (PM controls, note priority).
    editor.advanceUiFrameForTesting();
    editor.advanceUiFrameForTesting();

    // The branches go by prefix and the first match wins. "wave-" includes its hyphen, so the
    // "wavetable-" views don't end up here.
    if (view.startsWith ("analyzer-") || view.startsWith ("wave-"))
    {
        if (view == "analyzer-f2-off")
            editor.selectFilterTab (1);
        // The table is built just for "wave-user": the name is tested first, so the other views
        // never apply it. A failure here drops the picture and counts in main.
        if (view == "wave-user" && ! applyUserTable (processor))
        {
            std::cerr << "The user wavetable could not be applied\n";
            return false;
        }
        prepareDisplayView (view, editor, processor);
        // The knobs take their source changes asynchronously; no message
        // loop runs here.
        for (const auto* id : { "osc1_wave_position", "osc2_wave_position" })
            if (auto* knob = editor.findKnobControl (id))
                knob->updateWavetableDisplay();
        if (view == "wave-pm")
        {
            setParameter (processor, "osc2_wavetable", 9.0f);
            editor.advanceUiFrameForTesting();
        }
    }
    else if (view.startsWith ("wavetable-"))
    {
        prepareWavetableEditorView (view, editor, processor);
    }
    else if (view.startsWith ("env-graph") || view.startsWith ("synth-env"))
    {
        prepareEnvelopeView (view, editor, processor);
    }
    else if (view == "synth-pad-dragged")
    {
        // Held down, as while the user drags the puck.
        auto* pad = editor.getXYPad();
        if (pad == nullptr)
            return false;
        const auto area = pad->getPadArea().toFloat();
        // 72 percent across and 30 percent down, measured from the pad's own area so that the puck
        // is in the same relative place at every window size.
        const auto at = area.getTopLeft() + juce::Point<float> (area.getWidth() * 0.72f, area.getHeight() * 0.3f);
        const auto now = juce::Time::getCurrentTime();
        // No release follows in this view. The drag stays open for the picture and the next call
        // of prepareView ends it.
        pad->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                          juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, pad, pad, now, at, now,
                                          1, false));
        editor.advanceUiFrameForTesting();
    }
    else if (view.startsWith ("arp-") || view == "meter-clipped")
    {
        if (! prepareArpView (view, editor, processor))
        {
            std::cerr << "The view " << view << " could not be prepared\n";
            return false;
        }
    }
    else if (view.startsWith ("fx-"))
    {
        prepareFxView (view, editor, processor);
    }
    else if (view.startsWith ("lfo-editor-"))
    {
        prepareCustomLfoEditorView (view, editor, processor);
    }
    else if (view.startsWith ("matrix-"))
    {
        prepareMatrixView (view, editor, processor);
    }
    else if (view.startsWith ("env-loop-"))
    {
        // ENV 3 ping-ponging from Hold to Decay, while held or three more times.
        marlume::modulation::EnvelopeLoopSettings loop;
        loop.enabled = true;
        // Stage 1 is Hold. The end stage isn't set, so the loop relies on the default end for
        // Decay. A repeat count of 0 means for as long as the note is held.
        loop.start = 1;
        loop.direction = 1;
        loop.repeats = view == "env-loop-counted" ? 3 : 0;
        processor.setEnvelopeLoopSettings (2, loop, false);
        editor.getEnvelopeTabs()->selectTab (2);
        editor.showEnvelopeLoopEditor();
        editor.advanceUiFrameForTesting();
    }
    else if (view.startsWith ("authoring-"))
    {
        prepareAuthoringView (view, editor, processor);
    }
    else if (view == "main-menu")
    {
        editor.showMainMenu();
    }
    else if (view == "credits")
    {
        editor.showCredits();
        // The overlay fades or moves in by animation, which wouldn't advance here. Cancelling with
        // true puts it in its final state, so the picture shows the finished overlay.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (&editor.getCreditsOverlay(), true);
    }
    else if (view == "coarse-drag")
    {
        if (startCoarseBadgeDrag (editor) == nullptr)
        {
            std::cerr << "No coarse route to drag\n";
            return false;
        }
    }
    else if (view == "bar-modified")
    {
        editor.setCurrentPresetName ({}, {}, true);
    }
    else if (view == "bar-artwork")
    {
        // Goes through the library until a preset's artwork really loads: a pack may name a file
        // that doesn't give a valid image, and the search then goes on. If none does, the view
        // fails, so this picture depends on the presets installed.
        for (const auto& preset : processor.getPresetOperations().getLibraryPresets())
            if (preset.packArtwork != juce::File())
            {
                editor.setCurrentPresetName (preset.name, preset.id, false);
                if (editor.getPresetBar().nameButton.artwork.isValid())
                    return true;
            }
        std::cerr << "No library preset with pack artwork could be shown\n";
        return false;
    }
    // Names that match no branch also get here. They are either complete with the general set-up
    // above, such as "synth-mono", or are finished in main by preparePopupView or ConnectionViews.
    return true;
}

/** The performance source editor's four pages: the Key Map with a shaped
    curve, a placed point and its point controls, the Velocity Map, the note
    sources with a counter of 6 and the follower with a level history. */
void preparePerformanceView (const juce::String& view, Editor& editor)
{
    static const std::map<juce::String, int> sources { { "popup-perf-keymap", 28 }, { "popup-perf-velocity", 29 },
                                                       { "popup-perf-notes", 26 }, { "popup-perf-follower", 27 } };
    // The lookup throws for a name that isn't in the map, so every new "popup-perf-" view needs
    // its source number there.
    editor.editModulationSource (sources.at (view));
    auto& panel = *editor.getPerformanceSourceEditor();
    // The panel keeps its state from one window size to the next. Without this test the second
    // size would toggle the point controls off again and move the point once more.
    if (view == "popup-perf-keymap" && ! panel.arePointControlsVisible())
    {
        auto settings = panel.getSettings();
        // A square root rises quickly and then flattens: key 0 gives 0, key 32 about 0.5 and key
        // 127 exactly 1.
        for (int i = 0; i < 128; ++i)
            settings.keyMap[(size_t) i] = std::sqrt ((float) i / 127.0f);
        panel.setSettings (settings);
        panel.togglePointControls();
        // MIDI's 128 notes have 75 white keys, so 35.5 / 75 of the width is the middle of the
        // white key with index 35. That is five full octaves up, note 60. Being a fraction of the
        // width, it holds at every keyboard size.
        panel.getKeyboard().select ({ panel.getKeyboard().getWidth() * 35.5f / 75.0f, 30.0f });
        panel.getGraph().keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    }
    if (view == "popup-perf-notes")
    {
        auto settings = panel.getSettings();
        settings.counterLength = 6;
        panel.setSettings (settings);
    }
    if (view == "popup-perf-follower")
    {
        auto settings = panel.getSettings();
        settings.audioFollowerEnabled = true;
        panel.setSettings (settings);
        // Appends 128 levels, oldest first, as a wave around 0.45 that grows towards the newest:
        // the swing is about a quarter of 0.35 at the start and all of it at the end, so the
        // levels stay between 0.1 and 0.8. The history is computed and no audio is involved.
        for (int i = 0; i < 128; ++i)
            panel.appendFollowerLevel (0.45f + 0.35f * std::sin ((float) i * 0.19f) * std::exp (-(float) (127 - i) / 90.0f));
    }
}

/** The wavetable editor's views, opened on OSC 1 from a four-frame user
    table: Draw, Harmonics, and the three sections of the Tools panel. The
    browser views open nothing here; their picture is drawn over the page. */
void prepareWavetableEditorView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    // Returns before any table is applied. The browser views just need the page behind them, plus
    // a hardware source for the one that shows it, and drawWavetableBrowser adds the rest after
    // the snapshot.
    if (view.startsWith ("wavetable-browser-"))
    {
        if (view == "wavetable-browser-hardware")
            setParameter (processor, "osc1_discrete_source", 3.0f);
        return;
    }

    constexpr int frameSize = 2048, frames = 4;
    std::vector<float> samples ((size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
        {
            const auto phase = juce::MathConstants<double>::twoPi * n / frameSize;
            // The third harmonic grows from frame to frame, 0, 0.083, 0.167 and 0.25, so that the
            // frames look different. The three amplitudes add up to 0.97 at most, which keeps the
            // wave inside full scale.
            samples[(size_t) (f * frameSize + n)] = (float) (0.6 * std::sin (phase) + 0.25 * f / 3.0 * std::sin (3.0 * phase + 0.4)
                                                             + 0.12 * std::sin (5.0 * phase));
        }
    marlume::wavetable::authoring::Document document;
    if (marlume::wavetable::authoring::Document::fromFrames ("Glass Steps", frameSize, samples,
                                                             marlume::wavetable::authoring::SourceKind::newTable, {}, document)
            .wasOk())
        processor.applyUserWavetable (0, document);

    // Opened after the table is applied, since the editor starts from the table oscillator 1 has
    // at that moment.
    editor.showWavetableAuthoringEditor (0);
    auto* wavetableEditor = editor.getWavetableAuthoringEditor();
    if (wavetableEditor == nullptr)
        return;
    if (view == "wavetable-harmonics")
        wavetableEditor->setMode (1);
    if (view.startsWith ("wavetable-tools-"))
    {
        // Controls are looked up by name, and a control that is missing or of another type is
        // passed over without a message. The notification is synchronous, so the panel is open
        // before the section is chosen.
        if (auto* tools = dynamic_cast<juce::Button*> (wavetableEditor->findControl ("Tools")))
            tools->setToggleState (true, juce::sendNotificationSync);
        // Ids are 2 for names ending in "frames", 3 for "import" and 1 for the rest.
        if (auto* section = dynamic_cast<juce::ComboBox*> (wavetableEditor->findControl ("Tools section")))
            section->setSelectedId (view.endsWith ("frames") ? 2 : view.endsWith ("import") ? 3 : 1, juce::sendNotificationSync);
    }
}

/** The wavetable browser as OSC 1's name button shows it, drawn over the
    page at the button (the call-out box itself lives on the desktop). */
void drawWavetableBrowser (juce::Image& picture, const juce::String& view, MARLUMEAudioProcessor& processor)
{
    std::vector<marlume::wavetable::authoring::Document> tables;
    std::array<juce::String, 2> ids;
    if (view == "wavetable-browser-user")
    {
        // The three tables hold the same sine in 256 frames of 2048 samples; what differs in the
        // list is their names.
        for (const auto* name : { "Glass Steps", "Formant Walk", "Hollow Saw" })
        {
            marlume::wavetable::authoring::Document document;
            std::vector<float> samples (256 * 2048);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (double) (i % 2048) / 2048.0);
            if (marlume::wavetable::authoring::Document::fromFrames (name, 2048, samples,
                                                                     marlume::wavetable::authoring::SourceKind::newTable, {}, document)
                    .wasOk())
                tables.push_back (document);
        }
        ids = { tables[0].id, tables[0].id };
    }
    const auto raw = [&processor] (const char* id) { return (int) processor.getParameterState().getRawParameterValue (id)->load(); };
    // The browser is a local that exists just for this drawing. Its choice callback does nothing,
    // as no row is ever clicked, and it takes its current selection from the oscillator's
    // parameters.
    marlume::ui::WavetableBrowserComponent browser (raw ("osc1_wavetable"), raw ("osc1_discrete_source"), raw ("osc1_sample_source"),
                                                    nullptr, tables, ids[0], nullptr, nullptr, ids, [] (const juce::String&, const juce::String&) {});
    if (view == "wavetable-browser-user-empty")
    {
        // With no user tables the browser wouldn't open on this tab by itself, so the tab is set
        // directly and the rows rebuilt by hand.
        browser.selectedTab = marlume::ui::WavetableBrowserComponent::userTabIndex;
        browser.updateRows();
    }

    // Under OSC 1's name, in design coordinates, where the box opens.
    const auto scale = (float) picture.getWidth() / (float) Editor::designWidth;
    const juce::Point<float> at (20.0f, 96.0f);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    // The soft edge of the box: the 430 by 314 area moved 3 down and widened by 2 on each side,
    // from (18, 97) with a size of 434 by 318. It is drawn first, so the browser covers all but
    // its rim.
    g.fillRoundedRectangle (juce::Rectangle<float> (at.x, at.y, 430.0f, 314.0f).translated (0.0f, 3.0f).expanded (2.0f), 6.0f);
    g.setOrigin (at.toInt());
    // The clip is set after the origin is moved, so the browser's local bounds fall on the box. It
    // keeps children that reach beyond the browser from painting over the page.
    g.reduceClipRegion (browser.getLocalBounds());
    browser.paintEntireComponent (g, true);
}

/** The popup views over the synth page: a centred popup with its header,
    an anchored one, a confirmation and a notice. */
void preparePopupView (const juce::String& view, Editor& editor, snapshots::PopupGallery& panel, snapshots::PopupGallery& small)
{
    auto& host = *editor.getExpansionEditorHost();
    auto& confirmation = *editor.getExpansionConfirmation();
    if (view == "popup-centred")
    {
        host.show (panel, "Popup look and buttons", 760, 560, false);
    }
    else if (view == "popup-anchored")
    {
        // The size appears twice, here and in the anchor rectangle, and both have to say 425 by
        // 188.
        host.show (small, {}, 425, 188, true);
        host.anchorTo ({ 719, 214, 425, 188 });
    }
    else if (view == "popup-confirm")
    {
        // The callback ignores the answer, and none comes: the confirmation stays open for the
        // picture until prepareView hides it for the next one.
        confirmation.show ("Clear the FX rack", "Every effect slot is emptied. Undo brings the rack back.", "Clear rack", [] (bool) {});
    }
    else if (view == "popup-notice")
    {
        // An empty label for the confirming button is what turns the confirmation into a notice.
        confirmation.show ("Modulation assignment failed", "No modulation targets are available.", {}, [] (bool) {});
    }
    else if (view.startsWith ("popup-perf-"))
    {
        preparePerformanceView (view, editor);
    }
}

juce::Image drawPopupGallery (snapshots::PopupGallery& gallery, const snapshots::WindowSize& size)
{
    gallery.setBounds (0, 0, Editor::designWidth, Editor::designHeight);
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    g.fillAll (marlume::ui::ExpansionLookAndFeel::dark);
    gallery.paintEntireComponent (g, true);
    return image;
}

// Walks the whole tree and gathers the names of the components that carry the pending property.
// The names go into a set, so they print in order, and several components with one name are listed
// and counted once.
void listPendingComponents (juce::Component& root)
{
    std::set<juce::String> pending;
    // A std::function, because the lambda has to be able to call itself.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& component) {
        if (component.getProperties().contains (marlume::ui::pendingComponentProperty))
            pending.insert (component.getName());
        for (auto* child : component.getChildren())
            walk (*child);
    };
    walk (root);

    std::cout << "Components still to be completed (" << pending.size() << "):\n";
    for (const auto& name : pending)
        std::cout << "  " << name << "\n";
}
} // namespace

// Parses the options, draws and writes every view at every size, and then optionally checks the
// files on disk. Most problems are counted and the run goes on, so one run reports them all. The
// exit code is 0 for success, 1 for any failure and 2 for wrong arguments or an output folder that
// can't be made.
int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::File folder;
    juce::File reference;
    bool verify = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        // The option needs a value after it: "--output" as the last argument fails this test,
        // falls through to the last branch and prints the usage. An absolute path is taken as it
        // is, a relative one from the working directory.
        if (argument == "--output" && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (argument == "--verify")
            verify = true;
        else if (argument == "--compare" && i + 1 < argc)
            reference = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
        {
            std::cerr << "usage: marlume_editor_snapshots --output <folder> [--verify] [--compare <folder>]\n";
            return 2;
        }
    }
    // An output folder is required, so leaving the option out ends here as well. A folder that
    // already exists is accepted.
    if (folder == juce::File() || ! folder.createDirectory())
    {
        std::cerr << "usage: marlume_editor_snapshots --output <folder> [--verify] [--compare <folder>]\n";
        return 2;
    }

    int failures = 0;
    {
        // Declared before the editor so that it is destroyed after it, as the editor refers to the
        // processor all its life. The scope ends before the files are checked.
        MARLUMEAudioProcessor processor;
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));
        editor->setVisible (true);
        snapshots::PopupGallery popupPanel (false, false), anchoredPanel (true, true), gallerySheet (true, false);
        snapshots::ConnectionViews connectionViews (processor, *editor);

        // The views run in the order of the list on one shared editor and processor. That order
        // counts where a view leaves something behind, such as the note that the playing envelope
        // view holds.
        for (const juce::String view : snapshots::viewNames)
        {
            for (const auto& size : snapshots::windowSizes)
            {
                juce::Image picture;
                // The sheets come first and are tested by name or prefix; they draw into an image
                // of their own and skip prepareView. "popup-gallery" has to be caught here, before
                // the window branch treats the "popup-" prefix as a popup over the page.
                if (view == "background-flat")
                {
                    picture = drawFlatBackground (size);
                }
                else if (view == "knob-sheet")
                {
                    picture = drawKnobSheet (size);
                }
                else if (view == "strip-normal")
                {
                    picture = drawStripSheet (*editor, processor, size);
                }
                else if (view.startsWith ("controls-"))
                {
                    picture = drawControlSheet (view, *editor, processor, size);
                }
                else if (view == "popup-gallery")
                {
                    picture = drawPopupGallery (gallerySheet, size);
                }
                else if (snapshots::isPresetLibraryView (view))
                {
                    picture = snapshots::drawPresetLibraryView (view, size);
                }
                else if (view == "lfo-custom-curve")
                {
                    picture = drawCustomLfoSheet (*editor, processor, size);
                }
                else if (snapshots::FxCardSheet::isSheetView (view))
                {
                    snapshots::FxCardSheet sheet (view, processor, *editor);
                    picture = juce::Image (juce::Image::ARGB, size.width, size.height, true);
                    juce::Graphics g (picture);
                    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
                    sheet.paintEntireComponent (g, true);
                }
                else
                {
                    // The size is set before the view is prepared, because several views work out
                    // pointer positions from the laid-out controls.
                    editor->setSize (size.width, size.height);
                    if (! prepareView (view, *editor, processor))
                    {
                        // A view that can't be prepared writes no picture and is counted once for
                        // each size; the run then goes on with the next size.
                        ++failures;
                        continue;
                    }
                    // Has to follow prepareView, which hides the popup host and the confirmation
                    // that this call opens.
                    if (view.startsWith ("popup-"))
                        preparePopupView (view, *editor, popupPanel, anchoredPanel);
                    if (snapshots::ConnectionViews::handles (view) && ! connectionViews.prepare (view))
                    {
                        std::cerr << "The view " << view << " could not be prepared\n";
                        ++failures;
                        continue;
                    }
                    // The window already has the size of the picture, so the snapshot is taken at
                    // a scale of 1 and the editor does the scaling in its own layout.
                    picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
                    // The routes are put back right after the snapshot, while the picture is
                    // already safe in the image, so the next view has the stored matrix.
                    if (view.startsWith ("matrix-"))
                        restoreMatrixRoutes (processor);
                    connectionViews.finish();
                    if (view.startsWith ("wavetable-browser-"))
                        drawWavetableBrowser (picture, view, processor);
                    if (view == "coarse-drag")
                    {
                        // The drag is ended before its route is removed, as it still works on that
                        // route's badge. Both happen for each size, since the next one starts the
                        // drag again.
                        if (auto* knob = editor->findKnobControl ("osc1_coarse"))
                            knob->endBadgeAmountDrag();
                        // The views after it show the patch without the drag's route.
                        editor->clearModulationAssignment (marlume::modulation::TargetID (5), 8);
                    }
                }

                const auto file = snapshots::pictureFile (folder, view, size);
                if (! writePng (picture, file))
                {
                    std::cerr << "Cannot write " << file.getFullPathName() << "\n";
                    ++failures;
                }
            }
        }

        // Done while the editor still exists: open menus are closed, the pending components are
        // read from the live tree and the preset library views are shut before the processor goes.
        juce::PopupMenu::dismissAllActiveMenus();
        listPendingComponents (*editor);
        snapshots::closePresetLibraryViews();
    }

    // Reads the files back from disk, so it covers the encoding and writing as well as the
    // drawing. It goes through every view, including those that failed above, so one missing
    // picture can add to the count twice.
    if (verify)
        for (const juce::String view : snapshots::viewNames)
            for (const auto& size : snapshots::windowSizes)
            {
                const auto file = snapshots::pictureFile (folder, view, size);
                if (const auto problem = snapshots::checkPicture (file, size.width, size.height); problem.isNotEmpty())
                {
                    std::cerr << file.getFileName() << ": " << problem << "\n";
                    ++failures;
                }
            }

    // Two runs of one build draw the same pictures: the live displays show
    // the content each view scripts, never the clock or an earlier view.
    if (reference != juce::File())
        for (const juce::String view : snapshots::viewNames)
            for (const auto& size : snapshots::windowSizes)
            {
                const auto file = snapshots::pictureFile (folder, view, size);
                // An empty result means the two pictures agree. The same function names the file
                // in both folders, so the other folder has to come from this tool with the same
                // views and sizes.
                if (const auto difference = snapshots::comparePictures (file, snapshots::pictureFile (reference, view, size));
                    difference.isNotEmpty())
                {
                    std::cerr << file.getFileName() << ": " << difference << "\n";
                    ++failures;
                }
            }

    std::cout << (failures == 0 ? "Pictures written to " : "Pictures with failures in ") << folder.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}

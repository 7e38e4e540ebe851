/*
 * Pins the editor's fixed pixel layout: where controls sit, which of them show, and which drawing
 * style they take. What shows depends on the main page, the selected LFO and filter tabs, and
 * parameters such as the voice mode, the arp mode and the sample source. Page and tab calls are
 * checked straight after they return, whereas a parameter write is followed by an explicit
 * applyFixedLayoutInternal, which reads the new value and places things again. The last test
 * leaves the layout aside and calls the style switches on single controls, to fix which may run
 * once and which may be repeated.
 */
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"

#include <map>

namespace
{
using Editor = MARLUMEAudioProcessorEditor;
using Rect = juce::Rectangle<int>;

// The caller owns the result. It is null if the processor returns an editor of another type.
std::unique_ptr<Editor> openEditor (MARLUMEAudioProcessor& processor)
{
    return std::unique_ptr<Editor> (dynamic_cast<Editor*> (processor.createEditor()));
}

// Takes the value in the parameter's own units, such as 2 for the third voice mode, and maps it to
// the 0 to 1 range that setValueNotifyingHost expects. The assertion needs a void function and
// leaves only this helper, so the calling test carries on after an unknown id.
void setParameter (MARLUMEAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Bounds and visibility of everything on the canvas. */
std::vector<std::pair<Rect, bool>> picture (juce::Component& content)
{
    std::vector<std::pair<Rect, bool>> list;
    // Held in a std::function because the lambda calls itself by name. A parent is listed before
    // its children, in child order, so two equal lists also mean that the order of the components
    // is unchanged.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& component) {
        for (auto* child : component.getChildren())
        {
            // Bounds are relative to the parent, and isVisible is the component's own flag, so a
            // child of a hidden parent can still be listed as visible.
            list.emplace_back (child->getBounds(), child->isVisible());
            walk (*child);
        }
    };
    walk (content);
    return list;
}

// A knob that doesn't exist counts as not shown, so a false result alone doesn't tell a hidden
// knob from a mistyped id.
bool knobShown (Editor& editor, const char* id)
{
    auto* knob = editor.findKnobControl (id);
    return knob != nullptr && knob->isVisible();
}

class FixedLayout : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        processor->editorNavigation = 0;
        editor = openEditor (*processor);
    }

    std::unique_ptr<Editor> editor;
};
} // namespace

TEST_F (FixedLayout, SynthPagePlacesTheKnobFacesOfTheArtwork)
{
    // Canvas positions and sizes of the knob faces. The size goes with the filmstrip checked
    // further down: 50 for master_volume, 42 for stereo_width, 36 for glide_time and 24 for
    // osc1_pm_amount.
    const std::pair<const char*, Rect> faces[] {
        { "master_volume", { 1080, 147, 50, 50 } }, { "stereo_width", { 1084, 244, 42, 42 } },
        { "osc1_wave_position", { 173, 113, 72, 72 } }, { "osc2_level", { 352, 107, 28, 82 } },
        { "osc2_unison_blend", { 504, 294, 30, 30 } }, { "sub_level", { 586, 304, 30, 30 } },
        { "glide_time", { 36, 297, 36, 36 } }, { "noise_pan", { 674, 299, 36, 36 } },
        { "filter_key_tracking", { 984, 296, 42, 42 } }, { "osc1_pm_amount", { 123, 137, 24, 24 } },
        { "filter_mix", { 1015, 91, 24, 24 } }, { "lfo1_waveform", { 348, 460, 100, 100 } },
    };
    for (const auto& [id, rect] : faces)
    {
        EXPECT_EQ (editor->getKnobLayoutBoundsForTesting (id), rect) << id;
        EXPECT_TRUE (knobShown (*editor, id)) << id;
        auto& slider = editor->findKnobControl (id)->getSlider();
        // Screen width and local width agree only while no transform scales the slider, so its
        // artwork is drawn pixel for pixel.
        EXPECT_EQ (slider.getScreenBounds().getWidth(), editor->findKnobControl (id)->getSlider().getWidth());
        EXPECT_EQ (slider.getBounds().getWidth(), rect.getWidth()) << id << ": the face fills the well";
    }
    EXPECT_TRUE (editor->getKnobLayoutBoundsForTesting ("no_such_knob").isEmpty());
    EXPECT_FALSE (knobShown (*editor, "polyphony")) << "knobs without a place stay hidden";

    // The styles the artwork needs.
    const std::pair<const char*, const char*> styles[] {
        { "master_volume", "synth50Filmstrip" }, { "stereo_width", "synth42Filmstrip" }, { "glide_time", "synth36Filmstrip" },
        { "osc1_pm_amount", "synth24Filmstrip" }, { "lfo4_waveform", "topSectionWaveFilmstrip" },
    };
    // The style is read from flags in the slider's properties. A missing flag converts to false,
    // so it fails here just like one that was switched off.
    for (const auto& [id, flag] : styles)
        EXPECT_TRUE ((bool) editor->findKnobControl (id)->getSlider().getProperties()[flag]) << id;
    EXPECT_EQ (marlume::ui::getMarlumeRotaryLookAndFeel().chooseDrawing (editor->findKnobControl ("glide_time")->getSlider()).strip,
               marlume::ui::MarlumeRotaryLookAndFeel::knob36)
        << "a synth-36 pitch knob loses its readout";

    // The slider's bounds are relative to its macro control, so the control's position is added to
    // get canvas coordinates.
    EXPECT_EQ (editor->getMacroControls()[3]->getSlider().getBounds() + editor->getMacroControls()[3]->getPosition(), Rect (262, 496, 36, 36));
    EXPECT_EQ (editor->getMacroControls()[3]->getSourceHandle().getBounds() + editor->getMacroControls()[3]->getPosition(), Rect (306, 478, 6, 10))
        << "the handle art sits one pixel above its area";
    ASSERT_NE (editor->getXYPad(), nullptr);
    EXPECT_EQ (editor->getXYPad()->getBounds(), Rect (0, 546, 155, 137));
    EXPECT_EQ (editor->getXYPad()->getSourceHandle (1).getBounds(), Rect (117, 7, 27, 12));
    EXPECT_EQ (editor->getPerformanceStrip()->getBounds(), Rect (11, 491, 132, 47));

    // A second pass changes nothing.
    const auto before = picture (editor->getContent());
    // The layout runs again after every change of state, so it has to set absolute positions. Code
    // that shifted a control from its current place would drift with each pass and fail here.
    editor->applyFixedLayoutInternal();
    EXPECT_EQ (picture (editor->getContent()), before);
}

TEST_F (FixedLayout, NotePriorityFollowsTheVoiceModeAndThePage)
{
    auto* priority = editor->findChoiceControl ("note_priority");
    ASSERT_NE (priority, nullptr);

    setParameter (*processor, "voice_mode", 0.0f);
    // The parameter write alone isn't relied on to move anything; the pass is what reads the voice
    // mode.
    editor->applyFixedLayoutInternal();
    EXPECT_FALSE (priority->isVisible()) << "Poly";

    for (const auto mode : { 1.0f, 2.0f })
    {
        setParameter (*processor, "voice_mode", mode);
        editor->applyFixedLayoutInternal();
        EXPECT_TRUE (priority->isVisible()) << mode;
        EXPECT_EQ (priority->getBounds(), Rect (77, 443, 52, 20)) << mode;
        EXPECT_TRUE (priority->hasInlineText());
    }

    // The voice mode is still 2 from the loop, so the page alone hides the control here, and going
    // to the FX page brings it back without another layout pass.
    editor->selectMainPage (Editor::MainPage::matrix);
    EXPECT_FALSE (priority->isVisible()) << "no lower area on the matrix";
    editor->selectMainPage (Editor::MainPage::fx);
    EXPECT_TRUE (priority->isVisible());
}

TEST_F (FixedLayout, MatrixFxAndArpPages)
{
    editor->selectMainPage (Editor::MainPage::matrix);
    EXPECT_TRUE (editor->getModMatrix()->isVisible());
    // The matrix starts below the top 63 pixels and ends at 63 + 632 = 695, the full width of the
    // canvas.
    EXPECT_EQ (editor->getModMatrix()->getBounds(), Rect (0, 63, 1160, 632));
    for (const auto& macro : editor->getMacroControls())
        EXPECT_FALSE (macro->isVisible());
    EXPECT_FALSE (editor->getLfoTabs()->isVisible());
    EXPECT_FALSE (editor->getEnvelopeTabs()->isVisible());
    EXPECT_FALSE (editor->getVoiceModeControl()->isVisible());
    EXPECT_FALSE (editor->getPerformanceStrip()->isVisible());
    EXPECT_FALSE (editor->getXYPad()->isVisible());
    // Goes through the whole knob list, so a knob added later must be hidden on the matrix page
    // too.
    for (const auto& knob : editor->getKnobs())
        EXPECT_FALSE (knob->isVisible()) << knob->getParameterId();
    EXPECT_TRUE (editor->getBackground().isVisible());
    EXPECT_EQ (editor->getBackground().page, 3);

    // The order matters: arp comes last and stays selected for the checks after the loop.
    for (const auto page : { Editor::MainPage::fx, Editor::MainPage::arp })
    {
        editor->selectMainPage (page);
        EXPECT_EQ (editor->getPerformanceStrip()->getBounds(), Rect (11, 491, 132, 47)) << page;
        EXPECT_TRUE (editor->getPerformanceStrip()->isCompact());
        EXPECT_FALSE (editor->getPerformanceStrip()->getPitchWheel().isVisible());
        EXPECT_FALSE (knobShown (*editor, "master_volume"));
    }
    EXPECT_TRUE (knobShown (*editor, "nuvra_arp_density"));
    EXPECT_EQ (editor->getKnobLayoutBoundsForTesting ("nuvra_arp_time_warp"), Rect (1054, 211, 60, 60));
    EXPECT_EQ (editor->getPageButton (1).getButtonText(), "NUVRA ARP");

    // The page isn't changed here. The mode alone swaps the two sets of arp knobs, the caption of
    // the page button and the background.
    setParameter (*processor, "arp_mode", 1.0f);
    editor->applyFixedLayoutInternal();
    EXPECT_EQ (editor->getPageButton (1).getButtonText(), "ARP");
    EXPECT_TRUE (editor->getBackground().classicArp);
    EXPECT_FALSE (knobShown (*editor, "nuvra_arp_density"));
    EXPECT_TRUE (knobShown (*editor, "classic_arp_groove"));
    EXPECT_EQ (editor->getKnobLayoutBoundsForTesting ("classic_arp_life"), Rect (765, 277, 60, 60));
    for (const auto& button : editor->getClassicReadouts())
        EXPECT_TRUE (button.label->isVisible()) << button.label->getText() << " " << button.bounds.toString();
}

TEST_F (FixedLayout, LfoTabFilterTabAndTheSampleSourcesHideWhatTheyReplace)
{
    // Tab 2 is LFO 3. Its waveform knob takes the very rectangle that lfo1_waveform has when the
    // editor opens, so the knobs of the other LFOs must be hidden or they would overlap.
    editor->getLfoTabs()->selectTab (2);
    EXPECT_EQ (editor->getKnobLayoutBoundsForTesting ("lfo3_waveform"), Rect (348, 460, 100, 100));
    for (const auto* id : { "lfo1_waveform", "lfo2_waveform", "lfo4_waveform" })
        EXPECT_FALSE (knobShown (*editor, id)) << id;
    EXPECT_TRUE (knobShown (*editor, "lfo3_waveform"));
    EXPECT_FALSE (editor->findKnobControl ("lfo3_waveform")->getWavetableNameButton().isVisible());
    EXPECT_TRUE (editor->findKnobControl ("osc2_wave_position")->getWavetableNameButton().isVisible());

    editor->selectFilterTab (1);
    EXPECT_EQ (editor->getKnobLayoutBoundsForTesting ("filter2_cutoff"), Rect (762, 296, 42, 42));
    EXPECT_TRUE (knobShown (*editor, "filter2_cutoff"));
    EXPECT_FALSE (knobShown (*editor, "filter_cutoff"));
    EXPECT_FALSE (knobShown (*editor, "filter_mix"));
    EXPECT_TRUE (knobShown (*editor, "filter2_mix"));
    // The underscore in the prefix limits this to the first filter: "filter_cutoff" matches and
    // "filter2_cutoff" doesn't.
    for (const auto& readout : editor->getTopSectionReadouts())
        if (readout.parameterId.startsWith ("filter_"))
        {
            EXPECT_FALSE (readout.label->isVisible()) << readout.parameterId;
        }

    ASSERT_NE (editor->getPmKnob(), nullptr);
    EXPECT_TRUE (editor->getPmKnob()->isVisible());
    // The PM amount belongs to oscillator 1, yet it is the sample source of oscillator 2 that
    // takes away both the knob and its readout.
    setParameter (*processor, "osc2_sample_source", 1.0f);
    editor->applyFixedLayoutInternal();
    EXPECT_FALSE (editor->getPmKnob()->isVisible());
    for (const auto& readout : editor->getTopSectionReadouts())
        if (readout.parameterId == "osc1_pm_amount")
        {
            EXPECT_FALSE (readout.label->isVisible());
        }
}

TEST_F (FixedLayout, StyleSwitchesRunOnceAndToggleSwitchesRestyle)
{
    auto& state = processor->getParameterState();
    // Built here instead of taken from the editor, so the style call under test is the first one
    // this knob gets.
    marlume::ui::KnobControl release (state, "env1_release", "Release", *editor, false, marlume::modulation::TargetID (0));
    release.enableSynth36FilmstripStyle();
    // The sensitivity is the drag distance in pixels for the full range, so 1400 makes the release
    // knob finer than the coarse knob below at 420, although both get the same style call.
    EXPECT_EQ (release.getSlider().getMouseDragSensitivity(), 1400);

    marlume::ui::KnobControl coarse (state, "master_coarse", "Coarse", *editor, false, marlume::modulation::TargetID (0));
    EXPECT_TRUE ((bool) coarse.getSlider().getProperties()["topSectionPitchOverlay"]);
    coarse.enableSynth36FilmstripStyle();
    EXPECT_EQ (coarse.getSlider().getMouseDragSensitivity(), 420);
    // The key has to be gone, not just set to false, because contains tests for its presence.
    EXPECT_FALSE (coarse.getSlider().getProperties().contains ("topSectionPitchOverlay"));
    EXPECT_FALSE (coarse.pitchOverlay);
    EXPECT_FALSE (coarse.getNameLabel().isVisible());

    // A second call does nothing: what happened in between stays.
    coarse.getSlider().setMouseDragSensitivity (77);
    coarse.getNameLabel().setVisible (true);
    // Both values were chosen to clash with the style: if it ran again, the sensitivity would go
    // back to 420 and the name label would be hidden.
    coarse.enableSynth36FilmstripStyle();
    EXPECT_EQ (coarse.getSlider().getMouseDragSensitivity(), 77);
    EXPECT_TRUE (coarse.getNameLabel().isVisible());

    marlume::ui::KnobControl level (state, "osc1_level", "Level", *editor, false, marlume::modulation::TargetID (0));
    EXPECT_EQ (level.getSlider().getSliderStyle(), juce::Slider::LinearVertical);
    level.enableTopSectionOutputLevelStyle();
    EXPECT_EQ (level.getSlider().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    // Compares addresses: the style must use the one shared look-and-feel object, not a copy of
    // it.
    EXPECT_EQ (&level.getSlider().getLookAndFeel(), static_cast<juce::LookAndFeel*> (&marlume::ui::getMarlumeRotaryLookAndFeel()));
    EXPECT_FALSE (level.levelFader);

    auto* sync = editor->findToggleControl ("osc_phase_sync");
    ASSERT_NE (sync, nullptr);
    EXPECT_EQ (sync->getButton().offText, "SYNC");
    EXPECT_EQ (sync->getButton().onText, "SYNC");
    EXPECT_EQ (sync->getButton().syncUnderlineWidth, 25);
    // Unlike the knob style above, this one takes effect again on a control that the editor has
    // already styled: the underline goes from 25 to 30.
    sync->enableSyncWordTextStyle ("PHASE", 30);
    EXPECT_EQ (sync->getButton().onText, "PHASE");
    EXPECT_EQ (sync->getButton().syncUnderlineWidth, 30);
    auto* glide = editor->findToggleControl ("glide_legato");
    EXPECT_EQ (glide->getButton().offText, "ALWAYS");
    EXPECT_EQ (glide->getButton().onText, "FINGERED");
    EXPECT_TRUE (glide->getButton().houseChipTextStyle);
    EXPECT_TRUE (editor->findKnobControl ("glide_time")->singleBadgeRow);
}

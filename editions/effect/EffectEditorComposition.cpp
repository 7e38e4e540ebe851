// The effect edition's editor: the controls it creates after the shared
// header, the fixed layout of its two pages and its popup tools, as steps of
// the one editor class that the edition's shell hands it.

#include "editions/effect/EffectEditorComposition.h"

#include "editions/effect/EffectCredits.h"
#include "editions/effect/EffectLowerAreaLayout.h"
#include "editions/effect/EffectPageNavigation.h"
#include "editions/effect/EffectWindowSize.h"
#include "editions/effect/MasterVolumeReadout.h"
#include "plugin/PluginProcessor.h"
#include "parameters/ParameterIds.h"
#include "ui/PluginEditor.h"
#include "ui/controls/ParameterReadoutLabel.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/sections/LfoPanelGeometry.h"

namespace
{
namespace ui = marlume::ui;
using marlume::product::EffectLowerAreaLayout;
using marlume::product::EffectWindowSize;

// Position and size are rounded separately, not the edges: x 10.4 with width 20.4 becomes 10 and
// 20, so the right edge lands on 30 although it was 30.8.
juce::Rectangle<int> designRect (EffectLowerAreaLayout::Rect r)
{
    return juce::Rectangle<float> (r.x, r.y, r.w, r.h).toNearestInt();
}

// A plain function, so that its address can be stored in the composition.
int shownEffectPage (int requested)
{
    return marlume::product::EffectPageNavigation::shownPage (requested);
}

constexpr juce::uint32 captionInk = 0xff151517;
} // namespace

namespace marlume::product
{
const ui::EditorComposition& effectEditorComposition()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for every editor.
    static const ui::EditorComposition composition = [] {
        using Editor = MARLUMEAudioProcessorEditor;
        ui::EditorComposition c;
        // These are member functions of the editor, which lets the edition's steps reach its
        // private controls while the editor class itself stays shared.
        c.initialise = &Editor::initialiseEffectEditor;
        c.layout = &Editor::layoutEffectEditor;
        c.layoutTools = &Editor::layoutEffectTools;
        c.shownPage = &shownEffectPage;
        c.fxRackLayout = &ui::FxRackPageLayout::effectEdition();
        c.mpeMenuItem = false;
        return c;
    }();
    return composition;
}
} // namespace marlume::product

// Creates the edition's controls first and sizes the window afterwards, because the layout
// dereferences several of them without a null check. Page selection and the timer come last, when
// everything they touch has been made.
void MARLUMEAudioProcessorEditor::initialiseEffectEditor()
{
    using marlume::modulation::TargetID;
    using Layout = EffectLowerAreaLayout;
    namespace fonts = ui::MarlumeFonts;
    auto& state = processor.getParameterState();

    // Two pages only: FX RACK and MATRIX.
    pageButtons[MainPage::synth]->setVisible (false);
    // The shared header's buttons are hidden, not removed, and layoutEffectEditor() hides them
    // again on every pass.
    pageButtons[MainPage::arp]->setVisible (false);
    pageButtons[MainPage::fx]->setButtonText ("FX RACK");

    for (int i = 0; i < Layout::numMacros; ++i)
    {
        // Index, name and number run side by side: i = 0 gives the first macro's parameter, the
        // name "1" and the number 8.
        auto macro = std::make_unique<MacroControl> (state, marlume::parameters::ids::macro[(size_t) i], juce::String (i + 1), *this, 8 + i);
        macro->enableSynth36FilmstripStyle();
        content.addAndMakeVisible (*macro);
        // The position in this vector is the macro's index in layoutEffectEditor(), so the order
        // of insertion matters.
        macroControls.push_back (std::move (macro));
    }

    // The output section's two knobs, each with its caption under the 1160 x
    // 742 design; the width knob shows its value and modulation texts in its
    // caption while it is edited.
    const auto addOutputKnob = [this, &state] (const char* id, const char* caption, int target, juce::Rectangle<int> captionBounds) {
        auto knob = std::make_unique<KnobControl> (state, id, caption, *this, true, TargetID (target));
        knob->enableSynth36FilmstripStyle();
        auto label = std::make_unique<juce::Label> (juce::String(), caption);
        label->setFont (fonts::interRegular (12.5f));
        label->setColour (juce::Label::textColourId, juce::Colour (captionInk));
        label->setJustificationType (juce::Justification::centred);
        label->setBorderSize ({});
        // Clicks on the caption fall through to whatever lies beneath it.
        label->setInterceptsMouseClicks (false, false);
        label->setBounds (captionBounds);
        // Target 107 is the width knob. It keeps a raw pointer to the label, which stays good
        // after the unique_ptr is moved into topSectionReadouts, since the label itself does not
        // move.
        if (target == 107)
            knob->setExternalValueLabel (label.get(), caption);
        content.addAndMakeVisible (*label);
        topSectionReadouts.push_back ({ id, caption, captionBounds, std::move (label) });
        content.addAndMakeVisible (*knob);
        // The raw pointer is taken before the next line moves ownership into knobs; in the
        // opposite order it would be null.
        modulatableKnobs.push_back (knob.get());
        knobs.push_back (std::move (knob));
    };
    addOutputKnob ("master_volume", "Output Volume", 100, designRect (Layout::masterVolumeCaption));
    addOutputKnob ("stereo_width", "Width", 107, designRect (Layout::stereoWidthCaption));

    {
        auto toggle = std::make_unique<ToggleControl> (state, "mono_bass", "Bass Mono", *this);
        toggle->enableCompactTextStyle ("Bass Mono", "Bass Mono");
        content.addAndMakeVisible (*toggle);
        toggleControls.push_back (std::move (toggle));
    }

    masterVolumeValueLabel = std::make_unique<ui::ParameterReadoutLabel> (state.getParameter ("master_volume"), [] (float gain) {
        return marlume::product::MasterVolumeReadout::text (gain);
    });
    masterVolumeValueLabel->setFont (fonts::makeFont (fonts::interMediumTypeface(), 13.5f));
    masterVolumeValueLabel->setColour (juce::Label::textColourId, juce::Colour (captionInk));
    masterVolumeValueLabel->setJustificationType (juce::Justification::centred);
    masterVolumeValueLabel->setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (*masterVolumeValueLabel);

    xyPad = std::make_unique<ui::XYPadControl> (state, *this);
    xyPad->setGeometry (ui::XYPadControl::effectGeometry());
    content.addAndMakeVisible (*xyPad);

    lfoTabs = std::make_unique<ui::LfoTabsControl> (state, *this, ui::LfoPanelGeometry::effectEdition());
    content.addAndMakeVisible (*lfoTabs);
    addLfoPageControls();

    // The wave knobs take no routes here (the synthesiser's carry 80 to 83).
    for (int i = 0; i < 4; ++i)
    {
        // i = 0 to 3 gives the parameters lfo1_waveform to lfo4_waveform.
        auto knob = std::make_unique<KnobControl> (state, "lfo" + juce::String (i + 1) + "_waveform", "Wave", *this, false, TargetID (0));
        knob->enableTopSectionWaveFilmstripStyle();
        knob->refreshCustomLfoShape (i);
        // knobs owns the control; this array finds it by LFO index, so that the layout can show
        // the one that belongs to the selected tab.
        lfoWaveKnobs[(size_t) i] = knob.get();
        content.addAndMakeVisible (*knob);
        knobs.push_back (std::move (knob));
    }
    // The layout decides which wave knob is visible, so a change of tab needs a new pass.
    lfoTabs->onTabChanged = [this] { resized(); };
    addRackCardKnobs();

    // The MATRIX page is built when first shown.

    outputMeter = std::make_unique<ui::OutputMeterControl> (processor, ui::OutputMeterControl::effectGeometry());
    outputMeter->setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (*outputMeter);

    // The preset library is built when first opened.
    createLogoHotZone();
    createCreditsOverlay (marlume::product::EffectCredits::roster);

    initialiseExpansionEditors();
    {
        using Tool = ui::ExpansionToolButton;
        matrixPerformanceSourcesTool = std::make_unique<Tool> ("Matrix performance sources", Tool::sliders, false);
        matrixPerformanceSourcesTool->onClick = [this] { showPerformanceSourceEditor(); };
        // Added as a hidden child; layoutEffectTools() places it but keeps it hidden.
        content.addChildComponent (*matrixPerformanceSourcesTool);
    }

    setResizable (true, true);
    // Limits and aspect ratio are in place before the opening size is set below.
    setResizeLimits (EffectWindowSize::minimumWidth, EffectWindowSize::minimumHeight, EffectWindowSize::maximumWidth,
                     EffectWindowSize::maximumHeight);
    getConstrainer()->setFixedAspectRatio (EffectWindowSize::aspectRatio);

    const auto size = EffectWindowSize::openingSize (processor.editorWidth.load(), processor.editorHeight.load());
    // setSize() can trigger a layout at once, so every control the layout dereferences must exist
    // by this line.
    setSize (size.x, size.y);
    // Switched on only after the opening setSize(), so that call still runs with it off.
    sizeStoreEnabled = true;

    // The filter flag is carried but not taken here (nothing shows filter tabs).
    selectMainPage (ui::EditorNavigation::pageOf (processor.editorNavigation.load()));
    lastStateLoadGeneration = processor.getStateLoadGeneration();
    updateUiVisibility();
    // The timer runs 24 times a second while showing is set and otherwise twice, about every 42 ms
    // against every 500 ms.
    startTimerHz (showing ? 24 : 2);
    updateKnobModulationBadges();
}

// Sets visibility for both pages first, then positions the FX RACK controls only when that page is
// current. Later toFront() calls settle the stacking, so their order matters.
void MARLUMEAudioProcessorEditor::layoutEffectEditor()
{
    using Layout = EffectLowerAreaLayout;

    // The background is repainted for a change of page only, not for each layout pass, such as one
    // caused by an LFO tab.
    if (background->page != currentPage)
    {
        background->page = currentPage;
        background->repaint();
    }

    pageButtons[MainPage::synth]->setVisible (false);
    pageButtons[MainPage::arp]->setVisible (false);
    pageButtons[MainPage::fx]->setBounds (designRect (Layout::fxRackButton));
    pageButtons[MainPage::matrix]->setBounds (designRect (Layout::matrixButton));

    const auto matrix = currentPage == MainPage::matrix;
    fxRackPage->setBounds (designRect (Layout::fxRackPage));
    fxRackPage->setVisible (! matrix);
    // Null until the MATRIX page has been built.
    if (modMatrix != nullptr)
    {
        modMatrix->setBounds (designRect (Layout::matrixPage));
        modMatrix->setVisible (matrix);
    }

    // There is no null check here: all four controls must have been created before the first
    // layout.
    for (auto* component : std::initializer_list<juce::Component*> { xyPad.get(), lfoTabs.get(), masterVolumeValueLabel.get(), outputMeter.get() })
        component->setVisible (! matrix);
    // This also shows all four wave knobs; the loop over the LFOs below hides three of them again.
    for (auto& knob : knobs)
        knob->setVisible (! matrix);
    for (auto& toggle : toggleControls)
        toggle->setVisible (! matrix);
    for (auto& macro : macroControls)
        macro->setVisible (! matrix);
    for (auto& readout : topSectionReadouts)
        readout.label->setVisible (! matrix);

    if (matrix)
    {
        matrixPage().toFront (false);
        // Everything placed below is hidden on MATRIX, so it keeps its old bounds until FX RACK
        // returns and a full pass runs.
        return;
    }
    fxRackPage->refresh();

    xyPad->setBounds (designRect (Layout::xyPad));
    lfoTabs->setBounds (designRect (Layout::lfoPanel));
    // One wave knob at a time: the selected tab's, under the panel's preview.
    const auto tab = juce::jlimit (0, 3, lfoTabs->getSelectedTab());
    // The four knobs share one place. The tab was clamped to 0 to 3, so an index of -1 shows the
    // first knob and 7 the last, and never none.
    for (int i = 0; i < 4; ++i)
        if (auto* knob = lfoWaveKnobs[(size_t) i])
        {
            knob->setLayoutBounds (designRect (Layout::lfoWaveDial.bounds()));
            knob->setVisible (i == tab);
        }

    for (int i = 0; i < (int) macroControls.size(); ++i)
    {
        auto& macro = *macroControls[(size_t) i];
        // The macro must be placed before its name, whose bounds are made relative to the macro's
        // position: with the macro at (300, 400), a name at (310, 480) in the design goes to (10,
        // 80).
        macro.setSynth36LayoutBounds (designRect (Layout::macroDial (i).bounds()), designRect (Layout::macroSourceHandle (i)), {});
        // The name centred over its knob, inside the area the control spans.
        macro.getNameLabel().setBounds (designRect (Layout::macroName (i)) - macro.getPosition());
    }

    outputMeter->setBounds (designRect (Layout::outputMeter));

    // The panel is raised first and its tabs after it, so the panel cannot cover them. Passing
    // false leaves the keyboard focus where it is.
    lfoTabs->toFront (false);
    for (int i = 0; i < lfoTabs->getPageCount(); ++i)
        lfoTabs->getTab (i).toFront (false);

    // The knob is looked up by parameter ID, and a missing one is skipped.
    if (auto* knob = findKnobControl ("master_volume"))
    {
        knob->setLayoutBounds (designRect (Layout::masterVolumeDial.bounds()));
        knob->toFront (false);
    }
    if (auto* knob = findKnobControl ("stereo_width"))
    {
        knob->setLayoutBounds (designRect (Layout::stereoWidthDial.bounds()));
        knob->toFront (false);
    }
    if (auto* toggle = findToggleControl ("mono_bass"))
        placeComponent (toggle, designRect (Layout::bassMonoToggle));
    // These bounds were stored when the captions were created in initialiseEffectEditor().
    for (auto& readout : topSectionReadouts)
        placeComponent (readout.label.get(), readout.bounds);
    placeComponent (masterVolumeValueLabel.get(), designRect (Layout::masterVolumeValue));
}

// Places the popup tools and raises each one, so that they lie above the controls they share the
// window with.
void MARLUMEAudioProcessorEditor::layoutEffectTools()
{
    using Layout = EffectLowerAreaLayout;
    const auto place = [] (juce::Component* tool, EffectLowerAreaLayout::Rect bounds, bool visible) {
        // A tool that has not been created is skipped.
        if (tool == nullptr)
            return;
        tool->setBounds (designRect (bounds));
        tool->setVisible (visible);
        tool->toFront (false);
    };
    const auto notMatrix = currentPage != MainPage::matrix;
    place (performanceSourcesTool.get(), Layout::performanceSourcesTool, notMatrix);
    // Gets its bounds but is hidden on both pages.
    place (matrixPerformanceSourcesTool.get(), Layout::matrixPerformanceSourcesTool, false);
    place (macroEndpointsTool.get(), Layout::macroEndpointsTool, notMatrix);
    // The one tool here that is shown on FX RACK and on MATRIX alike.
    place (presetVariationTool.get(), Layout::presetVariationTool, true);
}

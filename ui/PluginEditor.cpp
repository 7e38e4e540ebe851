/*
 * Runs the plugin window: it creates the controls, lays them out on a canvas of fixed design size
 * that is scaled to the window, and keeps them in step with the processor. What differs between
 * editions is reached through the member-function pointers in composition, most of them tested for
 * null before the call. Controls are owned by the editor's lists and looked up again by parameter
 * id during layout. A timer drives the display, retries edits that found the state locked, and
 * resynchronises everything after a state load. Edits to routes generally go through pendingEdits,
 * where a returned false means try again later, and then refresh the matrix rows and badges.
 * Larger popups are built on first use, so code elsewhere must expect their pointers to be null.
 */
#include "ui/PluginEditor.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/PluginProcessor.h"
#include "resources/ResourceImage.h"
#include "resources/ResourceLookups.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/controls/UiFrameClient.h"
#include "resources/EditorArtworkLayout.h"
#include "ui/PresetFolderRepairQuestion.h"

#include <algorithm>

using marlume::ui::ChoiceControl;
using marlume::ui::KnobControl;
using marlume::ui::MacroControl;
using marlume::ui::ToggleControl;

namespace
{
namespace ui = marlume::ui;
namespace geometry = marlume::ui::EditorGeometry;
using Outcome = marlume::product::ModulationRouteOperations::Outcome;

constexpr int headerHeight = 63;
constexpr int footerTop = 695;

// Header geometry of the design canvas.
const juce::Rectangle<int> menuButtonBounds { 1074, 20, 64, 22 };
const juce::Rectangle<int> presetBarBounds { 220, 16, 380, 30 };
const juce::Rectangle<int> logoHotZoneBounds { 12, 2, 150, 40 };
// The index in this array and in the texts below is the page number handed to selectMainPage(), so
// both must keep the same order as the pages.
const juce::Rectangle<int> pageButtonBounds[4] { { 670, 20, 70, 22 }, { 768, 20, 98, 22 }, { 896, 20, 42, 22 }, { 968, 20, 82, 22 } };
const char* const pageButtonTexts[4] { "SYNTH", "NUVRA ARP", "FX", "MATRIX" };

// Result ids of the stand-alone MIDI-learn menu.
constexpr int midiLearnItem = 20000;
constexpr int clearMidiLearnItem = 20001;

// Probes the lock and releases it on return, so the answer describes one moment only and does not
// reserve the state. The lock is re-entrant: a thread that already holds it is told that the state
// is not busy.
bool isStateBusy (MARLUMEAudioProcessor& processor)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    return ! lock.isLocked();
}

/** The effect edition, whose factory packs the pack's manifest names,
    browses its library by four scopes; the synthesiser by its rail. */
marlume::ui::PresetBrowserPopup::Variant presetLibraryVariantFor (const MARLUMEAudioProcessor& processor)
{
    using Packs = marlume::presets::PresetPolicy::FactoryPacks;
    // Any other pack policy falls through to a default-constructed variant.
    if (processor.getEditionDescription().presetPolicy.factoryPacks == Packs::packsNamedByManifest)
        return marlume::ui::PresetBrowserPopup::Variant::effectEdition();
    return {};
}
} // namespace

//==============================================================================
MARLUMEAudioProcessorEditor::MARLUMEAudioProcessorEditor (MARLUMEAudioProcessor& owner, const marlume::ui::EditorComposition& editionComposition,
                                                          std::unique_ptr<BackgroundComponent> editionBackground)
    : juce::AudioProcessorEditor (owner), processor (owner), composition (editionComposition), depthFormatter (owner.getParameterState()),
      idleLfoPreview (owner.getParameterState()), routeOperations (owner),
      modulationAssignments (routeOperations, *this, [this] { refreshAfterRouteEdit(); })
{
    // Telemetry starts switched on here; updateUiVisibility() later switches it to follow whether
    // the window is really showing.
    processor.getEditionEngine().setUiTelemetryEnabled (true);

    lookAndFeel = std::make_unique<ui::MarlumeLookAndFeel>();
    // JUCE keeps only a plain pointer to the look, so the destructor has to clear it before the
    // member that owns the look is destroyed.
    setLookAndFeel (lookAndFeel.get());
    // Opaque is a promise that paint() covers every pixel, which its fillAll() keeps. JUCE then
    // does not draw what lies behind the window.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (content);

    // An edition without its own background gets one with three empty images, so that resized()
    // can use the pointer without a test.
    background = editionBackground != nullptr ? std::move (editionBackground)
                                              : std::make_unique<BackgroundComponent> (juce::Image(), juce::Image(), juce::Image());
    content.addAndMakeVisible (*background);

    // The bar only asks: opening the library and stepping by -1 or +1 are done by the editor. The
    // last callback opens the library and selects the text of its name field, ready to be typed
    // over.
    presetBar = std::make_unique<PresetBrowserControl> (
        processor.getParameterState(), processor.getPresetManager(), [this] { showPresetBrowser(); },
        [this] { loadAdjacentPreset (-1); }, [this] { loadAdjacentPreset (1); },
        [this]
        {
            showPresetBrowser();
            if (presetBrowserPopup != nullptr)
            {
                presetBrowserPopup->nameEditor.grabKeyboardFocus();
                presetBrowserPopup->nameEditor.selectAll();
            }
        });
    {
        // Runs after the bar is made, because setCurrentPresetName() writes straight into it.
        const auto info = processor.getPresetOperations().getCurrentPresetInfo();
        setCurrentPresetName (info.name, info.id, false);
    }
    content.addAndMakeVisible (*presetBar);

    menuButton.accent = true;
    menuButton.onClick = [this] { showMainMenu(); };
    content.addAndMakeVisible (menuButton);

    for (int i = 0; i < 4; ++i)
    {
        auto& button = pageButtons[(size_t) i];
        button = std::make_unique<ui::HeaderTextButton> (pageButtonTexts[i]);
        // A click must not toggle the button by itself. selectMainPage() sets all four states from
        // the page really shown, which can differ from the one clicked.
        button->setClickingTogglesState (false);
        button->onClick = [this, i] { selectMainPage (i); };
        content.addAndMakeVisible (*button);
    }

    // Added hidden, so that the page layout decides when it appears. A composition without a rack
    // layout gets the synthesiser's.
    fxRackPage = std::make_unique<FxRackPageComponent> (
        processor, *this, composition.fxRackLayout != nullptr ? *composition.fxRackLayout : ui::FxRackPageLayout::synthEdition());
    content.addChildComponent (*fxRackPage);
    fxRackPage->attachOverlays (content);

    // The edition's own set-up comes last, when the bar, page buttons and effect rack it may refer
    // to exist.
    if (composition.initialise != nullptr)
        (this->*composition.initialise)();
}

MARLUMEAudioProcessorEditor::~MARLUMEAudioProcessorEditor()
{
    // The edition lets go of its parts first, while every member of the editor is still alive.
    if (composition.release != nullptr)
        (this->*composition.release)();

    processor.getEditionEngine().setUiTelemetryEnabled (false);
    // Stopped before the members are destroyed, so that no further frame runs on a half-destroyed
    // editor.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
// Steps both editions' compositions share

void MARLUMEAudioProcessorEditor::addRackCardKnobs()
{
    // The cards own their knobs; badges, drops and live arcs reach them
    // through this list (after the pages' knobs, which lookups by id meet
    // first). A card is built when its slot is first shown: its knobs join
    // then and take their badges at once.
    auto& rack = fxRackPage->getRackViewport();
    // Slots are numbered from 1 to 16. Those whose card is not built yet give null here and join
    // through onCardBuilt below.
    for (int slot = 1; slot <= 16; ++slot)
        if (auto* card = rack.findBuiltCard (slot))
            for (auto* knob : card->getModulatableKnobs())
                modulatableKnobs.push_back (knob);
    rack.onCardBuilt = [this] (ui::FxSlotModule& card)
    {
        for (auto* knob : card.getModulatableKnobs())
            modulatableKnobs.push_back (knob);
        // Rebuilds the badges of every listed control, not just the new card's; while the state is
        // busy it asks for a resynchronisation instead.
        updateKnobModulationBadges();
    };
}

void MARLUMEAudioProcessorEditor::addLfoPageControls()
{
    // The LFO pages own their knobs and rate controls; badges, drops and live
    // arcs reach them through these lists. A page is built when its tab is
    // first selected: its controls join then and take their badges at once.
    const auto take = [this] (ui::LfoPage& page)
    {
        for (auto* knob : page.getModulatableKnobs())
            modulatableKnobs.push_back (knob);
        rateControls.push_back (&page.getRateControl());
    };
    // Pages that exist already are taken now and later ones through the callback. A page must pass
    // through only one of the two, or its controls would be listed twice.
    for (int i = 0; i < lfoTabs->getPageCount(); ++i)
        if (auto* page = lfoTabs->findBuiltPage (i))
            take (*page);
    // The callback outlives this function, so it holds its own copy of take, which in turn
    // captures only the editor.
    lfoTabs->onPageBuilt = [this, take] (ui::LfoPage& page)
    {
        take (page);
        updateKnobModulationBadges();
    };
}

void MARLUMEAudioProcessorEditor::createLogoHotZone()
{
    logoHotZone = std::make_unique<LogoHotZone>();
    logoHotZone->onClick = [this] { showCredits(); };
    content.addAndMakeVisible (*logoHotZone);
}

void MARLUMEAudioProcessorEditor::createCreditsOverlay (const CreditsOverlay::Roster& roster)
{
    creditsOverlay = std::make_unique<CreditsOverlay> (roster);
    content.addChildComponent (*creditsOverlay);
}

// Builds the library on first use and returns the same popup afterwards. It is added hidden, so
// asking for it, as loadAdjacentPreset() does for the filters, does not open it.
marlume::ui::PresetBrowserPopup& MARLUMEAudioProcessorEditor::presetLibrary()
{
    if (presetBrowserPopup != nullptr)
        return *presetBrowserPopup;

    presetBrowserPopup = std::make_unique<marlume::ui::PresetBrowserPopup> (
        processor,
        [this] (const juce::String& name, const juce::String& id)
        {
            // A preset chosen in the popup resets the bar to unmodified and then brings the editor
            // to the page and filter tab stored in the processor.
            setCurrentPresetName (name, id, false);
            restoreEditorNavigation();
        },
        [this] { hidePresetBrowser(); }, presetLibraryVariantFor (processor));
    presetBrowserPopup->askRepairQuestion = [] (juce::Component* popup, const juce::String& message, std::function<void (int)> answer)
    { marlume::ui::showPresetFolderRepairQuestion (popup, message, std::move (answer)); };
    // Set here as well as in resized(), because the popup may be created long after the last
    // resize.
    presetBrowserPopup->setBounds (0, 0, designWidth, designHeight);
    content.addChildComponent (*presetBrowserPopup);
    return *presetBrowserPopup;
}

// Builds the matrix page on first use. selectMainPage() calls this before laying out, so the page
// exists by the time the layout of the matrix page runs.
marlume::ui::ModMatrixControl& MARLUMEAudioProcessorEditor::matrixPage()
{
    if (modMatrix != nullptr)
        return *modMatrix;

    modMatrix = std::make_unique<ModMatrixControl> (processor, *this);
    auto& page = modMatrix->callbacks;
    page.editModulationSource = [this] (int source) { editModulationSource (source); };
    page.showModulationTarget = [this] (int target) { showModulationTarget (target); };
    page.updateKnobModulationBadges = [this] { updateKnobModulationBadges(); };
    page.showPerformanceSources = [this] { showPerformanceSourceEditor(); };
    page.showNotice = [this] (const juce::String& title, const juce::String& message) {
        // A notice is a confirmation with an empty confirm text and no result callback. Before
        // initialiseExpansionEditors() has run there is nowhere to show it and it is dropped.
        if (expansionConfirmation != nullptr)
            expansionConfirmation->show (title, message, {}, nullptr);
    };
    content.addChildComponent (*modMatrix);
    // Other controls enter their section's list when they are created with it. This one comes
    // later, so it is added to the sections of its page here.
    for (auto& section : sections)
        if (section.page == MainPage::matrix)
            section.controls.push_back (modMatrix.get());
    return *modMatrix;
}

//==============================================================================
// Contents

juce::Label* MARLUMEAudioProcessorEditor::makeReadoutLabel (const juce::String& caption, juce::Rectangle<int> bounds)
{
    auto label = std::make_unique<juce::Label> (juce::String(), caption);
    label->setFont (ui::MarlumeFonts::interRegular (12.5f));
    label->setColour (juce::Label::textColourId, juce::Colour (0xff151517));
    label->setJustificationType (juce::Justification::centred);
    label->setBorderSize ({});
    // The readout lets clicks through to whatever lies beneath, for itself and for its children.
    label->setInterceptsMouseClicks (false, false);
    label->setBounds (bounds);
    // Shown by the fixed page layout on the readout's page.
    content.addChildComponent (*label);
    // Ownership passes to the caller, who has to store the pointer in an owner. The canvas refers
    // to the label but does not delete it.
    return label.release();
}

//==============================================================================
// The control factory

MARLUMEAudioProcessorEditor::Section& MARLUMEAudioProcessorEditor::addSection (const juce::String& title, MainPage page)
{
    auto label = std::make_unique<juce::Label> (title, title);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setColour (juce::Label::textColourId, ui::textColour);
    label->setFont (ui::MarlumeFonts::makeFont (ui::MarlumeFonts::semiboldTypeface(), 15.0f));
    content.addAndMakeVisible (*label);
    sections.push_back ({ label.get(), {}, page });
    sectionTitles.push_back (std::move (label));
    return sections.back();
}

// Makes a knob that takes no modulation: it gets target 0 and does not join modulatableKnobs, so
// badge rebuilds and live updates pass it by.
KnobControl* MARLUMEAudioProcessorEditor::addKnob (Section& section, const char* parameterId, const juce::String& label)
{
    auto knob = std::make_unique<KnobControl> (processor.getParameterState(), parameterId, label, *this, false,
                                               marlume::modulation::TargetID (0));
    // The plain pointer is taken before the unique_ptr is moved into its owning list, since
    // afterwards the local variable is null. The other add functions keep the same order.
    section.controls.push_back (knob.get());
    content.addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    return knobs.back().get();
}

// Like addKnob(), but the knob also joins modulatableKnobs, the list through which badges and live
// modulation reach it.
KnobControl* MARLUMEAudioProcessorEditor::addModKnob (Section& section, const char* parameterId, const juce::String& label,
                                                      marlume::modulation::TargetID target)
{
    auto knob = std::make_unique<KnobControl> (processor.getParameterState(), parameterId, label, *this, true, target);
    // Targets 11 and 12 are the two wave knobs. Their pointers are kept because the timer treats
    // them apart: they decide which LFOs the idle preview advances.
    if (target.value == 11)
        vco1WaveKnob = knob.get();
    else if (target.value == 12)
        vco2WaveKnob = knob.get();
    // While idle, a wave knob reads its LFO positions from the preview owned by the editor. The
    // callback captures the editor, which owns the knob too.
    if (target.value == 11 || target.value == 12)
        knob->setPolyLfoValueSource ([this] (int lfo) { return idleLfoPreview.getOutputs (lfo).centre; });
    modulatableKnobs.push_back (knob.get());
    section.controls.push_back (knob.get());
    content.addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    return knobs.back().get();
}

MacroControl* MARLUMEAudioProcessorEditor::addMacro (Section& section, const char* parameterId, const juce::String& label, int source)
{
    auto macro = std::make_unique<MacroControl> (processor.getParameterState(), parameterId, label, *this, source);
    section.controls.push_back (macro.get());
    content.addAndMakeVisible (*macro);
    macroControls.push_back (std::move (macro));
    return macroControls.back().get();
}

ChoiceControl* MARLUMEAudioProcessorEditor::addChoice (Section& section, const char* parameterId, const juce::String& label,
                                                       const juce::StringArray& items)
{
    auto choice = std::make_unique<ChoiceControl> (processor.getParameterState(), parameterId, label, items, *this);
    section.controls.push_back (choice.get());
    content.addAndMakeVisible (*choice);
    choiceControls.push_back (std::move (choice));
    return choiceControls.back().get();
}

ToggleControl* MARLUMEAudioProcessorEditor::addToggle (Section& section, const char* parameterId, const juce::String& label)
{
    auto toggle = std::make_unique<ToggleControl> (processor.getParameterState(), parameterId, label, *this);
    section.controls.push_back (toggle.get());
    content.addAndMakeVisible (*toggle);
    toggleControls.push_back (std::move (toggle));
    return toggleControls.back().get();
}

// Looks through the editor's own knobs first, then through the modulatable ones, which also
// include those owned by rack cards and LFO pages. The first match wins, and cards or pages not
// built yet cannot be found.
KnobControl* MARLUMEAudioProcessorEditor::findKnobControl (const juce::String& parameterId) const
{
    for (const auto& knob : knobs)
        if (knob->getParameterId() == parameterId)
            return knob.get();
    for (auto* knob : modulatableKnobs) // the section-owned knobs
        if (knob->getParameterId() == parameterId)
            return knob;
    return nullptr;
}

ChoiceControl* MARLUMEAudioProcessorEditor::findChoiceControl (const juce::String& parameterId) const
{
    for (const auto& choice : choiceControls)
        if (choice->getParameterId() == parameterId)
            return choice.get();
    return nullptr;
}

// Reads the value in the parameter's own units, not in 0..1. An edition without the parameter
// gives the fallback.
float MARLUMEAudioProcessorEditor::getParameterPlainValue (const juce::String& parameterId, float fallback) const
{
    if (auto* value = processor.getParameterState().getRawParameterValue (parameterId))
        return value->load();
    return fallback;
}

void MARLUMEAudioProcessorEditor::setParameterPlainValue (const juce::String& parameterId, float value)
{
    auto* parameter = processor.getParameterState().getParameter (parameterId);
    if (parameter == nullptr)
        return;
    // The gesture pair tells the host that this is one complete user edit, which matters for
    // recorded automation. The host takes values in 0..1, hence the conversion; an unknown id has
    // already returned without opening a gesture.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

//==============================================================================
// Window

void MARLUMEAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (geometry::windowBackground));
}

void MARLUMEAudioProcessorEditor::resized()
{
    // Records the size in the processor, which outlives the window. Empty sizes are not stored,
    // and neither is a size set while sizeStoreEnabled is off.
    if (sizeStoreEnabled && getWidth() > 0 && getHeight() > 0)
    {
        processor.editorWidth.store (getWidth());
        processor.editorHeight.store (getHeight());
    }

    const auto placement = geometry::placeCanvas (getWidth(), getHeight());
    // The canvas always keeps the design size and only its transform changes with the window. That
    // is why every position in this code is given in design coordinates, whatever the zoom.
    content.setBounds (0, 0, designWidth, designHeight);
    content.setTransform (placement.transform());

    background->setBounds (0, 0, designWidth, designHeight);
    // The background goes to the back first; buttons and controls are raised afterwards.
    background->toBack();
    menuButton.setBounds (menuButtonBounds);
    menuButton.setVisible (true);
    menuButton.toFront (false);
    presetBar->setBounds (presetBarBounds);
    presetBar->setVisible (true);
    // The logo zone and the credits overlay are used without a null test, so createLogoHotZone()
    // and createCreditsOverlay() must have run before the first resize. The library and the LFO
    // editor are built on demand and are tested.
    logoHotZone->setBounds (logoHotZoneBounds);
    logoHotZone->setVisible (true);
    creditsOverlay->setBounds (0, 0, designWidth, designHeight);
    if (presetBrowserPopup != nullptr)
        presetBrowserPopup->setBounds (0, 0, designWidth, designHeight);
    if (customLfoEditor != nullptr)
        customLfoEditor->setBounds (0, 0, designWidth, designHeight);

    for (int i = 0; i < 4; ++i)
    {
        auto& button = *pageButtons[(size_t) i];
        button.setBounds (pageButtonBounds[i]);
        button.setVisible (true);
        button.toFront (false);
    }

    // The order matters: placing controls raises them to the front, so the tools come after the
    // page and the open overlays are raised last. Otherwise a control could be drawn over an open
    // popup.
    applyFixedLayoutInternal();
    layoutExpansionTools();
    bringOverlaysAboveEverything();
}

//==============================================================================
// Fixed page layout

void MARLUMEAudioProcessorEditor::applyFixedLayoutInternal()
{
    if (composition.layout != nullptr)
        (this->*composition.layout)();
}

// Places a knob by parameter id, shows it and raises it. Knobs take layout bounds instead of plain
// bounds, so they do not go through placeComponent(). An id the edition lacks returns null and
// places nothing.
KnobControl* MARLUMEAudioProcessorEditor::placeKnob (const char* id, int x, int y, int w, int h)
{
    auto* knob = findKnobControl (id);
    if (knob != nullptr)
    {
        knob->setLayoutBounds ({ x, y, w, h });
        knob->setVisible (true);
        knob->toFront (false);
    }
    return knob;
}

ToggleControl* MARLUMEAudioProcessorEditor::placeToggle (const char* id, int x, int y, int w, int h)
{
    auto* toggle = findToggleControl (id);
    if (toggle != nullptr)
        placeComponent (toggle, { x, y, w, h });
    return toggle;
}

ChoiceControl* MARLUMEAudioProcessorEditor::placeChoice (const char* id, int x, int y, int w, int h)
{
    auto* choice = findChoiceControl (id);
    if (choice != nullptr)
        placeComponent (choice, { x, y, w, h });
    return choice;
}

// Null is accepted, so layouts can pass optional members. With toFront off the component keeps its
// present place in the drawing order.
void MARLUMEAudioProcessorEditor::placeComponent (juce::Component* component, juce::Rectangle<int> bounds, bool toFront)
{
    if (component == nullptr)
        return;
    component->setBounds (bounds);
    component->setVisible (true);
    if (toFront)
        component->toFront (false);
}

ToggleControl* MARLUMEAudioProcessorEditor::findToggleControl (const juce::String& parameterId) const
{
    for (const auto& toggle : toggleControls)
        if (toggle->getParameterId() == parameterId)
            return toggle.get();
    return nullptr;
}

juce::Rectangle<int> MARLUMEAudioProcessorEditor::getKnobLayoutBoundsForTesting (const char* id) const
{
    // Prefers the rectangle the layout asked for; a knob that was never placed gives its actual
    // bounds, and an unknown id an empty rectangle.
    if (auto* knob = findKnobControl (id))
        return knob->hasLayoutBounds() ? knob->getLayoutBounds() : knob->getBounds();
    return {};
}

void MARLUMEAudioProcessorEditor::visibilityChanged()
{
    updateUiVisibility();
}

void MARLUMEAudioProcessorEditor::parentHierarchyChanged()
{
    updateUiVisibility();
}

// Brings telemetry, timer rate and the edition's activity in line with whether the window can be
// seen. It runs on visibility and parent changes and also at every timer tick, so it must cost
// little when nothing changed.
void MARLUMEAudioProcessorEditor::updateUiVisibility()
{
    const auto nowShowing = isShowing();

    // Called every time, not just on a change, so the edition's function has to cope with being
    // told the same state repeatedly.
    if (composition.updateActivity != nullptr)
        (this->*composition.updateActivity) (nowShowing);

    auto& engine = processor.getEditionEngine();
    if (engine.isUiTelemetryEnabled() != nowShowing)
        engine.setUiTelemetryEnabled (nowShowing);

    if (showing != nowShowing)
    {
        showing = nowShowing;
        // Zero marks that there is no earlier frame. Without it the first frame after the window
        // returns would count the whole hidden time as its step.
        lastFrameTime = 0.0;
        lastLfoPreviewTime = 0.0;
        resynchroniseNow = true;
        // A hidden window still ticks twice a second, because timerCallback() also finishes edits
        // and renames that found the state busy.
        startTimerHz (showing ? 24 : 2);
    }
}

// Covers the same overlays that bringOverlaysAboveEverything() raises; an overlay added to one
// belongs in the other too. The answer keeps the note-priority word from being raised over a
// popup.
bool MARLUMEAudioProcessorEditor::isAnyOverlayShown() const
{
    const auto shown = [] (const juce::Component* overlay) { return overlay != nullptr && overlay->isVisible(); };
    return shown (presetBrowserPopup.get()) || shown (creditsOverlay.get()) || shown (customLfoEditor.get())
        || shown (expansionEditorHost.get()) || shown (expansionConfirmation.get())
        || (fxRackPage != nullptr && (fxRackPage->getRoutingEditorHost().isVisible() || fxRackPage->getClearConfirmation().isVisible()));
}

// Each raise puts its overlay above the ones before, so this order is the stacking order: the
// preset library lowest and the rack's clear confirmation on top. Passing false leaves the
// keyboard focus where it is.
void MARLUMEAudioProcessorEditor::bringOverlaysAboveEverything()
{
    if (presetBrowserPopup != nullptr && presetBrowserPopup->isVisible())
        presetBrowserPopup->toFront (false);
    if (creditsOverlay != nullptr && creditsOverlay->isVisible())
        creditsOverlay->toFront (false);
    if (customLfoEditor != nullptr && customLfoEditor->isVisible())
        customLfoEditor->toFront (false);
    if (expansionEditorHost != nullptr && expansionEditorHost->isVisible())
        expansionEditorHost->toFront (false);
    if (expansionConfirmation != nullptr && expansionConfirmation->isVisible())
        expansionConfirmation->toFront (false);
    if (fxRackPage != nullptr && fxRackPage->getRoutingEditorHost().isVisible())
        fxRackPage->getRoutingEditorHost().toFront (false);
    if (fxRackPage != nullptr && fxRackPage->getClearConfirmation().isVisible())
        fxRackPage->getClearConfirmation().toFront (false);
}

juce::String MARLUMEAudioProcessorEditor::getDisplayedPresetNameForTesting() const
{
    return presetBar != nullptr ? presetBar->nameButton.label : juce::String();
}

void MARLUMEAudioProcessorEditor::advanceUiFrameForTesting()
{
    // Stopped on both sides of the frame, because updateUiVisibility() inside the callback can
    // start the timer again. The test then gets exactly one frame per call.
    stopTimer();
    timerCallback();
    stopTimer();
}

void MARLUMEAudioProcessorEditor::setFrameClockForTesting (std::function<double()> clock)
{
    // The clock counts in milliseconds. An empty function brings back the real one, so frameClock
    // can always be called.
    frameClock = clock ? std::move (clock) : [] { return juce::Time::getMillisecondCounterHiRes(); };
}

// Turns two clock readings in milliseconds into a step in seconds. From 1000 to 1040 gives 0.04; a
// pause of 5 s is cut to 0.1, so animations do not leap; a clock running backwards gives 0. With
// no earlier frame (last at 0) one nominal frame of 1/24 s is used.
double MARLUMEAudioProcessorEditor::frameTimeStep (double now, double last) noexcept
{
    if (last <= 0.0)
        return 1.0 / 24.0;
    const auto dt = (now - last) * 0.001;
    return std::isfinite (dt) ? juce::jlimit (0.0, 0.1, dt) : 0.0;
}

double MARLUMEAudioProcessorEditor::displayTempo (double tempo) noexcept
{
    // A tempo that is zero, negative or not finite is replaced by 120, so the LFO preview always
    // gets a usable rate.
    return std::isfinite (tempo) && tempo > 0.0 ? tempo : 120.0;
}

bool MARLUMEAudioProcessorEditor::isOnShowingCanvas (const juce::Component& component) const
{
    // The window's own showing flag (asked of the window system once per
    // frame) and the visibility of every parent up to the canvas: the same
    // answer as isShowing() without a window-system round trip per control.
    if (! showing)
        return false;
    // Reaching the canvas ends the walk with success. A component that is not inside the canvas
    // runs out of parents and counts as not shown.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c == &content)
            return true;
    }
    return false;
}

// Collects which of the four LFOs the preview must advance, one bit each, from the badges of the
// visible wave knobs. Sources 4 to 7 are bits 0 to 3, so a badge from source 6 sets 1 << 2, which
// is 4. Zero means that no preview is needed.
unsigned MARLUMEAudioProcessorEditor::idlePreviewLfoMask() const
{
    unsigned mask = 0;
    for (auto* knob : { vco1WaveKnob, vco2WaveKnob })
    {
        if (knob == nullptr || knob->isSampleSelected() || ! isOnShowingCanvas (*knob))
            continue;
        for (const auto& badge : knob->getModulationBadges())
        {
            if (badge.amount == 0.0f)
                continue;
            if (badge.source >= 4 && badge.source <= 7)
                mask |= 1u << (unsigned) (badge.source - 4);
            // An LFO can also take part as the via source that scales another route, so it has to
            // run even when it is not the route's main source.
            if (const auto via = badge.route.getViaSource(); via >= 4 && via <= 7)
                mask |= 1u << (unsigned) (via - 4);
        }
    }
    return mask;
}

void MARLUMEAudioProcessorEditor::timerCallback()
{
    // The processor's timer dozes while nothing needs it: work that arrived
    // since (MIDI-learned values from a block, a moved parameter) runs now,
    // so that this frame shows what it applies.
    processor.tickTimerIfWorkWaits();
    // Brings the showing flag up to date before it is tested below, here and in each
    // isOnShowingCanvas() call of this frame.
    updateUiVisibility();

    // The user's own edits that found the state busy complete even while the
    // window is hidden; everything that only feeds the display waits.
    pendingEdits.retry();
    presetBar->applyPendingChange();
    for (auto& macro : macroControls)
        macro->retryPendingRename();
    if (! showing)
        return;

    for (auto& choice : choiceControls)
        if (choice->isPaired() || isOnShowingCanvas (*choice))
            choice->refreshUiFrame (0.0);

    // The sample switches of both oscillators can change without a click on this page, for example
    // by automation, so the PM controls are checked each frame.
    if (pmKnob != nullptr)
        updateOscillatorPmVisibility();

    // When the arp mode crosses 0.5, in either direction, the page is laid out again. The order is
    // the same as in resized(): page, tools, then overlays. A missing parameter counts as mode
    // off.
    if ((arpModeValue != nullptr && arpModeValue->load() >= 0.5f) != classicArpShown)
    {
        applyFixedLayoutInternal();
        layoutExpansionTools();
        bringOverlaysAboveEverything();
        content.repaint();
    }

    const auto now = frameClock();
    const auto dt = frameTimeStep (now, lastFrameTime);
    lastFrameTime = now;
    // Counts shown frames only, since hidden ticks have returned by now. Its lowest bit picks the
    // frames that do the slower work below.
    ++frameCounter;

    ui::refreshVisibleUiChildren (content, dt);

    // The edition's own displays (the synthesiser's analysers and particle
    // field), then the poly LFO preview advances for the wave knobs, and
    // showing wave stacks repaint when what they draw changed.
    if (composition.refreshDisplays != nullptr)
        (this->*composition.refreshDisplays) (dt);

    // Reading a stored shape walks the state tree: only a shown wave knob
    // follows it each frame (the layout refreshes a knob when it is shown).
    for (int i = 0; i < 4; ++i)
        if (auto* knob = lfoWaveKnobs[(size_t) i]; knob != nullptr && isOnShowingCanvas (*knob))
            knob->refreshCustomLfoShape (i);
    if (customLfoEditor != nullptr)
        customLfoEditor->refreshFromState();
    if (lfoTabs != nullptr && isOnShowingCanvas (*lfoTabs))
        lfoTabs->refreshCustomMode();

    auto& engine = processor.getEditionEngine();
    // The preview keeps its own clock, because it runs only while a visible wave knob needs it.
    // Its step is not cut to 0.1 s as dt is, and its first frame has step 0.
    if (const auto mask = idlePreviewLfoMask(); mask != 0)
    {
        const auto clock = frameClock();
        const auto step = lastLfoPreviewTime > 0.0 ? juce::jmax (0.0, (clock - lastLfoPreviewTime) * 0.001) : 0.0;
        lastLfoPreviewTime = clock;
        idleLfoPreview.advance (step, displayTempo (engine.getTelemetryTempo()), engine.getNoteOnCount(), mask);
    }
    else
    {
        // Forgets the last time, so the next preview starts with step 0 and does not jump over the
        // pause.
        lastLfoPreviewTime = 0.0;
    }

    // The edition reports in these flags whether each wave knob's drawing changed. They stay false
    // without such a function, and for all other knobs false is passed.
    auto changed1 = false, changed2 = false;
    if (composition.refreshWaveKnobs != nullptr)
        (this->*composition.refreshWaveKnobs) (changed1, changed2);
    for (auto* knob : modulatableKnobs)
        if (isOnShowingCanvas (*knob))
            knob->refreshLiveModulationIfMoved (knob == vco1WaveKnob ? changed1 : knob == vco2WaveKnob ? changed2 : false);

    if (xyPad != nullptr && isOnShowingCanvas (*xyPad))
        xyPad->refreshForUiFrame();
    if (envelopeTabs != nullptr && isOnShowingCanvas (*envelopeTabs))
        envelopeTabs->refreshShownGraph();
    if (outputMeter != nullptr && isOnShowingCanvas (*outputMeter))
        outputMeter->refreshForUiFrame (dt);

    // The rest runs every second frame, or at once after becoming visible.
    if ((frameCounter & 1u) != 0 && ! resynchroniseNow)
        return;

    refreshExpansionEditors();

    // The generation is read before the lock is tried. A load that finishes afterwards then still
    // differs from the remembered number and is picked up on a later frame.
    const auto generation = processor.getStateLoadGeneration();
    if (resynchroniseNow || generation != lastStateLoadGeneration)
    {
        const juce::ScopedTryLock lock (processor.getStateLock());
        if (lock.isLocked())
        {
            // The flag is cleared before the work, because updateKnobModulationBadges() may set it
            // again to ask for another try. Clearing it afterwards would lose that request.
            resynchroniseNow = false;
            lastStateLoadGeneration = generation;
            resynchronise();
        }
        else
        {
            // A host save or restore holds the state: try again next frame.
            resynchroniseNow = true;
        }
    }

    updateNotePriorityForFrame();
}

// Brings everything that mirrors the stored state up to date after a load or when the window
// appears. The timer calls it with the state lock held, so another thread cannot exchange the
// state halfway through.
void MARLUMEAudioProcessorEditor::resynchronise()
{
    restoreEditorNavigation();
    refreshPerformanceSourceConnectionCount();
    idleLfoPreview.reset();
    lastLfoPreviewTime = 0.0;
    updateKnobModulationBadges();
    if (modMatrix != nullptr)
        modMatrix->refreshRows();

    if (presetBar != nullptr)
    {
        const auto info = processor.getPresetOperations().getCurrentPresetInfo();
        // JUCE 7 has no refersToSameSourceAs; operator== compares the shared object.
        const auto modified = presetBar->trackedState == processor.getParameterState().state && presetBar->modified;
        setCurrentPresetName (info.name, info.id, modified);
    }
}

void MARLUMEAudioProcessorEditor::updateNotePriorityForFrame()
{
    auto* choice = notePriorityChoice;
    if (choice == nullptr)
        return;

    choice->enableInlineTextStyle();

    const auto mode = voiceModeValue != nullptr ? voiceModeValue->load() : 0.0f;
    // The word is shown on the pages from synth to fx, not on the matrix, and only once the voice
    // mode has left its first setting. Without a voice-mode parameter it stays hidden.
    const auto visible = voiceModeValue != nullptr && currentPage >= MainPage::synth && currentPage <= MainPage::fx && mode >= 0.5f;
    choice->setVisible (visible);
    if (! visible || voiceModeControl == nullptr)
        return;

    // Under an overlay the word stays where it is: brought to the front it
    // would be drawn over the overlay and take its clicks.
    if (isAnyOverlayShown())
        return;

    const auto v = voiceModeControl->getBounds();
    const auto d = juce::roundToInt (mode) > 0 ? 32 : 42;
    // Centres a block 104 wide on the voice control and puts the word in its right half. With the
    // control at x = 300 and 120 wide this gives 300 + 8 + 52 = 360.
    choice->setBounds (v.getX() + (v.getWidth() - 104) / 2 + 52, v.getY() + d, 52, 20);
    choice->toFront (false);
}

//==============================================================================
// Pages, tabs and navigation

void MARLUMEAudioProcessorEditor::writeNavigation()
{
    // Page and filter tab are packed into one atomic value in the processor, so a reader never
    // sees a new page with an old tab, and a reopened window can return to it.
    processor.editorNavigation.store (ui::EditorNavigation::encode (currentPage, selectedFilterTab));
}

// The one way to change page: it settles the page, stores it, sets the buttons and lays the canvas
// out again. Selecting the current page is allowed and serves as a full refresh, which
// performUndoRedo() relies on.
void MARLUMEAudioProcessorEditor::selectMainPage (int page)
{
    // The navigation stores the page shown, not the one asked for.
    currentPage = composition.shownPage != nullptr ? composition.shownPage (page) : page;
    updateUiVisibility();
    writeNavigation();
    for (int i = 0; i < 4; ++i)
        pageButtons[(size_t) i]->setToggleState (currentPage == i, juce::dontSendNotification);
    // Must come before resized(), which can only place a matrix that exists.
    if (currentPage == MainPage::matrix)
        matrixPage();
    resized();
    repaint();
}

void MARLUMEAudioProcessorEditor::selectFilterTab (int tab)
{
    // There are two tabs, so every value above 0 means the second one and all others the first.
    const auto t = tab > 0 ? 1 : 0;
    if (t == selectedFilterTab)
        return;
    selectedFilterTab = t;
    writeNavigation();
    applyFixedLayoutInternal();
}

void MARLUMEAudioProcessorEditor::restoreEditorNavigation()
{
    const auto navigation = processor.editorNavigation.load();
    const auto page = ui::EditorNavigation::pageOf (navigation);
    const auto tab = ui::EditorNavigation::filterTabOf (navigation);
    // A page the edition does not show (0 in the effect edition) is asked
    // for again, so the navigation comes to name the page shown.
    if (page != currentPage || tab != selectedFilterTab)
    {
        // The tab is set first, because selectMainPage() stores page and tab together. The other
        // way round it would write the old tab over the one being restored.
        selectedFilterTab = tab;
        selectMainPage (page);
    }
}

// Goes to the page, and where there are tabs to the tab, that holds a target's control. The place
// is derived from the start of the target's parameter id, so a new family of ids that does not fit
// these prefixes lands on the synth page.
void MARLUMEAudioProcessorEditor::showModulationTarget (int target)
{
    // The effect editor shares this: a stored id outside the table is ignored.
    const auto* descriptor = marlume::modulation::ModulationMatrix::findTarget (marlume::modulation::TargetID (target));
    if (target < 0 || descriptor == nullptr)
        return;

    const juce::String id (descriptor->parameterId);
    // Closes the open popup editor first, since it would cover the control the user asked to see.
    if (expansionEditorHost != nullptr)
        expansionEditorHost->setVisible (false);

    selectMainPage (id.startsWith ("fx") ? MainPage::fx : id.startsWith ("nuvra") ? MainPage::arp : MainPage::synth);

    const auto selectTab = [this] (int tab) {
        selectedFilterTab = tab;
        writeNavigation();
        applyFixedLayoutInternal();
    };
    // The longer prefix has to be tested first: ids of the second filter begin with \"filter\" too
    // and would otherwise open the first tab.
    if (id.startsWith ("filter2"))
    {
        if (selectedFilterTab != 1)
            selectTab (1);
    }
    else if (id.startsWith ("filter") && selectedFilterTab != 0)
    {
        selectTab (0);
    }

    // The digit after the prefix is the number counted from 1. An id starting with \"lfo3\" gives
    // 3 - 1 = tab 2; the length test guards ids that end after the prefix.
    if (id.startsWith ("lfo") && lfoTabs != nullptr && id.length() > 3)
        lfoTabs->selectTab (id.substring (3, 4).getIntValue() - 1);
    if (id.startsWith ("env") && envelopeTabs != nullptr && id.length() > 3)
        envelopeTabs->selectTab (id.substring (3, 4).getIntValue() - 1);
    if (id.startsWith ("fx") && fxRackPage != nullptr)
        fxRackPage->showTarget (marlume::modulation::TargetID (target));
}

// Opens the place where a source is edited, chosen by its number: 0 to 3 are envelopes, 4 to 7
// LFOs, 8 to 15 macros, and the rest belong to the performance-source panel. Negative numbers are
// ignored.
void MARLUMEAudioProcessorEditor::editModulationSource (int source)
{
    if (source < 0)
        return;
    if (expansionEditorHost != nullptr)
        expansionEditorHost->setVisible (false);

    if (source <= 3)
    {
        selectMainPage (MainPage::synth);
        if (envelopeTabs != nullptr)
            envelopeTabs->selectTab (source);
    }
    else if (source <= 7)
    {
        selectMainPage (MainPage::synth);
        if (lfoTabs != nullptr)
            lfoTabs->selectTab (source - 4);
    }
    else if (source <= 15)
    {
        showPresetAuthoringEditor (false);
        if (presetAuthoringEditor == nullptr)
            return;
        auto& authoring = *presetAuthoringEditor;
        // Macros count from 1 in the panel, so source 8 is macro 1 and source 15 is macro 8.
        const auto macro = source - 7;
        if (authoring.selectedMacro != macro)
        {
            authoring.selectedMacro = macro;
            authoring.rebuildTargets (true);
        }
        else if (! authoring.captureView)
        {
            // The panel already shows this macro's endpoints, so there is nothing to rebuild. In
            // the capture view the code goes on and switches back to the endpoints.
            return;
        }
        authoring.mode = ui::PresetAuthoringEditor::macroEndpoints;
        authoring.captureView = false;
        authoring.update();
    }
    else
    {
        showPerformanceSourceEditor();
        performanceSourceEditor->setSourceContext ({ source, -1 });
        refreshPerformanceSourceConnectionCount();
    }
}

void MARLUMEAudioProcessorEditor::updateSectionVisibility()
{
    applyFixedLayoutInternal();
    layoutExpansionTools();
    bringOverlaysAboveEverything();
}

// The PM knob and its two labels are shown on the synth page while neither oscillator plays a
// sample. If either switch parameter is missing they stay hidden.
void MARLUMEAudioProcessorEditor::updateOscillatorPmVisibility()
{
    if (pmKnob == nullptr)
        return;
    const auto visible = currentPage == MainPage::synth && osc1SampleSource != nullptr && osc2SampleSource != nullptr
                      && osc1SampleSource->load() < 0.5f && osc2SampleSource->load() < 0.5f;
    pmKnob->setVisible (visible);
    if (pmReadoutLabel != nullptr)
        pmReadoutLabel->setVisible (visible);
    if (pmDirectionLabel != nullptr)
        pmDirectionLabel->setVisible (visible);
}

//==============================================================================
// Main menu, undo and keys

void MARLUMEAudioProcessorEditor::showPopupMenu (juce::PopupMenu menu, juce::Component* target,
                                                 std::function<void (int)> callback)
{
    // Menus open inside the canvas, so they scale with it. Their rounded
    // corners need what lies below: a window system without translucent
    // windows makes JUCE mark the menu opaque, which is undone here (and by
    // the editor's look for the sub-menus that open later).
    const auto before = content.getNumChildComponents();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target).withParentComponent (&content),
                        std::move (callback));
    for (int i = before; i < content.getNumChildComponents(); ++i)
        content.getChildComponent (i)->setOpaque (false);
}

// Undo and redo are greyed when the undo manager has nothing for them. The MPE state is passed in,
// so the tick and the later choice are based on the same reading.
juce::PopupMenu MARLUMEAudioProcessorEditor::createMainMenu (bool mpeOn) const
{
    auto& undoManager = processor.getUndoManager();
    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel.get());
    menu.addItem (undoItem, "Undo", undoManager.canUndo());
    menu.addItem (redoItem, "Redo", undoManager.canRedo());
    menu.addSeparator();
    menu.addItem (initPresetItem, "Init Preset");
    menu.addSeparator();
    if (composition.mpeMenuItem)
    {
        menu.addItem (mpeItem, "MPE Enable", true, mpeOn);
        menu.addSeparator();
    }
    // Can be chosen only while the window differs from the design size.
    menu.addItem (resetWindowSizeItem, "Reset Window Size", getWidth() != designWidth || getHeight() != designHeight);
    return menu;
}

void MARLUMEAudioProcessorEditor::showMainMenu()
{
    const auto mpeOn = getParameterPlainValue ("mpe_enabled", 0.0f) >= 0.5f;
    // The menu answers later, when the editor may have been closed. The pointer then reads null
    // and the choice is dropped.
    const juce::Component::SafePointer<MARLUMEAudioProcessorEditor> safeThis (this);
    showPopupMenu (createMainMenu (mpeOn), &menuButton, [safeThis, mpeOn] (int result) {
        if (safeThis != nullptr)
            safeThis->handleMainMenuResult (result, mpeOn);
    });
}

void MARLUMEAudioProcessorEditor::handleMainMenuResult (int result, bool mpeWasOn)
{
    switch (result)
    {
        case undoItem:
        case redoItem:
            performUndoRedo (result == undoItem);
            break;

        case initPresetItem:
            // The whole edit is one function, so that it can be repeated. It returns false before
            // anything has changed when the lock is taken, and true once it is done or cannot
            // succeed.
            pendingEdits.run ([this] {
                const juce::ScopedTryLock lock (processor.getStateLock());
                if (! lock.isLocked())
                    return false;
                // A failed reset counts as finished: it is dropped rather than retried and leaves
                // the display as it was.
                if (processor.resetToInitPreset().failed())
                    return true;
                setCurrentPresetName ({}, {}, false);
                if (modMatrix != nullptr)
                    modMatrix->refreshRows();
                updateKnobModulationBadges();
                restoreEditorNavigation();
                // This load has just been shown, so its generation is recorded. Otherwise the next
                // frame would take it for a foreign load and resynchronise a second time.
                lastStateLoadGeneration = processor.getStateLoadGeneration();
                repaint();
                return true;
            });
            break;

        case mpeItem:
            // Sets the opposite of what the menu showed, even if the parameter has moved since the
            // menu opened.
            if (processor.getParameterState().getParameter ("mpe_enabled") != nullptr)
                setParameterPlainValue ("mpe_enabled", mpeWasOn ? 0.0f : 1.0f);
            break;

        case resetWindowSizeItem:
            setSize (designWidth, designHeight);
            // Zeros are stored after setSize(), because resized() may have just written the design
            // size. In the other order the reset would be overwritten.
            processor.editorWidth.store (0);
            processor.editorHeight.store (0);
            break;

        default:
            break;
    }
}

// Replays one undo or redo step and then refreshes whatever may show a changed value. A failed
// call is retried on a later frame; a call that succeeded without replaying anything ends here.
void MARLUMEAudioProcessorEditor::performUndoRedo (bool undo)
{
    pendingEdits.run ([this, undo] {
        bool replayed = false;
        if (processor.performUndoRedo (undo, &replayed).failed())
            return false;
        if (! replayed)
            return true;

        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        if (fxRackPage != nullptr)
            fxRackPage->refresh();
        // Selecting the same page again lays everything out anew, so controls whose visibility
        // depends on a replayed value are corrected.
        selectMainPage (currentPage);
        refreshExpansionEditors();
        refreshPerformanceSourceConnectionCount();
        repaint();
        return true;
    });
}

bool MARLUMEAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    // Command is Ctrl on Windows and Linux. With Shift held the same key redoes. Other keys return
    // false, so JUCE can offer them to the parents and the host.
    if (key.getModifiers().isCommandDown() && (code == 'Z' || code == 'z'))
    {
        performUndoRedo (! key.getModifiers().isShiftDown());
        return true;
    }
    return false;
}

void MARLUMEAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // Called when the focus enters or leaves the window as a whole.
    windowFocusReturn.windowFocusChanged (*this);
}

//==============================================================================
// Modulation-source and MIDI-learn menus

void MARLUMEAudioProcessorEditor::showMidiLearnMenu (const juce::String& parameterId, juce::Component* component)
{
    // A menu with nothing but the two learn items, for controls that are not modulation sources.
    // The handler must get the same two ids that were used to add them.
    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel.get());
    addMidiLearnMenuItems (menu, parameterId, midiLearnItem, clearMidiLearnItem);

    const juce::Component::SafePointer<MARLUMEAudioProcessorEditor> safeThis (this);
    showPopupMenu (menu, component, [safeThis, parameterId] (int result) {
        if (safeThis != nullptr)
            safeThis->handleMidiLearnMenuResult (result, parameterId, midiLearnItem, clearMidiLearnItem);
    });
}

void MARLUMEAudioProcessorEditor::showSourceAssignmentsMenu (int source, juce::Component* component, const juce::String& parameterId)
{
    // The list is copied into the callback, so the result is matched against the rows the user
    // saw, even if routes have changed while the menu was open.
    const auto entries = modulationAssignments.getAssignmentsForSource (source);
    auto menu = modulationAssignments.createSourceMenu (entries, parameterId);
    menu.setLookAndFeel (component != nullptr ? &component->getLookAndFeel() : lookAndFeel.get());

    const juce::Component::SafePointer<MARLUMEAudioProcessorEditor> safeThis (this);
    showPopupMenu (menu, component, [safeThis, entries, parameterId] (int result) {
        if (safeThis != nullptr)
            safeThis->modulationAssignments.handleSourceMenuResult (result, entries, parameterId);
    });
}

std::vector<MARLUMEAudioProcessorEditor::ModulationAssignmentInfo> MARLUMEAudioProcessorEditor::getAssignmentsForSource (int source) const
{
    return modulationAssignments.getAssignmentsForSource (source);
}

std::vector<MARLUMEAudioProcessorEditor::ModulationAssignmentInfo>
MARLUMEAudioProcessorEditor::getAssignmentsForTarget (marlume::modulation::TargetID target) const
{
    return modulationAssignments.getAssignmentsForTarget (target);
}

juce::String MARLUMEAudioProcessorEditor::getSourceDisplayName (int source) const
{
    return ui::ModulationAssignments::getSourceDisplayName (source);
}

juce::String MARLUMEAudioProcessorEditor::getTargetDisplayName (int targetIndex) const
{
    return ui::ModulationAssignments::getTargetDisplayName (targetIndex);
}

juce::String MARLUMEAudioProcessorEditor::getTargetDisplayName (marlume::modulation::TargetID target) const
{
    return ui::ModulationAssignments::getTargetDisplayName (target);
}

int MARLUMEAudioProcessorEditor::getSourceDefaultPolarityIndex (int source) const
{
    return ui::ModulationAssignments::getSourceDefaultPolarityIndex (source);
}

int MARLUMEAudioProcessorEditor::getTargetChoiceIndex (marlume::modulation::TargetID target) const
{
    return ui::ModulationAssignments::getTargetChoiceIndex (target);
}

// The common follow-up to a route edit: the matrix rows, if that page exists, and then the badges
// of all modulatable controls.
void MARLUMEAudioProcessorEditor::refreshAfterRouteEdit()
{
    if (modMatrix != nullptr)
        modMatrix->refreshRows();
    updateKnobModulationBadges();
}

void MARLUMEAudioProcessorEditor::addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String& parameterId,
                                                         int learnItemId, int clearItemId) const
{
    auto& midiLearn = processor.getMidiLearn();
    const auto cc = midiLearn.getMidiLearnCC (parameterId);
    // Three texts are possible: waiting for a controller, nothing assigned (a negative number), or
    // the assigned one, as in \"MIDI Learn (CC 74)\".
    const auto learning = midiLearn.isMidiLearning (parameterId);
    const auto learnText = learning ? juce::String ("MIDI Learn: move a controller")
                         : cc < 0   ? juce::String ("MIDI Learn")
                                    : "MIDI Learn (CC " + juce::String (cc) + ")";
    menu.addItem (learnItemId, learnText, true, learning);
    // Clearing is offered while learning as well, so that a learn started by mistake can be called
    // off.
    menu.addItem (clearItemId, "Clear MIDI Learn", learning || cc >= 0, false);
}

// Returns whether the id was one of the two learn items, not whether a mapping changed. Callers
// can therefore try several id pairs in turn, as the XY pad does.
bool MARLUMEAudioProcessorEditor::handleMidiLearnMenuResult (int itemId, const juce::String& parameterId, int learnItemId,
                                                             int clearItemId)
{
    if (itemId == learnItemId)
        processor.getMidiLearn().beginMidiLearn (parameterId);
    else if (itemId == clearItemId)
        processor.getMidiLearn().clearMidiLearn (parameterId);
    else
        return false;
    return true;
}

juce::PopupMenu MARLUMEAudioProcessorEditor::createXyPadMidiMenu() const
{
    juce::PopupMenu x, y, menu;
    // Each axis needs its own pair of ids, since one callback receives the results of both
    // sub-menus. handleXyPadMidiMenuResult() must use the same four numbers.
    addMidiLearnMenuItems (x, "xy_pad_x", 21000, 21001);
    addMidiLearnMenuItems (y, "xy_pad_y", 21002, 21003);
    menu.addSubMenu ("X Axis", x);
    menu.addSubMenu ("Y Axis", y);
    return menu;
}

void MARLUMEAudioProcessorEditor::showXyPadMidiMenu (juce::Component* pad)
{
    auto menu = createXyPadMidiMenu();
    menu.setLookAndFeel (lookAndFeel.get());
    const juce::Component::SafePointer<juce::Component> safePad (pad);
    showPopupMenu (menu, pad, [this, safePad] (int result) {
        // The editor owns the pad: a pad still there means the editor is too.
        if (safePad != nullptr)
            handleXyPadMidiMenuResult (result);
    });
}

bool MARLUMEAudioProcessorEditor::handleXyPadMidiMenuResult (int itemId)
{
    // If the first pair does not know the id, the second is tried. A dismissed menu gives 0,
    // matches neither and returns false.
    return handleMidiLearnMenuResult (itemId, "xy_pad_x", 21000, 21001)
        || handleMidiLearnMenuResult (itemId, "xy_pad_y", 21002, 21003);
}

// The pattern shared by the row edits below: only busy asks for a retry. An edit that was skipped,
// for example because the row no longer matches its key, also counts as finished, and the refresh
// then shows what the row really holds.
void MARLUMEAudioProcessorEditor::setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo)
{
    pendingEdits.run ([this, row, enabled, ownUndo] {
        if (routeOperations.setEnabled (row, enabled, ownUndo) == Outcome::busy)
            return false;
        refreshAfterRouteEdit();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool ownUndo)
{
    // All arguments are captured by value, since a retry runs after this call has returned.
    pendingEdits.run ([this, row, zeroAmount, ownUndo] {
        if (routeOperations.clear (row, zeroAmount, ownUndo) == Outcome::busy)
            return false;
        refreshAfterRouteEdit();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::setModulationAssignmentPolarityByRow (RowKey row, int polarity)
{
    pendingEdits.run ([this, row, polarity] {
        if (routeOperations.setPolarity (row, polarity) == Outcome::busy)
            return false;
        refreshAfterRouteEdit();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::bypassModulationAssignments (std::vector<RowKey> rows)
{
    // The list is copied into the function rather than handed on, so that it is still whole if the
    // edit has to run more than once.
    pendingEdits.run ([this, rows] {
        if (routeOperations.bypassAll (rows) == Outcome::busy)
            return false;
        refreshAfterRouteEdit();
        return true;
    });
}

// Names the route by target and source instead of by row key, for callers that know the connection
// but not its row.
void MARLUMEAudioProcessorEditor::clearModulationAssignment (marlume::modulation::TargetID target, int source)
{
    pendingEdits.run ([this, target, source] {
        if (routeOperations.clearTarget (target.value, source) == Outcome::busy)
            return false;
        refreshAfterRouteEdit();
        return true;
    });
}

marlume::modulation::ModulationOffer MARLUMEAudioProcessorEditor::getModulationOffer() const
{
    return processor.getEditionDescription().modulationOffer;
}

// Makes a route from a source dropped on a control. When it takes effect, the tab of the dropped
// envelope or LFO is opened, so the user can shape the source at once.
void MARLUMEAudioProcessorEditor::assignModulationFromDrag (int source, marlume::modulation::TargetID target)
{
    pendingEdits.run ([this, source, target] {
        const auto outcome = routeOperations.assign (source, target.value);
        if (outcome == Outcome::busy)
            return false;
        // Nothing was assigned, so neither the display nor the selected tab should change.
        if (outcome == Outcome::skipped)
            return true;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        // Limits the source to the table before choosing a tab: 0 to 3 select an envelope, 4 to 7
        // an LFO, so source 5 opens LFO tab 1. Higher sources have no tab here.
        const auto shown = juce::jlimit (0, marlume::modulation::numSources - 1, source);
        if (shown < 4 && envelopeTabs != nullptr)
            envelopeTabs->selectTab (shown);
        else if (shown >= 4 && shown < 8 && lfoTabs != nullptr)
            lfoTabs->selectTab (shown - 4);
        return true;
    });
}

bool MARLUMEAudioProcessorEditor::hasModulationDestinations (int source) const
{
    // The range has to be tested first, because the list function clamps its source: -1 would
    // otherwise be answered with the routes of source 0.
    return source >= 0 && source < marlume::modulation::numSources
        && ! modulationAssignments.getAssignmentsForSource (source).empty();
}

juce::String MARLUMEAudioProcessorEditor::getMacroName (int index) const
{
    return processor.getMacroName (index);
}

marlume::ui::ControlHost::CompoundEditScope MARLUMEAudioProcessorEditor::beginCompoundEdit (const juce::String& name)
{
    return CompoundEditScope (processor.beginCompoundEdit (name));
}

bool MARLUMEAudioProcessorEditor::setMacroName (int index, const juce::String& name)
{
    return processor.setMacroName (index, name).wasOk();
}

bool MARLUMEAudioProcessorEditor::beginUndoTransaction (const juce::String& name)
{
    return processor.beginUndoTransaction (name);
}

// Unlike the edits above this one is not queued. The outcome goes back to the caller, who can tell
// a busy state from an applied amount and decide whether to repeat it.
MARLUMEAudioProcessorEditor::Outcome MARLUMEAudioProcessorEditor::setModulationAssignmentAmountByRow (RowKey row, float amount)
{
    const auto outcome = routeOperations.setAmount (row, amount);
    if (outcome == Outcome::applied)
    {
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
    }
    return outcome;
}

// Lets other parts of the interface use the editor's retry queue. The edit has to return false
// only if it changed nothing, because it will then be run again from its start.
void MARLUMEAudioProcessorEditor::runOrRetry (std::function<bool()> edit)
{
    pendingEdits.run (std::move (edit));
}

void MARLUMEAudioProcessorEditor::showWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor)
{
    // An edition without a wavetable browser leaves the pointer null, and the request is ignored.
    if (composition.showWavetableBrowser != nullptr)
        (this->*composition.showWavetableBrowser) (std::move (request), anchor);
}

void MARLUMEAudioProcessorEditor::showWavetableAuthoringEditor (int oscillator)
{
    if (composition.showWavetableEditor != nullptr)
        (this->*composition.showWavetableEditor) (oscillator);
}

marlume::modulation::CustomLfoShape MARLUMEAudioProcessorEditor::getCustomLfoShape (int lfo) const
{
    return processor.getCustomLfoShape (lfo);
}

std::vector<marlume::wavetable::authoring::Document> MARLUMEAudioProcessorEditor::getUserWavetableDocuments() const
{
    return processor.getUserWavetableDocuments();
}

juce::Result MARLUMEAudioProcessorEditor::selectUserWavetable (int oscillator, const juce::String& id)
{
    return processor.selectUserWavetable (oscillator, id);
}

juce::ValueTree MARLUMEAudioProcessorEditor::getStateTree() const
{
    // A host restore may replace the tree on its own thread.
    const juce::ScopedTryLock lock (processor.getStateLock());
    // A busy state gives an invalid tree, which callers must test for. The returned handle refers
    // to the live tree and is no copy, and the lock is released on return.
    return lock.isLocked() ? processor.getValueTreeState().state : juce::ValueTree();
}

// Removes a table after the user confirmed it, provided the state is still the one the question
// was asked about. expectedState is the tree taken when the confirmation was opened.
juce::Result MARLUMEAudioProcessorEditor::removeUserWavetable (const juce::ValueTree& expectedState, const juce::String& id)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return processor.removeUserWavetable (id); // answers that the state is busy
    // ValueTree compares by identity here, not by content. A restored preset is therefore refused
    // even if it holds the same tables, and so is an invalid tree from a moment when the state was
    // busy.
    if (! expectedState.isValid() || processor.getValueTreeState().state != expectedState)
        return juce::Result::fail ("The preset changed while confirmation was open. No table was removed.");
    return processor.removeUserWavetable (id);
}

void MARLUMEAudioProcessorEditor::showConfirmation (const juce::String& title, const juce::String& message,
                                                    const juce::String& confirmText, std::function<void (bool)> onResult)
{
    if (expansionConfirmation != nullptr)
        expansionConfirmation->show (title, message, confirmText, std::move (onResult));
}

std::shared_ptr<const marlume::wavetable::UserWavetable> MARLUMEAudioProcessorEditor::getUserWavetable (int oscillator) const
{
    return processor.getUserWavetable (oscillator);
}

bool MARLUMEAudioProcessorEditor::setCustomLfoShape (int lfo, const marlume::modulation::CustomLfoShape& shape)
{
    if (! processor.setCustomLfoShape (lfo, shape).wasOk())
        return false;
    // Refreshes the wave knob at once, because the timer follows stored shapes only for knobs that
    // are visible. The range test guards the array of four.
    if (lfo >= 0 && lfo < 4)
        if (auto* knob = lfoWaveKnobs[(size_t) lfo])
            knob->refreshCustomLfoShape (lfo);
    return true;
}

void MARLUMEAudioProcessorEditor::editCustomLfo (int lfo)
{
    // The popup is built when first opened; it reads the stored shapes then.
    if (customLfoEditor == nullptr)
    {
        customLfoEditor = std::make_unique<ui::CustomLfoEditor> (processor, ui::MarlumeFonts::interRegular (12.5f),
                                                                 ui::MarlumeFonts::interSemiBold (12.5f));
        content.addChildComponent (*customLfoEditor);
        customLfoEditor->setBounds (0, 0, designWidth, designHeight);
    }
    // The LFO is chosen before the popup is shown, so it does not appear with the previous one.
    customLfoEditor->selectLfo (lfo);
    customLfoEditor->setVisible (true);
    customLfoEditor->toFront (true);
    // JUCE gives keyboard focus only to a component that is on screen, which is not the case while
    // the window itself is hidden.
    if (customLfoEditor->isShowing())
        customLfoEditor->grabKeyboardFocus();
}

// Opens the list of a control's connections beside it. The panel is filled first, as its height
// depends on the number of rows, then shown in the shared popup host and anchored to its place on
// the canvas.
void MARLUMEAudioProcessorEditor::showKnobConnections (marlume::modulation::TargetID target, juce::Component& anchor)
{
    namespace modulation = marlume::modulation;
    if (expansionEditorHost == nullptr)
        return;
    if (knobConnectionsEditor == nullptr)
        createKnobConnectionsEditor();

    // Below the control, centred on it but kept on the page; the two filter
    // cutoffs share one fixed place beside the filter display.
    const auto area = content.getLocalArea (&anchor, anchor.getLocalBounds());
    const auto cx = area.getCentreX();
    // The left edge stays between 16 and 668: a centre of 100 gives 16, 500 gives 384, and 900 is
    // limited to 784 and gives 668. At 132 both branches give 16, so the popup does not jump.
    auto place = juce::Point<int> (cx < 132 ? 16 : juce::jmin (cx, 784) - 116, area.getBottom() + 10);
    const auto fixedCutoff = target.value == 23 || target.value == 912;
    if (fixedCutoff)
        place = { 668, 373 };

    // An invalid target falls back to the first entry, because the value is used directly as an
    // index into the target table.
    const auto index = target.isValid() ? target.value : 0;
    auto title = juce::String (modulation::getTargetTable()[index].label).toUpperCase();
    if (target.value == 23)
        title = "F1 CUTOFF";
    else if (target.value == 912)
        title = "F2 CUTOFF";

    knobConnectionsEditor->setTarget (index, title);
    // Must come before the height is worked out, so that getNumRows() counts the rows of the new
    // target.
    knobConnectionsEditor->refresh();

    const auto height = marlume::ui::KnobConnectionsEditor::popupHeightFor (knobConnectionsEditor->getNumRows());
    // Kept in a member because relayoutKnobConnections() reuses the place and width when rows come
    // or go, without knowing the control the popup belongs to.
    knobConnectionsBounds = { place.x, place.y, marlume::ui::KnobConnectionsEditor::popupWidth, height };
    expansionEditorHost->show (*knobConnectionsEditor, {}, knobConnectionsBounds.getWidth(), height, true);
    expansionEditorHost->anchorTo (knobConnectionsBounds);
    bringOverlaysAboveEverything();
}

void MARLUMEAudioProcessorEditor::createKnobConnectionsEditor()
{
    namespace fonts = ui::MarlumeFonts;
    namespace modulation = marlume::modulation;
    knobConnectionsEditor = std::make_unique<ui::KnobConnectionsEditor> (processor.getParameterState(), fonts::interRegular (12.5f),
                                                                         fonts::makeFont (fonts::interMediumTypeface(), 12.5f));
    // Limits the source to the table, since the number comes from a stored route.
    knobConnectionsEditor->sourceName = [] (int source)
    { return juce::String (modulation::getSourceTable()[juce::jlimit (0, modulation::numSources - 1, source)].label); };
    knobConnectionsEditor->onClose = [this] { expansionEditorHost->setVisible (false); };
    // A row opens its route; the footer button (no route) filters the matrix by the knob's target.
    knobConnectionsEditor->onOpenInMatrix = [this] (juce::ValueTree route)
    { openMatrixRoute (std::move (route), knobConnectionsEditor != nullptr ? knobConnectionsEditor->getTarget() : -1); };
    // The panel cannot resize its host, so it asks the editor to do so when its number of rows
    // changes.
    knobConnectionsEditor->onRelayout = [this] { relayoutKnobConnections(); };
    knobConnectionsEditor->onCommit = [this] (juce::ValueTree route, float amount, bool enabled, bool remove, bool begin)
    { commitKnobConnection (std::move (route), { amount, enabled, remove, begin }); };
}

// Keeps the popup's corner and width and adapts the height to the rows. The stored bounds are
// updated even while another panel is shown, but the host is touched only if it is showing this
// one.
void MARLUMEAudioProcessorEditor::relayoutKnobConnections()
{
    if (knobConnectionsEditor == nullptr || expansionEditorHost == nullptr)
        return;
    knobConnectionsBounds.setHeight (marlume::ui::KnobConnectionsEditor::popupHeightFor (knobConnectionsEditor->getNumRows()));
    if (expansionEditorHost->isVisible() && expansionEditorHost->shows (*knobConnectionsEditor))
    {
        expansionEditorHost->show (*knobConnectionsEditor, {}, knobConnectionsBounds.getWidth(), knobConnectionsBounds.getHeight(), true);
        expansionEditorHost->anchorTo (knobConnectionsBounds);
    }
}

void MARLUMEAudioProcessorEditor::commitKnobConnection (juce::ValueTree route,
                                                        marlume::product::ModulationRouteOperations::ConnectionEdit edit)
{
    namespace state = marlume::modulation::assignment_state;
    // Source and target are read when the user makes the edit, not when it runs. They identify the
    // connection in the check below if the edit has to wait.
    const auto source = state::getSourceIndex (route, -1), target = state::getTargetIndex (route, -1);
    pendingEdits.run ([this, route, edit, source, target]
    {
        // A retry finds the row as the user left it, or drops the edit.
        if (state::getSourceIndex (route, -1) != source || state::getTargetIndex (route, -1) != target)
            return true;
        const auto outcome = routeOperations.editConnection (route, edit);
        if (outcome == Outcome::busy)
            return false;
        if (outcome == Outcome::applied)
            updateKnobModulationBadges();
        return true;
    });
}

float MARLUMEAudioProcessorEditor::getModulationSourceDisplayValue (int source) const
{
    const auto value = processor.getEditionEngine().getModulationSourceDisplayValue (source);
    // Limits the level to 0..1 for the meters and turns a value that is not finite into 0, so
    // drawing code need not test for it.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

juce::String MARLUMEAudioProcessorEditor::getModulationDepthText (int targetIndex, bool bipolar, float amount) const
{
    return depthFormatter.depthText (targetIndex, bipolar, amount);
}

void MARLUMEAudioProcessorEditor::updateKnobModulationBadges()
{
    // The braces only bind references to the editor's lists, so nothing is copied. Asking for a
    // resynchronisation lets the next shown frame repeat the rebuild.
    if (! modulationAssignments.rebuildBadges ({ modulatableKnobs, rateControls, macroControls }))
        resynchroniseNow = true; // busy: what is shown stays until the retry
}

//==============================================================================
// Preset bar, popup editors and credits

void MARLUMEAudioProcessorEditor::setCurrentPresetName (const juce::String& name, const juce::String& id, bool modified)
{
    juce::Image artwork;
    if (id.isNotEmpty())
        for (const auto& preset : processor.getPresetOperations().getLibraryPresets())
            if (preset.id == id && marlume::resources::existsAsFile (preset.packArtwork))
            {
                artwork = marlume::resources::boundedImage (preset.packArtwork);
                break;
            }
    presetBar->setCurrentPresetName (name, id, modified, artwork);
}

void MARLUMEAudioProcessorEditor::showPresetBrowser()
{
    // The library is told which preset is current by id and by name, so it can open with that one
    // in view.
    presetLibrary().open (presetBar != nullptr ? presetBar->presetId : juce::String(),
                              presetBar != nullptr ? presetBar->presetName : juce::String());
}

void MARLUMEAudioProcessorEditor::hidePresetBrowser()
{
    if (presetBrowserPopup != nullptr)
        presetBrowserPopup->setVisible (false);
}

void MARLUMEAudioProcessorEditor::setPresetNavigationScopeForTesting (const juce::StringArray& tags, const juce::String& scope,
                                                                      bool favoritesOnly)
{
    auto& library = presetLibrary();
    // The two variants keep their filters in different places: the one with scope buttons has its
    // own entry point, the other is set through its model, which needs rebuildFilter() to take
    // effect.
    if (library.variant.scopeButtons)
    {
        library.setNavigationScopeForTesting (tags, scope, favoritesOnly);
        return;
    }
    auto& model = library.model;
    model.filterTags = tags;
    model.scope = scope;
    model.favoritesOnly = favoritesOnly;
    library.rebuildFilter();
}

// Loads the preset before or after the current one in the order the library shows, with step -1 or
// +1. No neighbour means that nothing happens.
void MARLUMEAudioProcessorEditor::loadAdjacentPreset (int step)
{
    if (presetBar == nullptr)
        return;

    // The library's rail filters apply whether it is open or not; its search
    // never does.
    const auto library = processor.getPresetOperations().getLibraryPresets();
    // Asking for the popup builds it if needed, so the filters exist even if the library was never
    // opened.
    const auto* rail = &presetLibrary().model;
    std::vector<const marlume::presets::PresetInfo*> order;
    const auto* target = marlume::presets::PresetLibraryModel::adjacentPreset (
        library, rail, rail != nullptr ? rail->railFilter() : marlume::presets::PresetRailFilter(), presetBar->presetId,
        presetBar->presetName, step, order);
    if (target == nullptr)
        return;

    // A refused load (a vanished or damaged file, or a state busy with a
    // host save or restore) changes nothing and shows nothing.
    if (processor.getPresetOperations().loadUserPresetById (target->id).failed())
        return;
    setCurrentPresetName (target->name, target->id, false);
    // The loaded state may name another page or filter tab, so the navigation follows after the
    // name is set.
    restoreEditorNavigation();
}

namespace
{
/** Where the authoring panel sits in the popup host, by mode and view. */
juce::Rectangle<int> presetAuthoringPlace (const marlume::ui::PresetAuthoringEditor& panel)
{
    if (panel.mode == marlume::ui::PresetAuthoringEditor::presetVariation)
        return { 220, 90, 720, 545 };
    return panel.captureView ? juce::Rectangle<int> (161, 80, 552, 323) : juce::Rectangle<int> (161, 87, 552, 316);
}
} // namespace

// Shows the authoring panel as preset variation or as macro endpoints; both are one object with a
// different mode. It is built on the first call and its wiring to the editor renewed at each
// showing.
void MARLUMEAudioProcessorEditor::showPresetAuthoringEditor (bool variation)
{
    using Panel = ui::PresetAuthoringEditor;
    if (expansionEditorHost == nullptr)
        return;

    if (presetAuthoringEditor == nullptr)
    {
        namespace fonts = ui::MarlumeFonts;
        Panel::Callbacks callbacks;
        callbacks.apply = [this] (const Panel::Proposal& proposal, const juce::String& name)
        {
            auto* bar = presetBar.get();
            // Read before the proposal is applied, because applying it changes the state and with
            // it may change the bar's mark.
            const auto wasModified = bar != nullptr && bar->modified;
            const auto result = processor.applyPresetAuthoringProposal (proposal, name);
            if (result.wasOk())
            {
                updateKnobModulationBadges();
                if (modMatrix != nullptr)
                    modMatrix->refreshRows();
            }
            if (bar != nullptr)
            {
                const auto info = processor.getPresetOperations().getCurrentPresetInfo();
                const auto keep = bar->trackedState == processor.getValueTreeState().state && bar->modified;
                setCurrentPresetName (info.name, info.id, keep);
                // Applied without a name, the current preset has been changed and is marked
                // modified. Applied with a name it is a preset of its own and unmodified. A
                // refused proposal brings back the mark from before.
                const auto flag = result.wasOk() ? name.isEmpty() : wasModified;
                // The label is rebuilt only if setCurrentPresetName() left a different mark.
                if (flag != bar->modified)
                {
                    bar->modified = flag;
                    bar->updateLabel();
                }
            }
            return result;
        };
        callbacks.close = [this] { expansionEditorHost->setVisible (false); };
        callbacks.editMacroConnection = [this] (juce::ValueTree row, float amount, bool enabled, bool remove, bool undoable)
        { editMacroConnection (row, amount, enabled, remove, undoable); };
        callbacks.capture = [this] (Panel::Snapshot& snapshot) { return processor.capturePresetAuthoringSnapshot (snapshot); };
        presetAuthoringEditor = std::make_unique<Panel> (processor.getValueTreeState(), fonts::interRegular (12.5f),
                                                         fonts::makeFont (fonts::interMediumTypeface(), 12.5f),
                                                         std::move (callbacks), Panel::macroEndpoints);
        presetAuthoringEditor->policy = processor.getEditionDescription().authoringPolicy;
    }

    auto& panel = *presetAuthoringEditor;
    // Set before the place is worked out, since presetAuthoringPlace() depends on the mode.
    panel.mode = variation ? Panel::presetVariation : Panel::macroEndpoints;
    panel.update();

    panel.depthText = [this] (juce::ValueTree row, float amount)
    {
        // Missing properties count as target 0 and unipolar, so a half-filled row still gives a
        // text.
        return depthFormatter.depthText ((int) row.getProperty ("target", 0), (int) row.getProperty ("polarity", 0) > 0, amount);
    };
    panel.depthFromText = [this] (juce::ValueTree row, const juce::String& text)
    {
        // The row's present amount is handed over as the last argument beside the typed text;
        // depthText above is the opposite direction and uses the same target and polarity.
        return depthFormatter.amountFromText ((int) row.getProperty ("target", 0), (int) row.getProperty ("polarity", 0) > 0, text,
                                              (float) row.getProperty ("amount", 0.0f));
    };
    panel.openMatrixRoute = [this] (juce::ValueTree route) { openMatrixRoute (std::move (route), -1); };
    panel.onLayoutChanged = [this]
    {
        auto* shown = presetAuthoringEditor.get();
        // The panel may report a change while the host is closed or shows another editor. Showing
        // it then would push that editor aside.
        if (shown == nullptr || ! expansionEditorHost->isVisible() || ! expansionEditorHost->shows (*shown))
            return;
        const auto place = presetAuthoringPlace (*shown);
        expansionEditorHost->show (*shown, {}, place.getWidth(), place.getHeight(), true);
        expansionEditorHost->anchorTo (place);
        bringOverlaysAboveEverything();
    };
    panel.refreshDepthText (false);

    const auto place = presetAuthoringPlace (panel);
    expansionEditorHost->show (panel, {}, place.getWidth(), place.getHeight(), true);
    expansionEditorHost->anchorTo (place);
    bringOverlaysAboveEverything();

    // The connections are read only once the panel is on screen in the endpoint view; the timer's
    // refresh applies the same conditions.
    if (panel.isShowing() && panel.mode == Panel::macroEndpoints && ! panel.captureView)
        panel.refreshConnections();
}

// Unlike commitKnobConnection() this does not retry: an edit that is refused or skipped is simply
// left, and the display is refreshed only after an applied one.
void MARLUMEAudioProcessorEditor::editMacroConnection (juce::ValueTree row, float amount, bool enabled, bool remove, bool undoable)
{
    using Operations = marlume::product::ModulationRouteOperations;
    if (routeOperations.editMacroConnection (row, { amount, enabled, remove, undoable }) != Operations::Outcome::applied)
        return;
    if (modMatrix != nullptr)
        modMatrix->refreshRows();
    updateKnobModulationBadges();
}

// Opens the performance-source panel and first fills it from the stored state. The connection
// count comes last, because it is only worked out while the host shows the panel.
void MARLUMEAudioProcessorEditor::showPerformanceSourceEditor()
{
    if (expansionEditorHost == nullptr)
        return;
    if (performanceSourceEditor == nullptr)
        createPerformanceSourceEditor();

    auto& panel = *performanceSourceEditor;
    const auto stored = processor.getPerformanceSourceSettings();
    // While a refused write is waiting the panel is newer than the store, so loading the store
    // would undo the user's edit on screen. Equal settings are not set again.
    if (! pendingPerformanceSettings.has_value() && ! (stored == panel.getSettings()))
        panel.setSettings (stored);
    if (! pendingCurveState.isValid())
        panel.setCurveEditorState (processor.getParameterState().state.getChildWithName ("performance_curve_ui"));

    expansionEditorHost->show (panel, {}, 700, 390, true);
    expansionEditorHost->anchorTo ({ 230, 141, 700, 390 });
    bringOverlaysAboveEverything();
    refreshPerformanceSourceConnectionCount();
}

// Builds the panel and wires its edits to the processor. Writes that find the state busy are kept
// in the two pending members, which refreshPerformanceSourceEditor() tries again later.
void MARLUMEAudioProcessorEditor::createPerformanceSourceEditor()
{
    namespace fonts = ui::MarlumeFonts;
    performanceSourceEditor = std::make_unique<ui::PerformanceSourceEditor> (
        processor.getPerformanceSourceSettings(), fonts::interRegular (12.5f), fonts::makeFont (fonts::interMediumTypeface(), 12.5f));
    auto& panel = *performanceSourceEditor;
    panel.onBeginEdit = [this] { processor.beginUndoTransaction ("Edit performance sources"); };
    panel.onSettingsChanged = [this] (const marlume::modulation::PerformanceSourceSettings& settings) {
        // As for the curves: a refused write is kept and retried next frame.
        pendingPerformanceSettings.reset();
        // Only a refusal caused by the lock is kept. One with another cause would fail again each
        // time and is dropped. An older pending value was cleared above, as the new settings
        // replace it.
        if (processor.setPerformanceSourceSettings (settings, false).failed() && isStateBusy (processor))
            pendingPerformanceSettings = settings;
    };
    panel.onCurveStateChanged = [this] (juce::ValueTree curves) {
        // A host save holding the state keeps the edit for the next frame.
        pendingCurveState = {};
        if (routeOperations.storeCurveEditorState (curves) == Outcome::busy)
            pendingCurveState = curves;
    };
    panel.onClose = [this] { expansionEditorHost->setVisible (false); };
    panel.onSourceContextChanged = [this] (const ui::PerformanceSourceEditor::SourceContext&) {
        refreshPerformanceSourceConnectionCount();
    };
    panel.onOpenMatrix = [this] {
        expansionEditorHost->setVisible (false);
        // The page is selected before the filter is set, since the first visit is what builds the
        // matrix.
        selectMainPage (MainPage::matrix);
        if (modMatrix != nullptr && performanceSourceEditor != nullptr)
            modMatrix->filterBySource (performanceSourceEditor->getSourceContext().source);
    };
}

// Runs on the slower frames while the panel is on screen. It either finishes waiting writes or
// loads the stored state into the panel, never both in one call.
void MARLUMEAudioProcessorEditor::refreshPerformanceSourceEditor()
{
    if (performanceSourceEditor == nullptr || ! expansionEditorHost->shows (*performanceSourceEditor)
        || ! isOnShowingCanvas (*performanceSourceEditor))
        return;

    auto& panel = *performanceSourceEditor;
    if (pendingPerformanceSettings.has_value() || pendingCurveState.isValid())
    {
        // Retry the writes the state lock refused; until they land the stored
        // state is older than the panel and must not be applied over it.
        if (pendingPerformanceSettings.has_value()
            && (processor.setPerformanceSourceSettings (*pendingPerformanceSettings, false).wasOk() || ! isStateBusy (processor)))
            pendingPerformanceSettings.reset();
        if (pendingCurveState.isValid() && routeOperations.storeCurveEditorState (pendingCurveState) != Outcome::busy)
            pendingCurveState = {};
    }
    else
    {
        const auto stored = processor.getPerformanceSourceSettings();
        if (! (stored == panel.getSettings()))
            panel.setSettings (stored);
        panel.setCurveEditorState (processor.getParameterState().state.getChildWithName ("performance_curve_ui"));
    }

    // Page 3 draws the level of source 27 over time, and each call adds one value to that trace.
    if (panel.getPage() == 3)
    {
        panel.appendFollowerLevel (getModulationSourceDisplayValue (27));
        panel.repaint (panel.getFollowerPreviewArea()); // the rest of the panel is unchanged
    }
}

// Opens the loop editor for the selected envelope, or for the first if there are no envelope tabs.
// The host shows the panel before open() loads the envelope.
void MARLUMEAudioProcessorEditor::showEnvelopeLoopEditor()
{
    const auto envelope = envelopeTabs != nullptr ? envelopeTabs->getSelectedTab() : 0;
    if (envelope < 0 || envelope > 3 || expansionEditorHost == nullptr)
        return;

    if (envelopeLoopEditor == nullptr)
    {
        namespace fonts = ui::MarlumeFonts;
        ui::EnvelopeLoopEditor::Callbacks callbacks;
        callbacks.getSettings = [this] (int e) { return processor.getEnvelopeLoopSettings (e); };
        callbacks.setSettings = [this] (int e, marlume::modulation::EnvelopeLoopSettings settings)
        {
            const auto stored = processor.setEnvelopeLoopSettings (e, settings, false).wasOk();
            // Updates the tool button at once, so its toggle does not wait for the next slower
            // frame. The result tells the loop editor whether its settings were stored.
            refreshEnvelopeLoopTool();
            return stored;
        };
        callbacks.beginUndoTransaction = [this] (const juce::String& name) { processor.beginUndoTransaction (name); };
        callbacks.onClose = [this] { expansionEditorHost->setVisible (false); };
        callbacks.getEnvelopeParameters = [this] (int e)
        {
            // Starts from defaults and overwrites those that exist as parameters, so a missing one
            // leaves its fallback. Envelope 1 gives the prefix \"env2_\" and reads \"env2_attack\"
            // and so on.
            auto p = ui::EnvelopeLoopEditor::fallbackParameters (e);
            const auto prefix = "env" + juce::String (juce::jlimit (0, 3, e) + 1) + "_";
            // The pointers lead into the local p, which is filled through them before it is
            // returned.
            const std::pair<const char*, float*> fields[] = {
                { "attack", &p.attack },       { "hold", &p.hold },         { "decay", &p.decay },
                { "sustain", &p.sustain },     { "release", &p.release },   { "velocity", &p.velocity },
                { "depth", &p.depth },         { "attack_curve", &p.attackCurve },
                { "decay_curve", &p.decayCurve }, { "release_curve", &p.releaseCurve },
            };
            for (const auto& [name, field] : fields)
                if (const auto* value = processor.getParameterState().getRawParameterValue (prefix + name))
                    *field = value->load();
            return p;
        };
        envelopeLoopEditor = std::make_unique<ui::EnvelopeLoopEditor> (fonts::interRegular (12.5f),
                                                                       fonts::makeFont (fonts::interMediumTypeface(), 12.5f),
                                                                       std::move (callbacks));
    }

    expansionEditorHost->show (*envelopeLoopEditor, {}, 425, 188, true);
    expansionEditorHost->anchorTo ({ 719, 214, 425, 188 });
    bringOverlaysAboveEverything();
    envelopeLoopEditor->open (envelope);
}

// Counts the stored rows that name the panel's source, whatever their amount or enabled state, so
// it can be higher than the number of listed destinations. A row without a source property counts
// as source 0. Nothing is counted while the panel is not the one shown.
void MARLUMEAudioProcessorEditor::refreshPerformanceSourceConnectionCount()
{
    if (performanceSourceEditor == nullptr || expansionEditorHost == nullptr || ! expansionEditorHost->isVisible()
        || ! expansionEditorHost->shows (*performanceSourceEditor))
        return;
    const auto source = performanceSourceEditor->getSourceContext().source;
    const auto routes = processor.getParameterState().state.getChildWithName ("mod_assignments");
    auto count = 0;
    for (const auto& route : routes)
        if ((int) route.getProperty (marlume::modulation::assignment_state::sourceProperty, 0) == source)
            ++count;
    performanceSourceEditor->setConnectionCount (count);
}

// Creates the popup host, the confirmation box and the tool buttons common to the editions. Much
// of the code above tests the host for null and does nothing until this has run.
void MARLUMEAudioProcessorEditor::initialiseExpansionEditors()
{
    namespace fonts = ui::MarlumeFonts;
    expansionEditorHost = std::make_unique<ui::ExpansionEditorHost> (fonts::makeFont (fonts::interMediumTypeface(), 17.0f));
    // Host and confirmation start hidden, unlike the tool buttons, and appear when something is
    // shown in them.
    content.addChildComponent (*expansionEditorHost);
    expansionConfirmation = std::make_unique<ui::ExpansionConfirmation> (fonts::interRegular (12.5f),
                                                                         fonts::makeFont (fonts::interMediumTypeface(), 12.5f));
    content.addChildComponent (*expansionConfirmation);

    using Tool = ui::ExpansionToolButton;
    const auto makeTool = [this] (std::unique_ptr<Tool>& member, const char* tooltip, Tool::Icon icon, bool light,
                                  std::function<void()> click) {
        // member is a reference to the editor's own pointer, so the button is owned from the
        // moment it is made.
        member = std::make_unique<Tool> (tooltip, icon, light);
        member->onClick = std::move (click);
        content.addAndMakeVisible (*member);
    };
    makeTool (performanceSourcesTool, "Edit performance sources", Tool::sliders, false, [this] { showPerformanceSourceEditor(); });
    makeTool (macroEndpointsTool, "Macro endpoints", Tool::sliders, false, [this] { showPresetAuthoringEditor (false); });
    makeTool (presetVariationTool, "Preset variation", Tool::shuffle, true, [this] { showPresetAuthoringEditor (true); });
    // The edition adds its own tools after these (the synthesiser's
    // wavetable and envelope-loop tools).

    // The popup editors themselves are made on their first showing; the host
    // shows one at a time.
}

// The order is fixed, and buttons the edition has not created stay in the array as null, so
// callers must test each entry.
std::array<marlume::ui::ExpansionToolButton*, 6> MARLUMEAudioProcessorEditor::getExpansionToolButtons() const noexcept
{
    return { performanceSourcesTool.get(), macroEndpointsTool.get(), presetVariationTool.get(),
             envelopeLoopTool.get(),       wavetableTools[0].get(),   wavetableTools[1].get() };
}

void MARLUMEAudioProcessorEditor::layoutExpansionTools()
{
    if (expansionEditorHost == nullptr)
        return;
    // The confirmation box is created together with the host, so the one test above covers both.
    expansionEditorHost->setBounds (content.getLocalBounds());
    expansionConfirmation->setBounds (content.getLocalBounds());

    if (composition.layoutTools != nullptr)
        (this->*composition.layoutTools)();

    // The edition's layout may have raised its tools, so the popups are lifted again. The
    // confirmation goes last and stays above the editor that asked the question.
    if (expansionEditorHost->isVisible())
        expansionEditorHost->toFront (false);
    if (expansionConfirmation->isVisible())
        expansionConfirmation->toFront (false);
}

void MARLUMEAudioProcessorEditor::refreshEnvelopeLoopTool()
{
    // The tool follows the selected envelope: its number in the tooltip and
    // that envelope's stored loop switch as its toggle. A tab change lays the
    // tools out at once; the frames keep the toggle on the stored switch,
    // which undo, a restore or the loop editor change.
    if (envelopeLoopTool == nullptr)
        return;
    const auto envelope = envelopeTabs != nullptr ? envelopeTabs->getSelectedTab() : 0;
    const auto valid = envelope >= 0 && envelope <= 3;
    // The last envelope is remembered, so enabling and tooltip are redone only on a change.
    // Envelope 1 reads \"Edit ENV 2 loop\"; outside 0 to 3 the button is disabled.
    if (envelope != envelopeLoopToolEnvelope) // the idle frame builds no text
    {
        envelopeLoopToolEnvelope = envelope;
        envelopeLoopTool->setEnabled (valid);
        envelopeLoopTool->setTooltip ("Edit ENV " + juce::String (envelope + 1) + " loop");
    }
    // The valid test comes first in the expression, so the settings of an envelope outside 0 to 3
    // are never asked for. No notification is sent, since following the state is not a click.
    if (envelopeTabs != nullptr)
        envelopeLoopTool->setToggleState (valid && processor.getEnvelopeLoopSettings (envelope).enabled, juce::dontSendNotification);
}

// Keeps the tool and the open popup in step with the state, from the slower timer frames and after
// an undo. The host shows one editor at a time, so at most one of the branches at the end does
// work.
void MARLUMEAudioProcessorEditor::refreshExpansionEditors()
{
    refreshEnvelopeLoopTool();
    if (modMatrix != nullptr && isOnShowingCanvas (*modMatrix))
        modMatrix->refreshVisibleDepthTexts();
    if (expansionEditorHost == nullptr || ! expansionEditorHost->isVisible())
        return;
    refreshPerformanceSourceEditor();
    // The connection list is refreshed only in the endpoint view; the capture view and the
    // variation mode show other content.
    if (presetAuthoringEditor != nullptr && expansionEditorHost->shows (*presetAuthoringEditor)
        && presetAuthoringEditor->mode == ui::PresetAuthoringEditor::macroEndpoints && ! presetAuthoringEditor->captureView
        && isOnShowingCanvas (*presetAuthoringEditor))
        presetAuthoringEditor->refreshConnections();
    if (envelopeLoopEditor != nullptr && expansionEditorHost->shows (*envelopeLoopEditor))
        envelopeLoopEditor->refreshFromState();
    if (knobConnectionsEditor != nullptr && expansionEditorHost->shows (*knobConnectionsEditor))
        knobConnectionsEditor->refresh();
}

void MARLUMEAudioProcessorEditor::showCredits()
{
    if (creditsOverlay == nullptr)
        return;
    creditsOverlay->toFront (true);
    // Fades in only from hidden, over 140 ms; a second click while the credits are open just
    // raises them and takes the focus again.
    if (! creditsOverlay->isVisible())
        juce::Desktop::getInstance().getAnimator().fadeIn (creditsOverlay.get(), 140);
    if (creditsOverlay->isShowing())
        creditsOverlay->grabKeyboardFocus();
    // Tells the edition at once through updateActivity, instead of at the next timer tick, now
    // that the overlay covers the page.
    updateUiVisibility();
}

// Closes the popup and opens the matrix, either on one route or, if the route is invalid, filtered
// by a target. With neither, as for an invalid route and -1, the matrix opens as it was.
void MARLUMEAudioProcessorEditor::openMatrixRoute (juce::ValueTree route, int targetIndex)
{
    if (expansionEditorHost != nullptr)
        expansionEditorHost->setVisible (false);
    selectMainPage (MainPage::matrix);
    if (modMatrix == nullptr)
        return;
    if (route.isValid())
    {
        // The filters go first and the rows are rebuilt, so the wanted row is in the list when it
        // is selected; a filter left from before could have hidden it.
        modMatrix->clearFilters();
        modMatrix->refreshRows();
        // A route of another tree (a state replaced meanwhile) selects nothing.
        modMatrix->selectRow (marlume::modulation::assignment_state::getRoot (processor.getParameterState().state).indexOf (route), true);
    }
    else if (targetIndex >= 0)
    {
        modMatrix->filterByTarget (targetIndex);
    }
}

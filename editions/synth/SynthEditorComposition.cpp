// The synthesiser edition's editor: its contents (the SYNTH, NUVRA ARP, FX
// and MATRIX pages with the shared lower area), its fixed layout, its
// displays that read the synthesiser's engine and its wavetable tools, as
// steps of the one editor class that the edition's shell hands it.

#include "editions/synth/SynthEditorComposition.h"
#include "editions/synth/SynthEditorParts.h"

#include "arp/NuvraArpVisualEvents.h"
#include "dsp/synth/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "resources/EditorArtworkLayout.h"
#include "ui/PluginEditor.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/synth/OscillatorWaveKnobDisplay.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"
#include "wavetable/authoring/DraftFrames.h"

using marlume::ui::ChoiceControl;
using marlume::ui::FilterAnalyzerControl;
using marlume::ui::KnobControl;
using marlume::ui::MacroControl;
using marlume::ui::ToggleControl;
using marlume::ui::WaveAnalyzerControl;

namespace
{
namespace ui = marlume::ui;
namespace geometry = marlume::ui::EditorGeometry;
using marlume::product::SynthEditorParts;

// Views the editor's edition parts as the synthesiser's own type. The static cast is unchecked, so
// the pointer must hold a SynthEditorParts; the assertion tests this in debug builds only. Code
// that may run before initialiseSynthEditor has to test the pointer for null first, as
// getArpParticleField does.
SynthEditorParts& parts (const std::unique_ptr<ui::EditionParts>& owned)
{
    jassert (dynamic_cast<SynthEditorParts*> (owned.get()) != nullptr);
    return static_cast<SynthEditorParts&> (*owned);
}
} // namespace

namespace marlume::product
{
// Returns one table of steps, built on the first call and shared by all synthesiser editors after
// that. The steps are member function pointers, run on whichever editor uses the table, so nothing
// that belongs to a single window may be stored in it.
const ui::EditorComposition& synthEditorComposition()
{
    static const ui::EditorComposition composition = [] {
        using Editor = MARLUMEAudioProcessorEditor;
        ui::EditorComposition c;
        c.initialise = &Editor::initialiseSynthEditor;
        c.layout = &Editor::layoutSynthEditor;
        c.layoutTools = &Editor::layoutSynthTools;
        c.release = &Editor::releaseSynthEditor;
        c.updateActivity = &Editor::updateSynthActivity;
        c.refreshDisplays = &Editor::refreshSynthDisplays;
        c.refreshWaveKnobs = &Editor::refreshOscillatorWaveKnobs;
        c.showWavetableEditor = &Editor::showSynthWavetableEditor;
        c.showWavetableBrowser = &Editor::showSynthWavetableBrowser;
        // The table keeps an address, so the layout that synthEdition returns by reference must
        // outlive this static object.
        c.fxRackLayout = &ui::FxRackPageLayout::synthEdition();
        c.mpeMenuItem = true;
        return c;
    }();
    return composition;
}
} // namespace marlume::product

//==============================================================================
// Opening and closing

void MARLUMEAudioProcessorEditor::initialiseSynthEditor()
{
    // This comes first because buildContents stores its displays through parts(), which
    // dereferences this pointer.
    editionParts = std::make_unique<SynthEditorParts>();

    buildContents();
    addRackCardKnobs();

    createLogoHotZone();
    createCreditsOverlay (CreditsOverlay::synthRoster);
    // The preset library is built when first opened.

    initialiseExpansionEditors();
    {
        using Tool = ui::ExpansionToolButton;
        // Creates a tool into the member that owns it, gives it its click action and adds it to
        // the canvas. It gets no bounds here; layoutSynthTools places it and decides whether it
        // shows.
        const auto makeTool = [this] (std::unique_ptr<Tool>& member, const char* tooltip, Tool::Icon icon,
                                      std::function<void()> click) {
            member = std::make_unique<Tool> (tooltip, icon, false);
            member->onClick = std::move (click);
            content.addAndMakeVisible (*member);
        };
        makeTool (wavetableTools[0], "Edit OSC 1 wavetable", Tool::pencil, [this] { showWavetableAuthoringEditor (0); });
        makeTool (wavetableTools[1], "Edit OSC 2 wavetable", Tool::pencil, [this] { showWavetableAuthoringEditor (1); });
        makeTool (envelopeLoopTool, "Edit envelope loop", Tool::loop, [this] { showEnvelopeLoopEditor(); });
    }

    setResizable (true, true);
    setResizeLimits (geometry::minimumWidth, geometry::minimumHeight, geometry::maximumWidth, geometry::maximumHeight);
    getConstrainer()->setFixedAspectRatio (geometry::aspectRatio);

    const auto size = geometry::restoredSize (processor.editorWidth.load(), processor.editorHeight.load());
    setSize (size.x, size.y);
    // Raised only after setSize, so the resize that restores the saved size still runs with the
    // flag down.
    sizeStoreEnabled = true;

    const auto navigation = processor.editorNavigation.load();
    // One stored integer carries both the filter tab and the page. The tab is unpacked first
    // because laying out the SYNTH page reads selectedFilterTab to choose which filter's controls
    // to show.
    selectedFilterTab = ui::EditorNavigation::filterTabOf (navigation);
    selectMainPage (ui::EditorNavigation::pageOf (navigation));

    // The order settles the stacking: the page layout raises some of its controls, the tools are
    // then raised over them, and the overlays come last.
    applyFixedLayoutInternal();
    layoutExpansionTools();
    bringOverlaysAboveEverything();

    lastStateLoadGeneration = processor.getStateLoadGeneration();
    updateUiVisibility();
    startTimerHz (showing ? 24 : 2);
    updateKnobModulationBadges();
}

// Switches off the two ends of the NUVRA display when the editor goes: the engine's event stream
// and the particle field. Either may be absent, so each is tested first.
void MARLUMEAudioProcessorEditor::releaseSynthEditor()
{
    if (auto* events = processor.getEngine().getNuvraArpVisualEvents())
        if ((events->getEpoch() & 1u) != 0)
            events->setConsumerActive (false);
    if (auto* field = getArpParticleField())
        field->setActive (false);
}

// Returns null until initialiseSynthEditor has created the parts and buildArpContents has filled
// in the field, so callers must test the result.
marlume::ui::NuvraArpParticleField* MARLUMEAudioProcessorEditor::getArpParticleField() const noexcept
{
    return editionParts != nullptr ? parts (editionParts).arpParticleField.get() : nullptr;
}

// Returns null until the wavetable editor is first opened. Each opening replaces the object, so
// the pointer must not be kept from one opening to the next; closing only hides the host and
// leaves the object in place.
marlume::ui::WavetableAuthoringEditor* MARLUMEAudioProcessorEditor::getWavetableAuthoringEditor() const noexcept
{
    return editionParts != nullptr ? parts (editionParts).wavetableAuthoringEditor.get() : nullptr;
}

//==============================================================================
// Frames

void MARLUMEAudioProcessorEditor::updateSynthActivity (bool nowShowing)
{
    // The particle field runs only while it can be seen. The answer is worked out afresh from the
    // window, the page, the arp mode and the overlays on each call, so this has to be called again
    // when one of them changes.
    auto* field = getArpParticleField();
    if (field == nullptr)
        return;
    // The preset library and the credits cover the whole page.
    const auto covered = (creditsOverlay != nullptr && creditsOverlay->isVisible())
                      || (presetBrowserPopup != nullptr && presetBrowserPopup->isVisible());
    // classicArpShown is the value the last layout stored, so a change of arp mode counts here
    // only after layoutSynthEditor has run.
    const auto active = nowShowing && currentPage == MainPage::arp && ! classicArpShown && ! covered;
    // Only a change reaches setActive, so this may be called repeatedly with the same answer.
    if (active != field->isActive())
        field->setActive (active);
}

// Passes the elapsed time to the displays that animate and lets the others check for changes;
// displays that are not showing are skipped. The edition parts are used untested, so
// initialiseSynthEditor must have run.
void MARLUMEAudioProcessorEditor::refreshSynthDisplays (double dt)
{
    auto& synth = parts (editionParts);
    if (synth.arpParticleField != nullptr && synth.arpParticleField->isVisible())
        synth.arpParticleField->refresh (dt);
    // The filter analyzers glide (or jump to a new note); the wave stacks
    // repaint when what they draw changed.
    for (auto& analyzer : synth.filterAnalyzers)
        if (isOnShowingCanvas (*analyzer))
            analyzer->refreshShownDisplay (dt);
    for (auto& analyzer : synth.waveAnalyzers)
        if (isOnShowingCanvas (*analyzer))
            analyzer->refreshShownDisplay();
}

// Moves the wave knobs to the positions the engine reports and tells the caller which of them
// changed. A flag is left as it came in when no wave knob is showing or its knob does not exist,
// so the caller must initialise both.
void MARLUMEAudioProcessorEditor::refreshOscillatorWaveKnobs (bool& changed1, bool& changed2)
{
    const auto waveKnobShowing = (vco1WaveKnob != nullptr && isOnShowingCanvas (*vco1WaveKnob))
                              || (vco2WaveKnob != nullptr && isOnShowingCanvas (*vco2WaveKnob));
    // Leaving early spares the engine snapshots. One showing knob is enough to refresh both,
    // because the PM drawing below uses the pair.
    if (! waveKnobShowing)
        return;
    auto& synthEngine = processor.getEngine();
    const auto positions = synthEngine.getOscillatorWavePositionSnapshot();
    const auto active = synthEngine.getFilterDisplaySnapshot().voiceActive;
    if (vco1WaveKnob != nullptr)
        changed1 = vco1WaveKnob->refreshWaveDisplayPosition (positions[0], active, true);
    if (vco2WaveKnob != nullptr)
        changed2 = vco2WaveKnob->refreshWaveDisplayPosition (positions[1], active, true);
    // This follows both position updates because it draws from the two knobs together. The call
    // stands to the left of || so that it runs even when changed1 is already true; the other way
    // round it would be skipped.
    if (vco1WaveKnob != nullptr && vco2WaveKnob != nullptr)
        changed1 = vco1WaveKnob->refreshPmWaveDisplay (*vco1WaveKnob, *vco2WaveKnob) || changed1;
}

//==============================================================================
// Popup tools

void MARLUMEAudioProcessorEditor::layoutSynthTools()
{
    // Being raised on each placement keeps a tool above controls that a page layout has just
    // brought forward. Passing false to toFront leaves the keyboard focus where it is.
    const auto place = [] (juce::Component& tool, juce::Rectangle<int> bounds, bool visible) {
        tool.setBounds (bounds);
        tool.setVisible (visible);
        tool.toFront (false);
    };
    // The wavetable pencils belong to the SYNTH page alone, and the source and endpoint tools to
    // the pages other than MATRIX. The tools are dereferenced untested, so they must have been
    // created before this runs.
    const auto synthPage = currentPage == MainPage::synth;
    const auto notMatrix = currentPage != MainPage::matrix;
    place (*presetVariationTool, { 614, 19, 26, 26 }, true);
    place (*wavetableTools[0], { 251, 68, 22, 22 }, synthPage);
    place (*wavetableTools[1], { 498, 68, 22, 22 }, synthPage);
    place (*performanceSourcesTool, { 123, 377, 24, 24 }, notMatrix);
    place (*macroEndpointsTool, { 302, 377, 24, 24 }, notMatrix);

    envelopeLoopTool->setBounds (1124, 377, 24, 24);
    // The loop tool copies the envelope panel's visibility, so the page layout must already have
    // shown or hidden the panel when this runs.
    envelopeLoopTool->setVisible (envelopeTabs != nullptr && envelopeTabs->isVisible());
    refreshEnvelopeLoopTool();
    envelopeLoopTool->toFront (false);

}

//==============================================================================
// Contents, fixed layout and wavetable popups

void MARLUMEAudioProcessorEditor::buildContents()
{
    using marlume::modulation::TargetID;
    // The controls of the SYNTH and arp pages and of the shared area are made once here. Changing
    // the page later only moves, shows and hides them, which is why their parameters stay attached
    // whichever page is up.
    auto& state = processor.getParameterState();

    {
        auto& macros = addSection ("Macros", MainPage::shared);
        // Counting starts at 1 because the number goes into the id and the caption; the last
        // argument therefore runs from 8 to 15. The characters from toRawUTF8 belong to a
        // temporary string and are valid only during the call.
        for (int i = 1; i <= 8; ++i)
            addMacro (macros, ("macro" + juce::String (i)).toRawUTF8(), "Macro " + juce::String (i), 7 + i);
    }
    {
        auto& voice = addSection ("Voice", MainPage::synth);
        voiceModeControl = std::make_unique<ui::VoiceModeControl> (state, *this);
        // The section receives a bare pointer; ownership stays with the member.
        voice.controls.push_back (voiceModeControl.get());
        content.addAndMakeVisible (*voiceModeControl);
        addChoice (voice, "voice_mode", "Mode", { "Poly", "Mono", "Legato" });
        addChoice (voice, "note_priority", "Priority", { "Latest", "Lowest", "Highest" });
        addKnob (voice, "polyphony", "Polyphony");
    }
    {
        auto& xy = addSection ("XY PAD", MainPage::shared);
        xyPad = std::make_unique<ui::XYPadControl> (state, *this);
        xy.controls.push_back (xyPad.get());
        content.addAndMakeVisible (*xyPad);
        performanceStrip = std::make_unique<ui::PerformanceStripControl> (processor, *this);
        // addChildComponent adds without showing, so the strip and the meter stay hidden until the
        // layout places them.
        content.addChildComponent (*performanceStrip);
        outputMeter = std::make_unique<ui::OutputMeterControl> (processor);
        content.addChildComponent (*outputMeter);
    }

    // The readouts come last because they look up knobs by id, and those knobs are made by
    // buildSynthContents.
    buildArpContents();
    buildSynthContents();
    buildTopSectionReadouts();

    // What the frame timer reads every frame, looked up once.
    arpModeValue = state.getRawParameterValue ("arp_mode");
    voiceModeValue = state.getRawParameterValue ("voice_mode");
    notePriorityChoice = findChoiceControl ("note_priority");
}

void MARLUMEAudioProcessorEditor::buildArpContents()
{
    using marlume::modulation::TargetID;
    // Builds the controls of both arpeggiators. Which set is seen is decided at layout time from
    // arp_mode, so switching modes needs no building.
    auto& state = processor.getParameterState();

    auto& nuvra = addSection ("NUVRA ARP", MainPage::arp);
    nuvraArpTitle = nuvra.title;
    parts (editionParts).arpParticleField = std::make_unique<ui::NuvraArpParticleField> (processor.getEngine().getNuvraArpVisualEvents());
    content.addChildComponent (*parts (editionParts).arpParticleField);

    addToggle (nuvra, "nuvra_arp_power", "Power");
    nuvraArpRateControl = std::make_unique<ui::NuvraArpRateControl> (state, *this, false);
    nuvra.controls.push_back (nuvraArpRateControl.get());
    content.addAndMakeVisible (*nuvraArpRateControl);
    // The rate controls of both arpeggiators also go into one list of bare pointers, so code that
    // treats them alike need not know which one is shown.
    rateControls.push_back (nuvraArpRateControl.get());
    addChoice (nuvra, "nuvra_arp_pattern_length", "Length", { "1/2 Bar", "1 Bar", "2 Bars", "4 Bars" });
    addChoice (nuvra, "nuvra_arp_pattern_start", "Pattern Start", { "Note On", "Bar Sync", "Free Run" });
    addChoice (nuvra, "nuvra_arp_original_key_mode", "Original Key Mode", { "Fixed C4", "Manual", "First Held", "Lowest Held" });
    // The number ties the knob to an entry of the modulation target table. Here the knobs run in
    // table order from 91 to 97, but the id and the number are written separately, so both have to
    // be kept in step when a knob is added or moved.
    addModKnob (nuvra, "nuvra_arp_density", "Density", TargetID (91));
    addModKnob (nuvra, "nuvra_arp_gate", "Gate", TargetID (92));
    addModKnob (nuvra, "nuvra_arp_octave_range", "Octave", TargetID (93));
    addModKnob (nuvra, "nuvra_arp_scatter", "Scatter", TargetID (94));
    addModKnob (nuvra, "nuvra_arp_velocity", "Velocity", TargetID (95));
    addModKnob (nuvra, "nuvra_arp_manual_root", "Original Key", TargetID (96));
    addToggle (nuvra, "nuvra_arp_resampled_timing", "Resampled Timing");
    addModKnob (nuvra, "nuvra_arp_time_warp", "Timing Amount", TargetID (97));
    addToggle (nuvra, "nuvra_arp_resampled_gate", "Resampled Gate");

    // One row of a button table: the parameter, the text, a fixed place and the arguments handed
    // on to the button. The tables below use kind 0 for single on/off buttons, 1 for the Free and
    // Sync pair, and 3 for the arp mode pair; onValue tells the Free and Sync buttons apart and
    // option the two modes.
    struct OptionRow
    {
        const char* id;
        const char* text;
        juce::Rectangle<int> bounds;
        int kind;
        bool onValue;
        int option;
        bool leftAligned;
    };
    // Turns the rows into buttons, adds them to the canvas and appends them to the given list,
    // which owns them. The list is a generic parameter so that the same code fills the NUVRA,
    // classic and mode lists.
    const auto makeOptions = [this, &state] (std::initializer_list<OptionRow> rows, auto& list, bool named) {
        for (const auto& row : rows)
        {
            auto button = std::make_unique<ui::NuvraArpTextOptionButton> (state, row.id, row.text, row.bounds, row.kind, *this,
                                                                          row.onValue, row.option, row.leftAligned);
            if (named)
                button->setName (row.text);
            // Placed by the fixed page layout at its own bounds.
            content.addChildComponent (*button);
            list.push_back (std::move (button));
        }
    };

    // Free and Sync are two buttons on the same parameter, with onValue false for one and true for
    // the other.
    makeOptions ({ { "nuvra_arp_power", "", { 114, 72, 62, 20 }, 0, false, 0, true },
                   { "nuvra_arp_rate_sync", "Free", { 48, 230, 35, 18 }, 1, false, 0, false },
                   { "nuvra_arp_rate_sync", "Sync", { 94, 230, 35, 18 }, 1, true, 0, false },
                   { "nuvra_arp_resampled_timing", "Resampled Timing", { 922, 314, 220, 24 }, 0, false, 0, false },
                   { "nuvra_arp_resampled_gate", "Resampled Gate", { 922, 342, 220, 24 }, 0, false, 0, false } },
                 nuvraArpOptionButtons, false);

    // Makes a value label and connects it to the control it reports. A rate control takes
    // precedence over the knob id, which is why the Rate rows pass no id. If the knob is not
    // found, the label still joins the list, but unconnected.
    const auto attachReadout = [this] (std::vector<StaticTextLabel>& list, const juce::String& caption, juce::Rectangle<int> bounds,
                                       const juce::String& knobId, ui::NuvraArpRateControl* rate) {
        auto* label = makeReadoutLabel (caption, bounds);
        if (rate != nullptr)
            rate->setExternalValueLabel (label, caption);
        else if (auto* knob = findKnobControl (knobId))
            knob->setExternalValueLabel (label, caption);
        // The list takes ownership of the label here. The control was handed only its address, so
        // the entry must stay for as long as the control may write to it.
        list.push_back ({ bounds, std::unique_ptr<juce::Label> (label) });
    };

    // The lookups by id need the knobs added above, so these calls have to follow them.
    attachReadout (nuvraArpReadouts, "Rate", { 30, 103, 120, 16 }, {}, nuvraArpRateControl.get());
    attachReadout (nuvraArpReadouts, "Density", { 242, 251, 90, 16 }, "nuvra_arp_density", nullptr);
    attachReadout (nuvraArpReadouts, "Gate", { 369, 251, 90, 16 }, "nuvra_arp_gate", nullptr);
    attachReadout (nuvraArpReadouts, "Octave", { 496, 251, 90, 16 }, "nuvra_arp_octave_range", nullptr);
    attachReadout (nuvraArpReadouts, "Scatter", { 623, 251, 90, 16 }, "nuvra_arp_scatter", nullptr);
    attachReadout (nuvraArpReadouts, "Velocity", { 750, 251, 90, 16 }, "nuvra_arp_velocity", nullptr);
    attachReadout (nuvraArpReadouts, "Original Key", { 917, 183, 98, 16 }, "nuvra_arp_manual_root", nullptr);
    attachReadout (nuvraArpReadouts, "Timing Amount", { 1030, 183, 108, 16 }, "nuvra_arp_time_warp", nullptr);

    auto& classic = addSection ("CLASSIC ARP", MainPage::arp);
    classicArpTitle = classic.title;
    classicArpRateControl = std::make_unique<ui::NuvraArpRateControl> (state, *this, true);
    // Added without being shown, since applyArpPageLayout brings it up only in classic mode.
    content.addChildComponent (*classicArpRateControl);
    rateControls.push_back (classicArpRateControl.get());
    parts (editionParts).classicArpStepEditor = std::make_unique<ui::ClassicArpStepEditor> (processor, *this);
    content.addChildComponent (*parts (editionParts).classicArpStepEditor);

    // An entry's position is its step count minus one: "16 Steps" sits at index 15.
    juce::StringArray steps;
    for (int i = 1; i <= 32; ++i)
        steps.add (juce::String (i) + " Steps");
    addChoice (classic, "classic_arp_steps", "Pattern Length", steps);
    addChoice (classic, "classic_arp_start", "Pattern Start", { "Legato", "Note", "Song Position" });
    addChoice (classic, "classic_arp_order", "Note Order",
               { "Up", "Down", "Up / Down", "Down / Up", "Up / Down (Repeat Ends)", "Down / Up (Repeat Ends)", "As Played",
                 "Chord", "Random", "Repeat Each x2", "Repeat Each x4", "Outside In", "Inside Out", "In then Out",
                 "Out then In", "Stepwise Up", "Stepwise Down", "Stepwise Up / Down", "Stepwise Down / Up" });
    addChoice (classic, "classic_arp_play", "Play Mode", { "Loop", "Once", "Random Steps" });
    // These seven targets close the modulation target table: 1725 is also the last index that
    // EffectPageNavigation gives for it.
    addModKnob (classic, "classic_arp_length", "Length", TargetID (1719));
    addModKnob (classic, "classic_arp_swing", "Swing", TargetID (1720));
    addModKnob (classic, "classic_arp_octave", "Octave", TargetID (1721));
    addModKnob (classic, "classic_arp_humanity", "Humanity", TargetID (1722));
    addModKnob (classic, "classic_arp_life", "Life", TargetID (1723));
    addModKnob (classic, "classic_arp_key_velocity", "Key Velocity", TargetID (1724));
    addModKnob (classic, "classic_arp_groove", "Groove", TargetID (1725));

    attachReadout (classicReadouts, "Rate", { 30, 103, 120, 16 }, {}, classicArpRateControl.get());
    // The two arrays are paired by index, and the index also picks the column, so a change of
    // order has to be made in both.
    const char* const classicKnobs[] { "classic_arp_length", "classic_arp_swing", "classic_arp_octave", "classic_arp_humanity", "classic_arp_life" };
    const char* const classicCaptions[] { "Length", "Swing", "Octave", "Humanity", "Life" };
    // The columns are 127 apart, the same as in the NUVRA table above: Humanity, with i = 3,
    // starts at 242 + 381 = 623, where Scatter has its readout.
    for (int i = 0; i < 5; ++i)
        attachReadout (classicReadouts, classicCaptions[i], { 242 + 127 * i, 251, 90, 16 }, classicKnobs[i], nullptr);
    attachReadout (classicReadouts, "Key Velocity", { 917, 183, 98, 16 }, "classic_arp_key_velocity", nullptr);
    attachReadout (classicReadouts, "Groove", { 1030, 183, 108, 16 }, "classic_arp_groove", nullptr);

    // The mode buttons have their own list because they are shown in both modes, unlike the two
    // option lists.
    makeOptions ({ { "arp_mode", "NUVRA ARP", { 202, 72, 94, 20 }, 3, false, 0, false },
                   { "arp_mode", "CLASSIC ARP", { 296, 72, 108, 20 }, 3, false, 1, false } },
                 arpModeButtons, true);
    // The power parameter gets a second button at the same place as the NUVRA one. The two never
    // meet, because only one of the option lists is placed at a time; this one differs in not
    // being left-aligned.
    makeOptions ({ { "nuvra_arp_power", "", { 114, 72, 62, 20 }, 0, false, 0, false },
                   { "classic_arp_rate_sync", "Free", { 48, 230, 35, 18 }, 1, false, 0, false },
                   { "classic_arp_rate_sync", "Sync", { 94, 230, 35, 18 }, 1, true, 0, false },
                   { "classic_arp_latch", "Latch", { 922, 314, 220, 24 }, 0, false, 0, false } },
                 classicOptionButtons, true);

}

void MARLUMEAudioProcessorEditor::buildSynthContents()
{
    using marlume::modulation::TargetID;
    // Creates the sections of the SYNTH page and of the shared lower area, without giving the
    // controls a place. The layout methods find most of them again by parameter id, so an id
    // changed here must be changed there too.
    auto& state = processor.getParameterState();

    {
        auto& pitch = addSection ("Pitch", MainPage::synth);
        addModKnob (pitch, "master_coarse", "Coarse", TargetID (1));
        addModKnob (pitch, "master_fine", "Fine", TargetID (2));
        addModKnob (pitch, "glide_time", "Glide", TargetID (3));
        addToggle (pitch, "glide_legato", "Glide Trigger");
        addToggle (pitch, "osc_phase_sync", "Osc Phase Sync");
        addModKnob (pitch, "pitch_bend_range", "Bend", TargetID (4));
    }
    {
        auto& vco1 = addSection ("VCO I", MainPage::synth);
        // The analyzer and the Wave knob below are two views of the same parameter. The final
        // argument tells the analyzer which oscillator it draws, false for the first and true for
        // the second.
        addWaveAnalyzer (vco1, "osc1_wave_position", "VCO I Wavetable", false);
        // The oscillator's wave knob draws its table and opens the wavetable browser.
        auto* wave1 = addModKnob (vco1, "osc1_wave_position", "Wave", TargetID (11));
        // The display refers to the knob that owns it, so the two go away together. The knob is
        // used untested, so addModKnob has to return one.
        wave1->setWaveDisplay (std::make_unique<ui::OscillatorWaveKnobDisplay> (*wave1));
        addKnob (vco1, "osc1_pm_amount", "PM");
        // Looked up once and kept, because the layout styles this knob through pmKnob rather than
        // by id.
        pmKnob = findKnobControl ("osc1_pm_amount");
        if (pmKnob != nullptr)
            pmKnob->setComponentID ("osc1_pm_amount");
        // Both oscillators' values are fetched here; the second oscillator's block does not repeat
        // it.
        osc1SampleSource = state.getRawParameterValue ("osc1_sample_source");
        osc2SampleSource = state.getRawParameterValue ("osc2_sample_source");
        addModKnob (vco1, "osc1_coarse", "Coarse", TargetID (5));
        addModKnob (vco1, "osc1_fine", "Fine", TargetID (6));
        // The target numbers do not follow the order of the knobs (Level 13, Pan 105, Drift 15),
        // so they cannot be worked out by counting on from a neighbour.
        addModKnob (vco1, "osc1_level", "Level", TargetID (13));
        addModKnob (vco1, "osc1_pan", "Pan", TargetID (105));
        addModKnob (vco1, "osc1_drift", "Drift", TargetID (15));
        addModKnob (vco1, "osc1_unison_voices", "Voices", TargetID (98));
        addModKnob (vco1, "osc1_unison_detune", "Detune", TargetID (84));
        addModKnob (vco1, "osc1_unison_spread", "Spread", TargetID (85));
        addModKnob (vco1, "osc1_unison_blend", "Blend", TargetID (86));
    }
    {
        auto& vco2 = addSection ("VCO II", MainPage::synth);
        addWaveAnalyzer (vco2, "osc2_wave_position", "VCO II Wavetable", true);
        // The oscillator's wave knob draws its table and opens the wavetable browser.
        auto* wave2 = addModKnob (vco2, "osc2_wave_position", "Wave", TargetID (12));
        wave2->setWaveDisplay (std::make_unique<ui::OscillatorWaveKnobDisplay> (*wave2));
        addModKnob (vco2, "osc2_coarse", "Coarse", TargetID (8));
        addModKnob (vco2, "osc2_fine", "Fine", TargetID (9));
        addModKnob (vco2, "osc2_level", "Level", TargetID (14));
        addModKnob (vco2, "osc2_pan", "Pan", TargetID (106));
        addModKnob (vco2, "osc2_drift", "Drift", TargetID (16));
        addModKnob (vco2, "osc2_unison_voices", "Voices", TargetID (99));
        addModKnob (vco2, "osc2_unison_detune", "Detune", TargetID (87));
        addModKnob (vco2, "osc2_unison_spread", "Spread", TargetID (88));
        addModKnob (vco2, "osc2_unison_blend", "Blend", TargetID (89));
    }
    {
        auto& mixer = addSection ("Mixer", MainPage::synth);
        addModKnob (mixer, "vco_balance", "VCO Balance", TargetID (17));
        addKnob (mixer, "noise_balance", "Noise Bal");
        addModKnob (mixer, "mixer_drive", "Drive", TargetID (18));
    }
    {
        auto& sub = addSection ("Sub", MainPage::synth);
        addToggle (sub, "sub_enabled", "On");
        subWaveformSelector = std::make_unique<ui::SubWaveformSelectorControl> (state, *this);
        sub.controls.push_back (subWaveformSelector.get());
        content.addAndMakeVisible (*subWaveformSelector);
        addModKnob (sub, "sub_octave", "Oct", TargetID (236));
        addModKnob (sub, "sub_phase", "Phase", TargetID (237));
        addModKnob (sub, "sub_level", "Level", TargetID (238));
    }
    {
        auto& noise = addSection ("Noise", MainPage::synth);
        addChoice (noise, "noise_model", "Type", { "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic" });
        addToggle (noise, "noise_pitch_key_tracking", "Noise Pitch Key Track");
        addModKnob (noise, "noise_level", "Level", TargetID (20));
        addModKnob (noise, "noise_tone", "Tone", TargetID (21));
        addModKnob (noise, "noise_pan", "Pan", TargetID (22));
    }
    {
        auto& filter = addSection ("Filter", MainPage::synth);
        const juce::StringArray filterNames { "LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant" };
        addFilterAnalyzer (filter);
        addChoice (filter, "filter_model", "Type", filterNames);
        addModKnob (filter, "filter_cutoff", "Cutoff", TargetID (23));
        addModKnob (filter, "filter_resonance", "Resonance", TargetID (24));
        addModKnob (filter, "filter_drive", "Drive", TargetID (25));
        addModKnob (filter, "filter_key_tracking", "Key Track", TargetID (26));
        addToggle (filter, "filter_input_sub", "S");
        addToggle (filter, "filter_input_vco1", "1");
        addToggle (filter, "filter_input_vco2", "2");
        addToggle (filter, "filter_input_noise", "N");
        addToggle (filter, "filter_analog", "Filter Analog");
        // Filter 2 offers the same types with OFF put in front, so each type sits one place later:
        // LP 24 is index 2 for filter 1 and index 3 for filter 2. The insertion is made in a copy
        // and leaves filterNames as it was.
        auto filter2Names = filterNames;
        filter2Names.insert (0, "OFF");
        addChoice (filter, "filter2_type", "Type", filter2Names);
        addModKnob (filter, "filter2_cutoff", "Cutoff", TargetID (912));
        addModKnob (filter, "filter2_resonance", "Resonance", TargetID (913));
        addModKnob (filter, "filter2_drive", "Drive", TargetID (914));
        addModKnob (filter, "filter2_key_tracking", "Key Track", TargetID (915));
        addToggle (filter, "filter2_input_sub", "S");
        addToggle (filter, "filter2_input_vco1", "1");
        addToggle (filter, "filter2_input_vco2", "2");
        addToggle (filter, "filter2_input_noise", "N");
        // The two Mix knobs end up on the same spot; applyFilterTabVisibility shows the one that
        // belongs to the selected filter.
        addModKnob (filter, "filter_mix", "Mix", TargetID (916));
        addModKnob (filter, "filter2_mix", "Mix", TargetID (917));

        for (int i = 0; i < 2; ++i)
        {
            // The button hands back its own index when clicked: 0 selects filter 1 and 1 selects
            // filter 2, the same numbering as selectedFilterTab.
            filterTabButtons[(size_t) i] = std::make_unique<ui::FilterTabButton> ([this] (int index) { selectFilterTab (index); }, i,
                                                                                  i == 0 ? "F1" : "F2");
            content.addAndMakeVisible (*filterTabButtons[(size_t) i]);
        }
        filterRoutingButton = std::make_unique<ui::FilterRoutingButton> (state, *this);
        content.addAndMakeVisible (*filterRoutingButton);
    }
    {
        auto& output = addSection ("Output", MainPage::synth);
        addModKnob (output, "master_volume", "Level", TargetID (100));
        addModKnob (output, "stereo_width", "Width", TargetID (107));
        addToggle (output, "mono_bass", "Mono Bass");
    }
    {
        auto& envelopes = addSection ("Envelopes", MainPage::shared);
        // The envelope tabs get their loop settings and playback through these two callbacks,
        // asked by envelope number. Both capture the editor, so the tabs must not outlive it;
        // being a member, they do not.
        ui::EnvelopeFeed feed;
        feed.loopSettings = [this] (int envelope) { return processor.getEnvelopeLoopSettings (envelope); };
        feed.playback = [this] (int envelope) { return processor.getEngine().getEnvelopePlaybackSnapshot (envelope); };
        envelopeTabs = std::make_unique<ui::EnvelopeTabsControl> (state, *this, std::move (feed));
        envelopes.controls.push_back (envelopeTabs.get());
        content.addAndMakeVisible (*envelopeTabs);
        // The loop tool follows the selected envelope.
        envelopeTabs->onTabChanged = [this] { layoutExpansionTools(); };
        // The pages own their knobs; badges, drops and live arcs reach them
        // through this list. A page is built when its tab is first selected:
        // its knobs join then and take their badges at once.
        const auto take = [this] (ui::EnvelopePage& page)
        {
            // The list holds bare pointers to knobs that the page owns, so a page must stay alive
            // for as long as its knobs are listed.
            for (int k = 0; k < ui::EnvelopePage::knobCount; ++k)
                modulatableKnobs.push_back (&page.getKnob (k));
        };
        // A page built along with the tabs came into being before onPageBuilt was set, so the
        // callback cannot report it. Such pages are collected here instead.
        for (int i = 0; i < ui::EnvelopeTabsControl::tabCount; ++i)
            if (auto* page = envelopeTabs->findBuiltPage (i))
                take (*page);
        // The callback keeps its own copy of take, because the local one is gone by the time a tab
        // is first selected.
        envelopeTabs->onPageBuilt = [this, take] (ui::EnvelopePage& page)
        {
            take (page);
            updateKnobModulationBadges();
        };
    }
    {
        auto& lfos = addSection ("LFOs", MainPage::shared);
        lfoTabs = std::make_unique<ui::LfoTabsControl> (state, *this);
        lfos.controls.push_back (lfoTabs.get());
        content.addAndMakeVisible (*lfoTabs);
        for (int i = 0; i < 4; ++i)
        {
            // Ids count from 1 and targets from 80: i = 0 gives "lfo1_waveform" with target 80,
            // and i = 3 gives "lfo4_waveform" with target 83.
            auto knob = std::make_unique<KnobControl> (state, "lfo" + juce::String (i + 1) + "_waveform", "Wave", *this, false,
                                                       TargetID (80 + i));
            knob->refreshCustomLfoShape (i);
            content.addAndMakeVisible (*knob);
            // The bare pointer is stored before the move below empties the local owner. The knob
            // itself does not move in memory, so the pointer stays good while knobs holds it.
            lfoWaveKnobs[(size_t) i] = knob.get();
            knobs.push_back (std::move (knob));
        }
        // Another tab means another wave knob in the panel, and applyLowerAreaLayout makes that
        // choice, so the layout has to run again.
        lfoTabs->onTabChanged = [this] { resized(); };
        addLfoPageControls();
    }
    // The MATRIX page is built when first shown.
    addSection ("Mod Matrix", MainPage::matrix);
}

// Makes one label for each row and connects it to the knob with the same id. It must run after the
// knobs exist: a label whose knob is not found is still stored and placed, but nothing updates it.
void MARLUMEAudioProcessorEditor::buildTopSectionReadouts()
{
    struct Row
    {
        const char* id;
        const char* caption;
        juce::Rectangle<int> bounds;
    };
    // The two filters' rows use the same rectangles on purpose: both cutoffs sit at { 750, 273,
    // 66, 14 }. Only the selected filter's labels are shown, so a filter label moved here has to
    // be moved in both rows.
    static const Row rows[] {
        { "osc1_pm_amount", "PM", { 114, 117, 42, 14 } },          { "osc1_coarse", "Coarse", { 121, 199, 41, 14 } },
        { "osc1_fine", "Fine", { 172, 199, 41, 14 } },             { "osc1_pan", "Pan", { 223, 199, 41, 14 } },
        { "osc1_drift", "Drift", { 274, 199, 41, 14 } },           { "osc1_unison_voices", "Voice", { 121, 331, 41, 14 } },
        { "osc1_unison_detune", "Detune", { 172, 331, 41, 14 } },  { "osc1_unison_spread", "Spread", { 223, 331, 41, 14 } },
        { "osc1_unison_blend", "Blend", { 274, 331, 41, 14 } },    { "osc1_level", "Level", { 263, 98, 66, 14 } },
        { "osc2_coarse", "Coarse", { 345, 199, 41, 14 } },         { "osc2_fine", "Fine", { 396, 199, 41, 14 } },
        { "osc2_pan", "Pan", { 447, 199, 41, 14 } },               { "osc2_drift", "Drift", { 498, 199, 41, 14 } },
        { "osc2_unison_voices", "Voice", { 345, 331, 41, 14 } },   { "osc2_unison_detune", "Detune", { 396, 331, 41, 14 } },
        { "osc2_unison_spread", "Spread", { 447, 331, 41, 14 } },  { "osc2_unison_blend", "Blend", { 498, 331, 41, 14 } },
        { "osc2_level", "Level", { 333, 98, 66, 14 } },            { "sub_octave", "Oct", { 577, 153, 48, 14 } },
        { "sub_phase", "Phase", { 577, 217, 48, 14 } },            { "sub_level", "Level", { 577, 281, 48, 14 } },
        { "master_coarse", "Coarse", { 33, 106, 41, 14 } },        { "master_fine", "Fine", { 33, 190, 41, 14 } },
        { "glide_time", "Glide", { 33, 274, 41, 14 } },            { "noise_level", "Level", { 659, 126, 66, 14 } },
        { "noise_tone", "Tone", { 659, 201, 66, 14 } },            { "noise_pan", "Pan", { 659, 276, 66, 14 } },
        { "filter_cutoff", "CUTOFF", { 750, 273, 66, 14 } },       { "filter_resonance", "RES", { 824, 273, 66, 14 } },
        { "filter_drive", "DRIVE", { 898, 273, 66, 14 } },         { "filter_key_tracking", "KEY TRACK", { 972, 273, 66, 14 } },
        { "filter_mix", "MIX", { 994, 72, 66, 14 } },              { "filter2_mix", "MIX", { 994, 72, 66, 14 } },
        { "filter2_cutoff", "CUTOFF", { 750, 273, 66, 14 } },      { "filter2_resonance", "RES", { 824, 273, 66, 14 } },
        { "filter2_drive", "DRIVE", { 898, 273, 66, 14 } },        { "filter2_key_tracking", "KEY TRACK", { 972, 273, 66, 14 } },
        { "master_volume", "Master Volume", { 1056, 117, 98, 14 } }, { "stereo_width", "Width", { 1071, 219, 66, 14 } },
    };

    for (const auto& row : rows)
    {
        auto* label = makeReadoutLabel (row.caption, row.bounds);
        if (auto* knob = findKnobControl (row.id))
            knob->setExternalValueLabel (label, row.caption);
        // Ownership of the label passes to this list, while the knob has only its address. The id
        // is stored with it because applyFilterTabVisibility sorts the readouts by id.
        topSectionReadouts.push_back ({ row.id, row.caption, row.bounds, std::unique_ptr<juce::Label> (label) });

        // The id is wrapped in a String so that the text is compared; two plain character pointers
        // would be compared by address.
        if (juce::String (row.id) == "osc1_pm_amount")
        {
            // A borrowed pointer: topSectionReadouts owns this label.
            pmReadoutLabel = label;
            // The arrow is not ASCII and is written as UTF-8 bytes, so it has to go through
            // fromUTF8 to come out as one character.
            pmDirectionLabel = std::make_unique<juce::Label> (juce::String(), juce::String::fromUTF8 ("2 \xe2\x86\x92 1"));
            pmDirectionLabel->setFont (ui::MarlumeFonts::interRegular (12.5f));
            pmDirectionLabel->setColour (juce::Label::textColourId, juce::Colour (0xff151517));
            pmDirectionLabel->setJustificationType (juce::Justification::centred);
            pmDirectionLabel->setBorderSize ({});
            // The label only informs, so clicks pass through it to whatever lies beneath.
            pmDirectionLabel->setInterceptsMouseClicks (false, false);
            pmDirectionLabel->setComponentID ("osc1_pm_direction");
            content.addChildComponent (*pmDirectionLabel);
        }
    }
}

// Creates a wave analyzer, lists it in the section, shows it on the canvas and gives it to the
// edition parts, which own it. The result is read back from the list because the local pointer is
// empty after the move. It stays valid when the list grows, since only the owning pointers are
// moved then.
WaveAnalyzerControl* MARLUMEAudioProcessorEditor::addWaveAnalyzer (Section& section, const char* positionParameterId,
                                                                   const juce::String& title, bool secondOscillator)
{
    auto analyzer = std::make_unique<WaveAnalyzerControl> (processor, processor.getParameterState(), positionParameterId, title,
                                                            secondOscillator);
    section.controls.push_back (analyzer.get());
    content.addAndMakeVisible (*analyzer);
    parts (editionParts).waveAnalyzers.push_back (std::move (analyzer));
    return parts (editionParts).waveAnalyzers.back().get();
}

// Works like addWaveAnalyzer, with the edition parts as owner. applySynthPageLayout places only
// the first analyzer of this list, so a second one would need its own placement there.
FilterAnalyzerControl* MARLUMEAudioProcessorEditor::addFilterAnalyzer (Section& section)
{
    auto analyzer = std::make_unique<FilterAnalyzerControl> (processor, processor.getParameterState());
    section.controls.push_back (analyzer.get());
    content.addAndMakeVisible (*analyzer);
    parts (editionParts).filterAnalyzers.push_back (std::move (analyzer));
    return parts (editionParts).filterAnalyzers.back().get();
}

// The strip is used untested here; the layout methods check that it exists before they call this.
void MARLUMEAudioProcessorEditor::setPerformanceStripCompact (bool compact)
{
    performanceStrip->setCompact (compact);
}

// Puts the labels back at the places they were created with, after layoutSynthEditor has hidden
// them. Entries without a label are skipped.
void MARLUMEAudioProcessorEditor::placeReadouts (const std::vector<StaticTextLabel>& readouts)
{
    for (const auto& readout : readouts)
        if (readout.label != nullptr)
            placeComponent (readout.label.get(), readout.bounds);
}

// Gives the SYNTH page's controls their knob pictures and their places. It expects
// layoutSynthEditor to have hidden everything first. Placing a control also shows it, so the rules
// that hide some of them again, the filter tab and the PM display, have to come at the end.
void MARLUMEAudioProcessorEditor::applySynthPageLayout()
{
    using Layout = marlume::resources::EditorArtworkLayout;
    // Takes the style as a pointer to a member function, so one loop can apply it to a list of
    // ids. An id without a knob is passed over.
    const auto styleKnob = [this] (const char* id, void (KnobControl::*style)()) {
        if (auto* knob = findKnobControl (id))
            (knob->*style)();
    };

    for (const auto* id : { "osc1_wave_position", "osc2_wave_position", "lfo1_waveform", "lfo2_waveform", "lfo3_waveform", "lfo4_waveform" })
        styleKnob (id, &KnobControl::enableTopSectionWaveFilmstripStyle);
    for (const auto* id : { "master_coarse", "master_fine", "glide_time", "noise_level", "noise_tone", "noise_pan" })
        styleKnob (id, &KnobControl::enableSynth36FilmstripStyle);
    if (pmKnob != nullptr)
        pmKnob->enableSynth24FilmstripStyle();
    for (const auto* id : { "filter_mix", "filter2_mix" })
        styleKnob (id, &KnobControl::enableSynth24FilmstripStyle);
    styleKnob ("master_volume", &KnobControl::enableSynth50FilmstripStyle);
    styleKnob ("stereo_width", &KnobControl::enableSynth42FilmstripStyle);

    // The knob faces are the artwork's wells; filter 2 shares filter 1's places.
    for (const auto& face : Layout::synthKnobs)
    {
        placeKnob (face.id, face.r.x, face.r.y, face.r.w, face.r.h);
        const juce::String id (face.id);
        // Derives filter 2's id from filter 1's: "filter_cutoff" loses its prefix, leaving
        // "cutoff", and becomes "filter2_cutoff". The underscore in the test keeps ids that
        // already start with "filter2_" out.
        if (id.startsWith ("filter_"))
            placeKnob (("filter2_" + id.fromFirstOccurrenceOf ("filter_", false, false)).toRawUTF8(), face.r.x, face.r.y, face.r.w, face.r.h);
    }
    // Only the bounds are set; whether the label shows is left to updateOscillatorPmVisibility at
    // the end.
    if (pmDirectionLabel != nullptr)
        pmDirectionLabel->setBounds (111, 168, 48, 14);

    placeToggle ("sub_enabled", 613, 71, 29, 14);
    placeComponent (subWaveformSelector.get(), { 563, 100, 76, 48 });
    placeChoice ("noise_model", 694, 71, 43, 14);
    placeToggle ("noise_pitch_key_tracking", 679, 98, 26, 22);
    placeChoice ("filter_model", 789, 71, 43, 14);
    // The same place as filter 1's type choice, because only one of the two is shown at a time.
    placeChoice ("filter2_type", 789, 71, 43, 14);
    const char* const inputs[] { "vco1", "vco2", "sub", "noise" };
    // The toggles stand 34 apart from x 830: vco1 at 830, vco2 at 864, sub at 898 and noise at
    // 932. Both filters use the same four places.
    for (int i = 0; i < 4; ++i)
    {
        placeToggle (("filter_input_" + juce::String (inputs[i])).toRawUTF8(), 830 + 34 * i, 104, 26, 16);
        placeToggle (("filter2_input_" + juce::String (inputs[i])).toRawUTF8(), 830 + 34 * i, 104, 26, 16);
    }
    // Reading the front of an empty list is undefined, hence the test.
    if (! parts (editionParts).filterAnalyzers.empty())
        placeComponent (parts (editionParts).filterAnalyzers.front().get(), { Layout::filterDisplay.x, Layout::filterDisplay.y, Layout::filterDisplay.w, Layout::filterDisplay.h });

    if (auto* toggle = findToggleControl ("mono_bass"))
        toggle->enableCompactTextStyle ("Bass Mono", "Bass Mono");
    placeToggle ("mono_bass", 1056, 309, 98, 14);
    if (auto* toggle = findToggleControl ("glide_legato"))
        toggle->enableHouseChipTextStyle ("ALWAYS", "FINGERED");
    if (auto* glide = findKnobControl ("glide_time"))
        glide->singleBadgeRow = true;
    placeToggle ("glide_legato", 24, 345, 60, 20);
    if (auto* toggle = findToggleControl ("osc_phase_sync"))
        toggle->enableSyncWordTextStyle ("SYNC", 25);
    placeToggle ("osc_phase_sync", 312, 341, 37, 33);
    if (auto* toggle = findToggleControl ("filter_analog"))
        toggle->enableSyncWordTextStyle ("ANALOG", 41);
    placeToggle ("filter_analog", 747, 99, 56, 26);

    placeComponent (filterTabButtons[0].get(), { 847, 71, 26, 16 });
    placeComponent (filterTabButtons[1].get(), { 915, 71, 26, 16 });
    placeComponent (filterRoutingButton.get(), { 881, 71, 26, 16 });
    applyLowerAreaLayout();

    // This places the labels of both filters on top of each other, so applyFilterTabVisibility
    // must follow.
    for (const auto& readout : topSectionReadouts)
        if (readout.label != nullptr)
            placeComponent (readout.label.get(), readout.bounds);
    // Up to here the controls of both filters have been placed and shown; this hides the ones that
    // are not selected.
    applyFilterTabVisibility();
    updateOscillatorPmVisibility();
}

// Lays out the arp page for the arpeggiator named by classicArpShown, which layoutSynthEditor
// reads from arp_mode beforehand. Both use the same grid of five knobs in a row and two at the
// upper right, so the controls keep their places when the mode changes. The other arpeggiator's
// controls simply stay hidden.
void MARLUMEAudioProcessorEditor::applyArpPageLayout()
{
    for (auto& button : arpModeButtons)
        placeComponent (button.get(), button->getFixedBounds());

    const auto makeCompact = [] (marlume::ui::NuvraArpRateControl& rate) { rate.enableNuvraArp64FilmstripStyle(); };

    if (classicArpShown)
    {
        if (classicArpRateControl != nullptr)
        {
            makeCompact (*classicArpRateControl);
            placeComponent (classicArpRateControl.get(), { 48, 123, 84, 107 }, false);
        }
        const char* const ids[] { "classic_arp_length", "classic_arp_swing", "classic_arp_octave", "classic_arp_humanity",
                                  "classic_arp_life", "classic_arp_key_velocity", "classic_arp_groove" };
        for (int i = 0; i < 7; ++i)
        {
            if (auto* knob = findKnobControl (ids[i]))
                knob->enableNuvraArp60FilmstripStyle();
            // The first five knobs form a row at y 277, from x 257 to 257 + 508 = 765. The last
            // two leave the row and stand at 936 and 1054, higher up at y 211.
            const auto x = i < 5 ? 257 + 127 * i : i == 5 ? 936 : 1054;
            placeKnob (ids[i], x, i < 5 ? 277 : 211, 60, 60);
        }
        placeChoice ("classic_arp_steps", 26, 283, 128, 24);
        placeChoice ("classic_arp_start", 26, 337, 128, 24);
        placeChoice ("classic_arp_order", 922, 128, 220, 26);
        placeChoice ("classic_arp_play", 1026, 342, 116, 24);
        placeComponent (parts (editionParts).classicArpStepEditor.get(), { 202, 70, 678, 168 }, false);
        for (auto& button : classicOptionButtons)
            placeComponent (button.get(), button->getFixedBounds());
        placeReadouts (classicReadouts);
        // The step editor covers y 70 to 238 from x 202, and the mode buttons lie inside that area
        // at y 72. They were placed first, so they are raised again to stay visible and clickable.
        for (auto& button : arpModeButtons)
            button->toFront (false);
    }
    else
    {
        if (nuvraArpRateControl != nullptr)
        {
            makeCompact (*nuvraArpRateControl);
            placeComponent (nuvraArpRateControl.get(), { 48, 123, 84, 107 });
        }
        const char* const ids[] { "nuvra_arp_density", "nuvra_arp_gate", "nuvra_arp_octave_range", "nuvra_arp_scatter",
                                  "nuvra_arp_velocity", "nuvra_arp_manual_root", "nuvra_arp_time_warp" };
        for (int i = 0; i < 7; ++i)
            if (auto* knob = findKnobControl (ids[i]))
                knob->enableNuvraArp60FilmstripStyle();
        for (int i = 0; i < 7; ++i)
        {
            // The readouts start at 242 + 127 * i and are 90 wide, so each shares its centre with
            // the 60 wide knob: 242 + 45 and 257 + 30 both give 287 for the first column. Changing
            // the step here means changing it in the readout table as well.
            const auto x = i < 5 ? 257 + 127 * i : i == 5 ? 936 : 1054;
            placeKnob (ids[i], x, i < 5 ? 277 : 211, 60, 60);
        }
        placeChoice ("nuvra_arp_pattern_length", 26, 283, 128, 24);
        placeChoice ("nuvra_arp_pattern_start", 26, 337, 128, 24);
        placeChoice ("nuvra_arp_original_key_mode", 922, 128, 220, 26);
        // The field starts at y 96, below the mode buttons that end at 92, so they need no raising
        // in this mode.
        placeComponent (parts (editionParts).arpParticleField.get(), { 202, 96, 678, 142 }, false);
        for (auto& button : nuvraArpOptionButtons)
            placeComponent (button.get(), button->getFixedBounds());
        placeReadouts (nuvraArpReadouts);
    }
    applyLowerAreaLayout();
}

// Places the controls that the SYNTH, arp and FX pages share below their page band: macros, LFOs,
// envelopes, voice mode, note priority, performance strip and XY pad. It relies on
// layoutSynthEditor having hidden them first, because it never hides the wave knobs of the LFO
// tabs that are not selected.
void MARLUMEAudioProcessorEditor::applyLowerAreaLayout()
{
    using Layout = marlume::resources::EditorArtworkLayout;

    // Stops at the shorter of the two, the macros that were built and the places the artwork has.
    for (int i = 0; i < (int) macroControls.size() && i < Layout::macroCount; ++i)
    {
        auto& macro = *macroControls[(size_t) i];
        const auto knob = Layout::macroKnob (i);
        macro.enableSynth36FilmstripStyle();
        // The macro component spans its knob, its source handle and its name.
        const juce::Rectangle<int> knobBounds (knob.x, knob.y, knob.w, knob.h);
        // The column follows from i % 2 and the row from i / 2: i = 5 is the right column of the
        // third row, so its handle sits at x 306 and y 411 + 136 = 547.
        const juce::Rectangle<int> handleBounds (i % 2 == 0 ? 230 : 306, 411 + 68 * (i / 2), 6, 10);
        macro.setSynth36LayoutBounds (knobBounds, handleBounds, {});
        macro.setVisible (true);
        macro.toFront (false);
    }

    if (lfoTabs != nullptr)
    {
        placeComponent (lfoTabs.get(), { 330, 375, 404, 320 });
        // The tab indexes lfoWaveKnobs below, so it is held to the four entries. Ids count from 1:
        // tab 2 places "lfo3_waveform".
        const auto tab = juce::jlimit (0, 3, lfoTabs->getSelectedTab());
        placeKnob (("lfo" + juce::String (tab + 1) + "_waveform").toRawUTF8(), 348, 460, 100, 100);
        // The panel lies over its wave knob: the custom preview draws over the
        // knob, and clicks outside the preview's circle fall through to it.
        if (auto* knob = lfoWaveKnobs[(size_t) tab])
        {
            knob->toFront (false);
            // The frames follow only the shown knob's shape: one just shown
            // reads its own now.
            knob->refreshCustomLfoShape (tab);
        }
        lfoTabs->refreshCustomMode();
        // Raised after the knob, because whatever is raised last lies on top.
        lfoTabs->toFront (false);
    }
    placeComponent (envelopeTabs.get(), { 734, 375, 426, 320 });

    if (voiceModeControl != nullptr)
    {
        voiceModeControl->setSynthCompactMode (true);
        voiceModeControl->updateModeVisuals();
        placeComponent (voiceModeControl.get(), { 11, 411, 132, 62 });
    }
    // Runs after the voice mode control has been placed, because the position is worked out from
    // that control's bounds.
    placeNotePriority();

    if (performanceStrip != nullptr)
    {
        setPerformanceStripCompact (true);
        placeComponent (performanceStrip.get(), { 11, 491, 132, 47 });
    }

    if (xyPad != nullptr)
    {
        xyPad->setCompact (true);
        placeComponent (xyPad.get(), { 0, 546, 155, 137 });
    }
}

// Shows the note priority choice within the voice mode control when the mode is Mono (1) or Legato
// (2), and hides it for Poly (0). Returns true only if the choice was placed; a missing choice,
// parameter or voice mode control gives false.
bool MARLUMEAudioProcessorEditor::placeNotePriority()
{
    auto* choice = findChoiceControl ("note_priority");
    auto* mode = processor.getParameterState().getRawParameterValue ("voice_mode");
    if (choice == nullptr)
        return false;
    // The negated >= also catches a value that is not a number, for which every comparison is
    // false: the choice is then hidden as in Poly. Testing for < 0.5 would let such a value
    // through.
    if (mode == nullptr || ! (mode->load() >= 0.5f))
    {
        choice->setVisible (false);
        return false;
    }

    choice->enableInlineTextStyle();
    if (voiceModeControl == nullptr)
        return false;

    const auto v = voiceModeControl->getBounds();
    const auto d = juce::roundToInt (mode->load()) > 0 ? 32 : 42;
    // With the control at { 11, 411, 132, 62 } and Mono selected, this gives x = 11 + 52 + 14 = 77
    // and y = 411 + 32 = 443.
    placeComponent (choice, { v.getX() + 52 + (v.getWidth() - 104) / 2, v.getY() + d, 52, 20 });
    return true;
}

// Shows the controls of one filter and hides the other's, since both sets lie in the same places:
// tab 0 is filter 1 and any other value filter 2. It changes no bounds and does not ask which page
// is up, so it fits only the SYNTH page after its controls have been placed.
void MARLUMEAudioProcessorEditor::applyFilterTabVisibility()
{
    const auto tab = selectedFilterTab;
    // The find functions may come back with nothing, so a missing control is ignored here rather
    // than at each call.
    const auto setShown = [] (juce::Component* component, bool shown) {
        if (component != nullptr)
            component->setVisible (shown);
    };

    for (const auto* id : { "filter_model" })
        setShown (findChoiceControl (id), tab == 0);
    // filter_analog has no counterpart in the second list, so the toggle disappears while filter 2
    // is selected.
    for (const auto* id : { "filter_analog", "filter_input_sub", "filter_input_vco1", "filter_input_vco2", "filter_input_noise" })
        setShown (findToggleControl (id), tab == 0);
    for (const auto* id : { "filter_cutoff", "filter_resonance", "filter_drive", "filter_key_tracking", "filter_mix" })
        setShown (findKnobControl (id), tab == 0);

    setShown (findChoiceControl ("filter2_type"), tab != 0);
    for (const auto* id : { "filter2_input_sub", "filter2_input_vco1", "filter2_input_vco2", "filter2_input_noise" })
        setShown (findToggleControl (id), tab != 0);
    for (const auto* id : { "filter2_cutoff", "filter2_resonance", "filter2_drive", "filter2_key_tracking", "filter2_mix" })
        setShown (findKnobControl (id), tab != 0);

    for (const auto& readout : topSectionReadouts)
    {
        if (readout.label == nullptr)
            continue;
        const auto& id = readout.parameterId;
        // Readouts that belong to neither filter match neither branch below and keep the
        // visibility they have.
        const auto filter1 = id == "filter_cutoff" || id == "filter_resonance" || id == "filter_drive" || id == "filter_key_tracking" || id == "filter_mix";
        if (filter1)
            readout.label->setVisible (tab == 0);
        else if (id.startsWith ("filter2_"))
            readout.label->setVisible (tab != 0);
    }

    for (auto& analyzer : parts (editionParts).filterAnalyzers)
        if (analyzer->showsFilter2() != (tab != 0))
        {
            analyzer->setShowFilter2 (tab != 0);
            // The displayed curve is set straight to its target, so the view switches to the other
            // filter at once and does not glide there from the previous filter's curve.
            analyzer->setDisplayedState (analyzer->getTargetSnapshot());
            analyzer->repaint();
        }

    for (int i = 0; i < 2; ++i)
        if (filterTabButtons[(size_t) i] != nullptr)
        {
            // No notification is sent, so reflecting the tab in the buttons cannot set off another
            // selection.
            filterTabButtons[(size_t) i]->setToggleState (tab == i, juce::dontSendNotification);
            filterTabButtons[(size_t) i]->repaint();
        }
}

// Lays out the current page from a blank start: whatever depends on the page is hidden, then the
// page's own branch places and shows what it needs. A control added to a page must therefore also
// join one of the hiding lists, or it will stay visible on the other pages.
void MARLUMEAudioProcessorEditor::layoutSynthEditor()
{
    using Layout = marlume::resources::EditorArtworkLayout;
    // Whichever page is laid out, the popup tools and popups end up above
    // what it brought forward.
    const juce::ScopeGuard toolsOnTop { [this] { layoutExpansionTools(); } };

    // The output meter belongs to all pages, so it is placed here and left out of the hiding
    // below.
    placeComponent (outputMeter.get(), { 874, 707, 246, 28 });

    // The background is repainted only when the page really changes, since a layout also runs for
    // lesser reasons such as another LFO tab.
    if (background->page != currentPage)
    {
        background->page = currentPage;
        background->repaint();
    }
    // 0 is NUVRA and 1 is CLASSIC, with 0 assumed if the parameter cannot be read. The member has
    // to be current before applyArpPageLayout uses it further down.
    classicArpShown = getParameterPlainValue ("arp_mode", 0.0f) >= 0.5f;
    if (background->classicArp != classicArpShown)
    {
        background->classicArp = classicArpShown;
        background->repaint();
    }
    pageButtons[1]->setButtonText (classicArpShown ? "ARP" : "NUVRA ARP");

    // Everything that depends on the page starts hidden.
    for (auto& title : sectionTitles)
        title->setVisible (false);
    // Items are dereferenced untested, so this suits only lists without empty entries. Controls
    // that may be missing go through the loops with a null test instead.
    const auto hideAll = [] (const auto& list) {
        for (const auto& item : list)
            item->setVisible (false);
    };
    // Label lists hold records rather than components, so they need their own version that reaches
    // for the label.
    const auto hideLabels = [] (const auto& list) {
        for (const auto& item : list)
            if (item.label != nullptr)
                item.label->setVisible (false);
    };
    hideAll (macroControls);
    hideAll (parts (editionParts).waveAnalyzers);
    hideAll (parts (editionParts).filterAnalyzers);
    hideAll (filterTabButtons);
    for (auto* component : std::initializer_list<juce::Component*> { filterRoutingButton.get(), pmDirectionLabel.get(),
                                                                       voiceModeControl.get(), xyPad.get() })
        if (component != nullptr)
            component->setVisible (false);
    hideAll (knobs);
    hideLabels (topSectionReadouts);
    hideAll (choiceControls);
    hideAll (toggleControls);
    for (auto* component : std::initializer_list<juce::Component*> { subWaveformSelector.get(), nuvraArpRateControl.get(),
                                                                       classicArpRateControl.get(), parts (editionParts).classicArpStepEditor.get() })
        if (component != nullptr)
            component->setVisible (false);
    hideAll (classicOptionButtons);
    hideAll (arpModeButtons);
    hideLabels (classicReadouts);
    if (parts (editionParts).arpParticleField != nullptr)
        parts (editionParts).arpParticleField->setVisible (false);
    hideAll (nuvraArpOptionButtons);
    hideLabels (nuvraArpReadouts);
    for (auto* component : std::initializer_list<juce::Component*> { envelopeTabs.get(), lfoTabs.get(), modMatrix.get(),
                                                                       fxRackPage.get(), performanceStrip.get() })
        if (component != nullptr)
            component->setVisible (false);

    // The matrix takes the page band and the lower area together (63 + 632 = 695), so nothing else
    // is placed. The scope guard still lays out the tools on this early return.
    if (currentPage == MainPage::matrix)
    {
        placeComponent (modMatrix.get(), { 0, 63, 1160, 632 });
        return;
    }

    if (currentPage == MainPage::synth)
    {
        // This places the shared lower area itself, so the method can end here.
        applySynthPageLayout();
        return;
    }

    if (performanceStrip != nullptr)
    {
        setPerformanceStripCompact (false);
        placeComponent (performanceStrip.get(), { 0, 695, 1160, 47 });
    }

    if (currentPage == MainPage::fx)
    {
        placeComponent (fxRackPage.get(), { Layout::pageBand.x, Layout::pageBand.y, Layout::pageBand.w, Layout::pageBand.h });
        if (fxRackPage != nullptr)
            fxRackPage->refresh();
        // The SYNTH and arp layouts call this themselves; the FX page has no such method, so it is
        // done here.
        applyLowerAreaLayout();
    }
    else if (currentPage == MainPage::arp)
    {
        applyArpPageLayout();
    }
}

void MARLUMEAudioProcessorEditor::showSynthWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor)
{
    // The request arrives by value, so its callbacks can be moved into the browser. After this
    // only its showUserTab flag is read.
    auto browser = std::make_unique<marlume::ui::WavetableBrowserComponent> (
        request.table, request.discrete, request.sample, std::move (request.onSelectEntry), request.userTables,
        request.selectedUserId, std::move (request.onSelectUserTable), std::move (request.onEdit), request.oscillatorUserIds,
        std::move (request.onRemoveUserTable));
    if (request.showUserTab)
    {
        // Setting the field alone does not change the list on display, so the rows are refreshed
        // as well.
        browser->selectedTab = marlume::ui::WavetableBrowserComponent::userTabIndex;
        browser->updateRows();
    }
    // The call-out box is a child of the editor, so the anchor's bounds are converted from its own
    // coordinates to the editor's.
    const auto area = getLocalArea (&anchor, anchor.getLocalBounds());
    // The box takes ownership of the browser and deletes it when dismissed. The call returns at
    // once, so nothing here may wait for a choice; it arrives through the callbacks.
    juce::CallOutBox::launchAsynchronously (std::move (browser), area, this);
}

void MARLUMEAudioProcessorEditor::showSynthWavetableEditor (int oscillator)
{
    using Document = marlume::wavetable::authoring::Document;
    using marlume::wavetable::authoring::DraftFrames;
    // Opens the wavetable editor for oscillator 0 or 1; any other number, or a missing host, does
    // nothing. A document is fetched, reduced to one waveform where that applies, and then handed
    // to a new editor whose save and close actions lead back to the processor and the host.
    // Failures up to that point leave the previous editor untouched.
    if (expansionEditorHost == nullptr || oscillator < 0 || oscillator > 1)
        return;

    const auto prefix = juce::String (oscillator == 1 ? "osc2_" : "osc1_");
    // A missing parameter, or one that is not a finite number, reads as 0, so the comparisons and
    // the wave position below can rely on a finite value.
    const auto raw = [this, &prefix] (const char* name) {
        const auto* value = processor.getParameterState().getRawParameterValue (prefix + name);
        const auto v = value != nullptr ? value->load() : 0.0f;
        return std::isfinite (v) ? v : 0.0f;
    };
    // Shows the failure's own message. It returns nothing, so a failing path can report and leave
    // in one statement.
    const auto refuse = [this] (const juce::Result& result) { showConfirmation ("Wavetable editor", result.getErrorMessage(), {}, nullptr); };

    // What the oscillator plays: its user table, else a copy of its built-in
    // table; a discrete bank or a sample starts from a sine.
    Document document;
    if (const auto result = processor.createWavetableAuthoringDocument (oscillator, document); result.failed())
    {
        // With a discrete bank or a sample there may be no table to copy, so the failure is
        // expected and the sine steps in. For any other oscillator it is a real error and is
        // shown.
        if (! (raw ("discrete_source") > 0.0f || raw ("sample_source") > 0.0f))
            return refuse (result);
        document = DraftFrames::sineTable();
    }

    // The copy keeps the whole table, because document may be overwritten with a single waveform
    // below. It is both the input of that step and the source table handed to the editor.
    const auto source = document;
    const auto playsUserTable = processor.getUserWavetable (oscillator) != nullptr;
    // A built-in table of several frames is cut down to the waveform at the current wave position.
    // A user's own table opens whole, and a single frame leaves nothing to pick.
    if (! playsUserTable && document.getFrameCount() >= 2)
        if (const auto result = DraftFrames::currentWaveform (source, raw ("wave_position"), document); result.failed())
            return refuse (result);

    using Editor = marlume::ui::WavetableAuthoringEditor;
    parts (editionParts).wavetableAuthoringEditor = std::make_unique<Editor> (document, Editor::inter (false, 12.5f), Editor::inter (true, 12.5f));
    auto& editor = *parts (editionParts).wavetableAuthoringEditor;
    // The same condition as above: the full table goes along only when the document was reduced to
    // one waveform.
    if (! playsUserTable && source.getFrameCount() >= 2)
        editor.setSourceTable (source);
    editor.oscillatorLabel = "OSC " + juce::String (oscillator + 1);
    // The label above is a plain field, so the body has to be told to redraw.
    editor.getBody().repaint();
    // The host is hidden only after a successful save. On failure the editor stays open with the
    // user's work, and the result goes back to it so that it can respond. The oscillator number is
    // captured by value because this runs long after the method has returned.
    editor.onSave = [this, oscillator] (const Document& table) {
        auto result = processor.applyUserWavetable (oscillator, table);
        if (result.wasOk())
        {
            expansionEditorHost->setVisible (false);
            repaint();
        }
        return result;
    };
    editor.onClose = [this] { expansionEditorHost->setVisible (false); };

    expansionEditorHost->show (editor, {}, Editor::defaultWidth, Editor::defaultHeight, true);
    expansionEditorHost->anchorTo ({ 96, 96, Editor::defaultWidth, Editor::defaultHeight });
}

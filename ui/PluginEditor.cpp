#include "ui/PluginEditor.h"

#include "arp/NuvraArpVisualEvents.h"
#include "dsp/synth/DspEngine.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/PluginProcessor.h"
#include "resources/ResourceImage.h"
#include "resources/ResourceLookups.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"
#include "wavetable/authoring/DraftFrames.h"
#include "resources/EditorArtworkLayout.h"
#include "ui/PresetFolderRepairQuestion.h"
#include "ui/synth/OscillatorWaveKnobDisplay.h"

#include <algorithm>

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
using Outcome = marlume::product::ModulationRouteOperations::Outcome;

constexpr int headerHeight = 63;
constexpr int footerTop = 695;

// Header geometry of the design canvas.
const juce::Rectangle<int> menuButtonBounds { 1074, 20, 64, 22 };
const juce::Rectangle<int> presetBarBounds { 220, 16, 380, 30 };
const juce::Rectangle<int> logoHotZoneBounds { 12, 2, 150, 40 };
const juce::Rectangle<int> pageButtonBounds[4] { { 670, 20, 70, 22 }, { 768, 20, 98, 22 }, { 896, 20, 42, 22 }, { 968, 20, 82, 22 } };
const char* const pageButtonTexts[4] { "SYNTH", "NUVRA ARP", "FX", "MATRIX" };

// Result ids of the modulation-source and MIDI-learn menus.
constexpr int midiLearnItem = 20000;
constexpr int clearMidiLearnItem = 20001;
constexpr int bypassAllItem = 90000;
constexpr int removeAllItem = 90001;
constexpr int noDestinationsItem = 1;
constexpr int bypassRowBase = 100000;
constexpr int removeRowBase = 200000;
constexpr int unipolarRowBase = 300000;
constexpr int bipolarRowBase = 400000;
constexpr int rowRange = 100000;

bool inRowRange (int result, int base) noexcept
{
    return result - base >= 0 && result - base < rowRange;
}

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
    if (processor.getEditionDescription().presetPolicy.factoryPacks == Packs::packsNamedByManifest)
        return marlume::ui::PresetBrowserPopup::Variant::effectEdition();
    return {};
}
} // namespace

//==============================================================================
MARLUMEAudioProcessorEditor::MARLUMEAudioProcessorEditor (MARLUMEAudioProcessor& owner, juce::Image synthBackground,
                                                          juce::Image arpBackground, juce::Image fxBackground)
    : juce::AudioProcessorEditor (owner), processor (owner), depthFormatter (owner.getParameterState()), idleLfoPreview (owner.getParameterState()), routeOperations (owner)
{
    processor.getEditionEngine().setUiTelemetryEnabled (true);

    lookAndFeel = std::make_unique<ui::MarlumeLookAndFeel>();
    setLookAndFeel (lookAndFeel.get());
    setOpaque (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (content);

    background = std::make_unique<BackgroundComponent> (std::move (synthBackground), std::move (arpBackground), std::move (fxBackground));
    content.addAndMakeVisible (*background);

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
        const auto info = processor.getCurrentPresetInfo();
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
        button->setClickingTogglesState (false);
        button->onClick = [this, i] { selectMainPage (i); };
        content.addAndMakeVisible (*button);
    }

    fxRackPage = std::make_unique<FxRackPageComponent> (processor, *this);
    content.addChildComponent (*fxRackPage);
    fxRackPage->attachOverlays (content);

    buildContents();
    // The cards own their knobs; badges, drops and live arcs reach them
    // through this list (after the pages' knobs, which lookups by id meet first).
    for (int slot = 1; slot <= 16; ++slot)
        for (auto* knob : fxRackPage->getRackViewport().getCard (slot).getModulatableKnobs())
            modulatableKnobs.push_back (knob);

    logoHotZone = std::make_unique<LogoHotZone>();
    logoHotZone->onClick = [this] { showCredits(); };
    content.addAndMakeVisible (*logoHotZone);
    creditsOverlay = std::make_unique<CreditsOverlay>();
    content.addChildComponent (*creditsOverlay);

    presetBrowserPopup = std::make_unique<marlume::ui::PresetBrowserPopup> (
        processor,
        [this] (const juce::String& name, const juce::String& id)
        {
            setCurrentPresetName (name, id, false);
            restoreEditorNavigation();
        },
        [this] { hidePresetBrowser(); }, presetLibraryVariantFor (processor));
    presetBrowserPopup->askRepairQuestion = [] (juce::Component* popup, const juce::String& message, std::function<void (int)> answer)
    { marlume::ui::showPresetFolderRepairQuestion (popup, message, std::move (answer)); };
    content.addChildComponent (*presetBrowserPopup);

    initialiseExpansionEditors();

    setResizable (true, true);
    setResizeLimits (geometry::minimumWidth, geometry::minimumHeight, geometry::maximumWidth, geometry::maximumHeight);
    getConstrainer()->setFixedAspectRatio (geometry::aspectRatio);

    const auto size = geometry::restoredSize (processor.editorWidth.load(), processor.editorHeight.load());
    setSize (size.x, size.y);
    sizeStoreEnabled = true;

    const auto navigation = processor.editorNavigation.load();
    selectedFilterTab = ui::EditorNavigation::filterTabOf (navigation);
    selectMainPage (ui::EditorNavigation::pageOf (navigation));

    applyFixedLayoutInternal();
    layoutExpansionTools();
    bringOverlaysAboveEverything();

    lastStateLoadGeneration = processor.getStateLoadGeneration();
    updateUiVisibility();
    startTimerHz (showing ? 24 : 2);
    updateKnobModulationBadges();
}

MARLUMEAudioProcessorEditor::~MARLUMEAudioProcessorEditor()
{
    if (auto* events = processor.getEngine().getNuvraArpVisualEvents())
        if ((events->getEpoch() & 1u) != 0)
            events->setConsumerActive (false);
    if (arpParticleField != nullptr)
        arpParticleField->setActive (false);

    processor.getEditionEngine().setUiTelemetryEnabled (false);
    stopTimer();
    setLookAndFeel (nullptr);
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
    label->setInterceptsMouseClicks (false, false);
    label->setBounds (bounds);
    // Shown by the fixed page layout on the readout's page.
    content.addChildComponent (*label);
    return label.release();
}

void MARLUMEAudioProcessorEditor::buildContents()
{
    using marlume::modulation::TargetID;
    auto& state = processor.getParameterState();

    {
        auto& macros = addSection ("Macros", MainPage::shared);
        for (int i = 1; i <= 8; ++i)
            addMacro (macros, ("macro" + juce::String (i)).toRawUTF8(), "Macro " + juce::String (i), 7 + i);
    }
    {
        auto& voice = addSection ("Voice", MainPage::synth);
        voiceModeControl = std::make_unique<ui::VoiceModeControl> (state, *this);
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
        content.addChildComponent (*performanceStrip);
        outputMeter = std::make_unique<ui::OutputMeterControl> (processor);
        content.addChildComponent (*outputMeter);
    }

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
    auto& state = processor.getParameterState();

    auto& nuvra = addSection ("NUVRA ARP", MainPage::arp);
    nuvraArpTitle = nuvra.title;
    arpParticleField = std::make_unique<ui::NuvraArpParticleField> (processor.getEngine().getNuvraArpVisualEvents());
    content.addChildComponent (*arpParticleField);

    addToggle (nuvra, "nuvra_arp_power", "Power");
    nuvraArpRateControl = std::make_unique<ui::NuvraArpRateControl> (state, *this, false);
    nuvra.controls.push_back (nuvraArpRateControl.get());
    content.addAndMakeVisible (*nuvraArpRateControl);
    rateControls.push_back (nuvraArpRateControl.get());
    addChoice (nuvra, "nuvra_arp_pattern_length", "Length", { "1/2 Bar", "1 Bar", "2 Bars", "4 Bars" });
    addChoice (nuvra, "nuvra_arp_pattern_start", "Pattern Start", { "Note On", "Bar Sync", "Free Run" });
    addChoice (nuvra, "nuvra_arp_original_key_mode", "Original Key Mode", { "Fixed C4", "Manual", "First Held", "Lowest Held" });
    addModKnob (nuvra, "nuvra_arp_density", "Density", TargetID (91));
    addModKnob (nuvra, "nuvra_arp_gate", "Gate", TargetID (92));
    addModKnob (nuvra, "nuvra_arp_octave_range", "Octave", TargetID (93));
    addModKnob (nuvra, "nuvra_arp_scatter", "Scatter", TargetID (94));
    addModKnob (nuvra, "nuvra_arp_velocity", "Velocity", TargetID (95));
    addModKnob (nuvra, "nuvra_arp_manual_root", "Original Key", TargetID (96));
    addToggle (nuvra, "nuvra_arp_resampled_timing", "Resampled Timing");
    addModKnob (nuvra, "nuvra_arp_time_warp", "Timing Amount", TargetID (97));
    addToggle (nuvra, "nuvra_arp_resampled_gate", "Resampled Gate");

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

    makeOptions ({ { "nuvra_arp_power", "", { 114, 72, 62, 20 }, 0, false, 0, true },
                   { "nuvra_arp_rate_sync", "Free", { 48, 230, 35, 18 }, 1, false, 0, false },
                   { "nuvra_arp_rate_sync", "Sync", { 94, 230, 35, 18 }, 1, true, 0, false },
                   { "nuvra_arp_resampled_timing", "Resampled Timing", { 922, 314, 220, 24 }, 0, false, 0, false },
                   { "nuvra_arp_resampled_gate", "Resampled Gate", { 922, 342, 220, 24 }, 0, false, 0, false } },
                 nuvraArpOptionButtons, false);

    const auto attachReadout = [this] (std::vector<StaticTextLabel>& list, const juce::String& caption, juce::Rectangle<int> bounds,
                                       const juce::String& knobId, ui::NuvraArpRateControl* rate) {
        auto* label = makeReadoutLabel (caption, bounds);
        if (rate != nullptr)
            rate->setExternalValueLabel (label, caption);
        else if (auto* knob = findKnobControl (knobId))
            knob->setExternalValueLabel (label, caption);
        list.push_back ({ bounds, std::unique_ptr<juce::Label> (label) });
    };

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
    content.addChildComponent (*classicArpRateControl);
    rateControls.push_back (classicArpRateControl.get());
    classicArpStepEditor = std::make_unique<ui::ClassicArpStepEditor> (processor, *this);
    content.addChildComponent (*classicArpStepEditor);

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
    addModKnob (classic, "classic_arp_length", "Length", TargetID (1719));
    addModKnob (classic, "classic_arp_swing", "Swing", TargetID (1720));
    addModKnob (classic, "classic_arp_octave", "Octave", TargetID (1721));
    addModKnob (classic, "classic_arp_humanity", "Humanity", TargetID (1722));
    addModKnob (classic, "classic_arp_life", "Life", TargetID (1723));
    addModKnob (classic, "classic_arp_key_velocity", "Key Velocity", TargetID (1724));
    addModKnob (classic, "classic_arp_groove", "Groove", TargetID (1725));

    attachReadout (classicReadouts, "Rate", { 30, 103, 120, 16 }, {}, classicArpRateControl.get());
    const char* const classicKnobs[] { "classic_arp_length", "classic_arp_swing", "classic_arp_octave", "classic_arp_humanity", "classic_arp_life" };
    const char* const classicCaptions[] { "Length", "Swing", "Octave", "Humanity", "Life" };
    for (int i = 0; i < 5; ++i)
        attachReadout (classicReadouts, classicCaptions[i], { 242 + 127 * i, 251, 90, 16 }, classicKnobs[i], nullptr);
    attachReadout (classicReadouts, "Key Velocity", { 917, 183, 98, 16 }, "classic_arp_key_velocity", nullptr);
    attachReadout (classicReadouts, "Groove", { 1030, 183, 108, 16 }, "classic_arp_groove", nullptr);

    makeOptions ({ { "arp_mode", "NUVRA ARP", { 202, 72, 94, 20 }, 3, false, 0, false },
                   { "arp_mode", "CLASSIC ARP", { 296, 72, 108, 20 }, 3, false, 1, false } },
                 arpModeButtons, true);
    makeOptions ({ { "nuvra_arp_power", "", { 114, 72, 62, 20 }, 0, false, 0, false },
                   { "classic_arp_rate_sync", "Free", { 48, 230, 35, 18 }, 1, false, 0, false },
                   { "classic_arp_rate_sync", "Sync", { 94, 230, 35, 18 }, 1, true, 0, false },
                   { "classic_arp_latch", "Latch", { 922, 314, 220, 24 }, 0, false, 0, false } },
                 classicOptionButtons, true);

}

void MARLUMEAudioProcessorEditor::buildSynthContents()
{
    using marlume::modulation::TargetID;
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
        addWaveAnalyzer (vco1, "osc1_wave_position", "VCO I Wavetable", false);
        addModKnob (vco1, "osc1_wave_position", "Wave", TargetID (11));
        addKnob (vco1, "osc1_pm_amount", "PM");
        pmKnob = findKnobControl ("osc1_pm_amount");
        if (pmKnob != nullptr)
            pmKnob->setComponentID ("osc1_pm_amount");
        osc1SampleSource = state.getRawParameterValue ("osc1_sample_source");
        osc2SampleSource = state.getRawParameterValue ("osc2_sample_source");
        addModKnob (vco1, "osc1_coarse", "Coarse", TargetID (5));
        addModKnob (vco1, "osc1_fine", "Fine", TargetID (6));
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
        addModKnob (vco2, "osc2_wave_position", "Wave", TargetID (12));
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
        addModKnob (filter, "filter_mix", "Mix", TargetID (916));
        addModKnob (filter, "filter2_mix", "Mix", TargetID (917));

        for (int i = 0; i < 2; ++i)
        {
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
        ui::EnvelopeFeed feed;
        feed.loopSettings = [this] (int envelope) { return processor.getEnvelopeLoopSettings (envelope); };
        feed.playback = [this] (int envelope) { return processor.getEngine().getEnvelopePlaybackSnapshot (envelope); };
        envelopeTabs = std::make_unique<ui::EnvelopeTabsControl> (state, *this, std::move (feed));
        envelopes.controls.push_back (envelopeTabs.get());
        content.addAndMakeVisible (*envelopeTabs);
        // The loop tool follows the selected envelope.
        envelopeTabs->onTabChanged = [this] { layoutExpansionTools(); };
        // The pages own their knobs; badges, drops and live arcs reach them through this list.
        for (auto* knob : envelopeTabs->getKnobs())
            modulatableKnobs.push_back (knob);
    }
    {
        auto& lfos = addSection ("LFOs", MainPage::shared);
        lfoTabs = std::make_unique<ui::LfoTabsControl> (state, *this);
        lfos.controls.push_back (lfoTabs.get());
        content.addAndMakeVisible (*lfoTabs);
        customLfoEditor = std::make_unique<ui::CustomLfoEditor> (processor, ui::MarlumeFonts::interRegular (12.5f),
                                                                 ui::MarlumeFonts::interSemiBold (12.5f));
        content.addChildComponent (*customLfoEditor);
        for (int i = 0; i < 4; ++i)
        {
            auto knob = std::make_unique<KnobControl> (state, "lfo" + juce::String (i + 1) + "_waveform", "Wave", *this, false,
                                                       TargetID (80 + i));
            knob->refreshCustomLfoShape (i);
            content.addAndMakeVisible (*knob);
            lfoWaveKnobs[(size_t) i] = knob.get();
            knobs.push_back (std::move (knob));
        }
        lfoTabs->onTabChanged = [this] { resized(); };
        for (int i = 0; i < lfoTabs->getPageCount(); ++i)
        {
            auto& page = lfoTabs->getPage (i);
            for (auto* knob : page.getModulatableKnobs())
                modulatableKnobs.push_back (knob);
            rateControls.push_back (&page.getRateControl());
        }
    }
    {
        auto& matrix = addSection ("Mod Matrix", MainPage::matrix);
        modMatrix = std::make_unique<ModMatrixControl> (processor, *this);
        auto& page = modMatrix->callbacks;
        page.editModulationSource = [this] (int source) { editModulationSource (source); };
        page.showModulationTarget = [this] (int target) { showModulationTarget (target); };
        page.updateKnobModulationBadges = [this] { updateKnobModulationBadges(); };
        page.showPerformanceSources = [this] { showPerformanceSourceEditor(); };
        page.showNotice = [this] (const juce::String& title, const juce::String& message) {
            if (expansionConfirmation != nullptr)
                expansionConfirmation->show (title, message, {}, nullptr);
        };
        matrix.controls.push_back (modMatrix.get());
        content.addAndMakeVisible (*modMatrix);
    }
}

void MARLUMEAudioProcessorEditor::buildTopSectionReadouts()
{
    struct Row
    {
        const char* id;
        const char* caption;
        juce::Rectangle<int> bounds;
    };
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
        topSectionReadouts.push_back ({ row.id, row.caption, row.bounds, std::unique_ptr<juce::Label> (label) });

        if (juce::String (row.id) == "osc1_pm_amount")
        {
            pmReadoutLabel = label;
            pmDirectionLabel = std::make_unique<juce::Label> (juce::String(), juce::String::fromUTF8 ("2 \xe2\x86\x92 1"));
            pmDirectionLabel->setFont (ui::MarlumeFonts::interRegular (12.5f));
            pmDirectionLabel->setColour (juce::Label::textColourId, juce::Colour (0xff151517));
            pmDirectionLabel->setJustificationType (juce::Justification::centred);
            pmDirectionLabel->setBorderSize ({});
            pmDirectionLabel->setInterceptsMouseClicks (false, false);
            pmDirectionLabel->setComponentID ("osc1_pm_direction");
            content.addChildComponent (*pmDirectionLabel);
        }
    }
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

KnobControl* MARLUMEAudioProcessorEditor::addKnob (Section& section, const char* parameterId, const juce::String& label)
{
    auto knob = std::make_unique<KnobControl> (processor.getParameterState(), parameterId, label, *this, false,
                                               marlume::modulation::TargetID (0));
    section.controls.push_back (knob.get());
    content.addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    return knobs.back().get();
}

KnobControl* MARLUMEAudioProcessorEditor::addModKnob (Section& section, const char* parameterId, const juce::String& label,
                                                      marlume::modulation::TargetID target)
{
    auto knob = std::make_unique<KnobControl> (processor.getParameterState(), parameterId, label, *this, true, target);
    if (target.value == 11)
        vco1WaveKnob = knob.get();
    else if (target.value == 12)
        vco2WaveKnob = knob.get();
    if (target.value == 11 || target.value == 12)
        knob->setPolyLfoValueSource ([this] (int lfo) { return idleLfoPreview.getOutputs (lfo).centre; });
    if (target.value == 11 || target.value == 12)
        knob->setWaveDisplay (std::make_unique<marlume::ui::OscillatorWaveKnobDisplay> (*knob));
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

WaveAnalyzerControl* MARLUMEAudioProcessorEditor::addWaveAnalyzer (Section& section, const char* positionParameterId,
                                                                   const juce::String& title, bool secondOscillator)
{
    auto analyzer = std::make_unique<WaveAnalyzerControl> (processor, processor.getParameterState(), positionParameterId, title,
                                                            secondOscillator);
    section.controls.push_back (analyzer.get());
    content.addAndMakeVisible (*analyzer);
    waveAnalyzers.push_back (std::move (analyzer));
    return waveAnalyzers.back().get();
}

FilterAnalyzerControl* MARLUMEAudioProcessorEditor::addFilterAnalyzer (Section& section)
{
    auto analyzer = std::make_unique<FilterAnalyzerControl> (processor, processor.getParameterState());
    section.controls.push_back (analyzer.get());
    content.addAndMakeVisible (*analyzer);
    filterAnalyzers.push_back (std::move (analyzer));
    return filterAnalyzers.back().get();
}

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
    if (sizeStoreEnabled && getWidth() > 0 && getHeight() > 0)
    {
        processor.editorWidth.store (getWidth());
        processor.editorHeight.store (getHeight());
    }

    const auto placement = geometry::placeCanvas (getWidth(), getHeight());
    content.setBounds (0, 0, designWidth, designHeight);
    content.setTransform (placement.transform());

    background->setBounds (0, 0, designWidth, designHeight);
    background->toBack();
    menuButton.setBounds (menuButtonBounds);
    menuButton.setVisible (true);
    menuButton.toFront (false);
    presetBar->setBounds (presetBarBounds);
    presetBar->setVisible (true);
    logoHotZone->setBounds (logoHotZoneBounds);
    logoHotZone->setVisible (true);
    creditsOverlay->setBounds (0, 0, designWidth, designHeight);
    presetBrowserPopup->setBounds (0, 0, designWidth, designHeight);
    customLfoEditor->setBounds (0, 0, designWidth, designHeight);

    for (int i = 0; i < 4; ++i)
    {
        auto& button = *pageButtons[(size_t) i];
        button.setBounds (pageButtonBounds[i]);
        button.setVisible (true);
        button.toFront (false);
    }

    applyFixedLayoutInternal();
    layoutExpansionTools();
    bringOverlaysAboveEverything();
}

//==============================================================================
// Fixed page layout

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
    if (auto* knob = findKnobControl (id))
        return knob->hasLayoutBounds() ? knob->getLayoutBounds() : knob->getBounds();
    return {};
}

void MARLUMEAudioProcessorEditor::applyFixedLayoutInternal()
{
    using Layout = marlume::resources::EditorArtworkLayout;
    // Whichever page is laid out, the popup tools and popups end up above
    // what it brought forward.
    const juce::ScopeGuard toolsOnTop { [this] { layoutExpansionTools(); } };

    placeComponent (outputMeter.get(), { 874, 707, 246, 28 });

    if (background->page != currentPage)
    {
        background->page = currentPage;
        background->repaint();
    }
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
    const auto hideAll = [] (const auto& list) {
        for (const auto& item : list)
            item->setVisible (false);
    };
    const auto hideLabels = [] (const auto& list) {
        for (const auto& item : list)
            if (item.label != nullptr)
                item.label->setVisible (false);
    };
    hideAll (macroControls);
    hideAll (waveAnalyzers);
    hideAll (filterAnalyzers);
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
                                                                       classicArpRateControl.get(), classicArpStepEditor.get() })
        if (component != nullptr)
            component->setVisible (false);
    hideAll (classicOptionButtons);
    hideAll (arpModeButtons);
    hideLabels (classicReadouts);
    if (arpParticleField != nullptr)
        arpParticleField->setVisible (false);
    hideAll (nuvraArpOptionButtons);
    hideLabels (nuvraArpReadouts);
    for (auto* component : std::initializer_list<juce::Component*> { envelopeTabs.get(), lfoTabs.get(), modMatrix.get(),
                                                                       fxRackPage.get(), performanceStrip.get() })
        if (component != nullptr)
            component->setVisible (false);

    if (currentPage == MainPage::matrix)
    {
        placeComponent (modMatrix.get(), { 0, 63, 1160, 632 });
        return;
    }

    if (currentPage == MainPage::synth)
    {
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
        applyLowerAreaLayout();
    }
    else if (currentPage == MainPage::arp)
    {
        applyArpPageLayout();
    }
}

void MARLUMEAudioProcessorEditor::setPerformanceStripCompact (bool compact)
{
    performanceStrip->setCompact (compact);
}

void MARLUMEAudioProcessorEditor::placeReadouts (const std::vector<StaticTextLabel>& readouts)
{
    for (const auto& readout : readouts)
        if (readout.label != nullptr)
            placeComponent (readout.label.get(), readout.bounds);
}

void MARLUMEAudioProcessorEditor::applySynthPageLayout()
{
    using Layout = marlume::resources::EditorArtworkLayout;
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
        if (id.startsWith ("filter_"))
            placeKnob (("filter2_" + id.fromFirstOccurrenceOf ("filter_", false, false)).toRawUTF8(), face.r.x, face.r.y, face.r.w, face.r.h);
    }
    if (pmDirectionLabel != nullptr)
        pmDirectionLabel->setBounds (111, 168, 48, 14);

    placeToggle ("sub_enabled", 613, 71, 29, 14);
    placeComponent (subWaveformSelector.get(), { 563, 100, 76, 48 });
    placeChoice ("noise_model", 694, 71, 43, 14);
    placeToggle ("noise_pitch_key_tracking", 679, 98, 26, 22);
    placeChoice ("filter_model", 789, 71, 43, 14);
    placeChoice ("filter2_type", 789, 71, 43, 14);
    const char* const inputs[] { "vco1", "vco2", "sub", "noise" };
    for (int i = 0; i < 4; ++i)
    {
        placeToggle (("filter_input_" + juce::String (inputs[i])).toRawUTF8(), 830 + 34 * i, 104, 26, 16);
        placeToggle (("filter2_input_" + juce::String (inputs[i])).toRawUTF8(), 830 + 34 * i, 104, 26, 16);
    }
    if (! filterAnalyzers.empty())
        placeComponent (filterAnalyzers.front().get(), { Layout::filterDisplay.x, Layout::filterDisplay.y, Layout::filterDisplay.w, Layout::filterDisplay.h });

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

    for (const auto& readout : topSectionReadouts)
        if (readout.label != nullptr)
            placeComponent (readout.label.get(), readout.bounds);
    applyFilterTabVisibility();
    updateOscillatorPmVisibility();
}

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
            const auto x = i < 5 ? 257 + 127 * i : i == 5 ? 936 : 1054;
            placeKnob (ids[i], x, i < 5 ? 277 : 211, 60, 60);
        }
        placeChoice ("classic_arp_steps", 26, 283, 128, 24);
        placeChoice ("classic_arp_start", 26, 337, 128, 24);
        placeChoice ("classic_arp_order", 922, 128, 220, 26);
        placeChoice ("classic_arp_play", 1026, 342, 116, 24);
        placeComponent (classicArpStepEditor.get(), { 202, 70, 678, 168 }, false);
        for (auto& button : classicOptionButtons)
            placeComponent (button.get(), button->getFixedBounds());
        placeReadouts (classicReadouts);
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
            const auto x = i < 5 ? 257 + 127 * i : i == 5 ? 936 : 1054;
            placeKnob (ids[i], x, i < 5 ? 277 : 211, 60, 60);
        }
        placeChoice ("nuvra_arp_pattern_length", 26, 283, 128, 24);
        placeChoice ("nuvra_arp_pattern_start", 26, 337, 128, 24);
        placeChoice ("nuvra_arp_original_key_mode", 922, 128, 220, 26);
        placeComponent (arpParticleField.get(), { 202, 96, 678, 142 }, false);
        for (auto& button : nuvraArpOptionButtons)
            placeComponent (button.get(), button->getFixedBounds());
        placeReadouts (nuvraArpReadouts);
    }
    applyLowerAreaLayout();
}

void MARLUMEAudioProcessorEditor::applyLowerAreaLayout()
{
    using Layout = marlume::resources::EditorArtworkLayout;

    for (int i = 0; i < (int) macroControls.size() && i < Layout::macroCount; ++i)
    {
        auto& macro = *macroControls[(size_t) i];
        const auto knob = Layout::macroKnob (i);
        macro.enableSynth36FilmstripStyle();
        // The macro component spans its knob, its source handle and its name.
        const juce::Rectangle<int> knobBounds (knob.x, knob.y, knob.w, knob.h);
        const juce::Rectangle<int> handleBounds (i % 2 == 0 ? 230 : 306, 411 + 68 * (i / 2), 6, 10);
        macro.setSynth36LayoutBounds (knobBounds, handleBounds, {});
        macro.setVisible (true);
        macro.toFront (false);
    }

    if (lfoTabs != nullptr)
    {
        placeComponent (lfoTabs.get(), { 330, 375, 404, 320 });
        const auto tab = juce::jlimit (0, 3, lfoTabs->getSelectedTab());
        placeKnob (("lfo" + juce::String (tab + 1) + "_waveform").toRawUTF8(), 348, 460, 100, 100);
        // The panel lies over its wave knob: the custom preview draws over the
        // knob, and clicks outside the preview's circle fall through to it.
        if (auto* knob = lfoWaveKnobs[(size_t) tab])
            knob->toFront (false);
        lfoTabs->toFront (false);
    }
    placeComponent (envelopeTabs.get(), { 734, 375, 426, 320 });

    if (voiceModeControl != nullptr)
    {
        voiceModeControl->setSynthCompactMode (true);
        voiceModeControl->updateModeVisuals();
        placeComponent (voiceModeControl.get(), { 11, 411, 132, 62 });
    }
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

bool MARLUMEAudioProcessorEditor::placeNotePriority()
{
    auto* choice = findChoiceControl ("note_priority");
    auto* mode = processor.getParameterState().getRawParameterValue ("voice_mode");
    if (choice == nullptr)
        return false;
    if (mode == nullptr || ! (mode->load() >= 0.5f))
    {
        choice->setVisible (false);
        return false;
    }

    const auto hadInlineText = choice->hasInlineText();
    choice->enableCompactCycleStyle (true);
    if (! hadInlineText)
        choice->repaint();
    if (voiceModeControl == nullptr)
        return false;

    const auto v = voiceModeControl->getBounds();
    const auto d = juce::roundToInt (mode->load()) > 0 ? 32 : 42;
    placeComponent (choice, { v.getX() + 52 + (v.getWidth() - 104) / 2, v.getY() + d, 52, 20 });
    return true;
}

void MARLUMEAudioProcessorEditor::applyFilterTabVisibility()
{
    const auto tab = selectedFilterTab;
    const auto setShown = [] (juce::Component* component, bool shown) {
        if (component != nullptr)
            component->setVisible (shown);
    };

    for (const auto* id : { "filter_model" })
        setShown (findChoiceControl (id), tab == 0);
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
        const auto filter1 = id == "filter_cutoff" || id == "filter_resonance" || id == "filter_drive" || id == "filter_key_tracking" || id == "filter_mix";
        if (filter1)
            readout.label->setVisible (tab == 0);
        else if (id.startsWith ("filter2_"))
            readout.label->setVisible (tab != 0);
    }

    for (auto& analyzer : filterAnalyzers)
        if (analyzer->showsFilter2() != (tab != 0))
        {
            analyzer->setShowFilter2 (tab != 0);
            analyzer->setDisplayedState (analyzer->getTargetSnapshot());
            analyzer->repaint();
        }

    for (int i = 0; i < 2; ++i)
        if (filterTabButtons[(size_t) i] != nullptr)
        {
            filterTabButtons[(size_t) i]->setToggleState (tab == i, juce::dontSendNotification);
            filterTabButtons[(size_t) i]->repaint();
        }
}

void MARLUMEAudioProcessorEditor::visibilityChanged()
{
    updateUiVisibility();
}

void MARLUMEAudioProcessorEditor::parentHierarchyChanged()
{
    updateUiVisibility();
}

void MARLUMEAudioProcessorEditor::updateUiVisibility()
{
    const auto nowShowing = isShowing();

    if (arpParticleField != nullptr)
    {
        const auto active = nowShowing && currentPage == MainPage::arp && ! classicArpShown
                         && ! (creditsOverlay != nullptr && creditsOverlay->isVisible());
        if (active != arpParticleField->isActive())
            arpParticleField->setActive (active);
    }

    auto& engine = processor.getEditionEngine();
    if (engine.isUiTelemetryEnabled() != nowShowing)
        engine.setUiTelemetryEnabled (nowShowing);

    if (showing != nowShowing)
    {
        showing = nowShowing;
        lastFrameTime = 0.0;
        lastLfoPreviewTime = 0.0;
        resynchroniseNow = true;
        startTimerHz (showing ? 24 : 2);
    }
}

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
    stopTimer();
    timerCallback();
    stopTimer();
}

void MARLUMEAudioProcessorEditor::setFrameClockForTesting (std::function<double()> clock)
{
    frameClock = clock ? std::move (clock) : [] { return juce::Time::getMillisecondCounterHiRes(); };
}

double MARLUMEAudioProcessorEditor::frameTimeStep (double now, double last) noexcept
{
    if (last <= 0.0)
        return 1.0 / 24.0;
    const auto dt = (now - last) * 0.001;
    return std::isfinite (dt) ? juce::jlimit (0.0, 0.1, dt) : 0.0;
}

double MARLUMEAudioProcessorEditor::displayTempo (double tempo) noexcept
{
    return std::isfinite (tempo) && tempo > 0.0 ? tempo : 120.0;
}

bool MARLUMEAudioProcessorEditor::isOnShowingCanvas (const juce::Component& component) const
{
    // The window's own showing flag (asked of the window system once per
    // frame) and the visibility of every parent up to the canvas: the same
    // answer as isShowing() without a window-system round trip per control.
    if (! showing)
        return false;
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c == &content)
            return true;
    }
    return false;
}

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
            if (const auto via = badge.route.getViaSource(); via >= 4 && via <= 7)
                mask |= 1u << (unsigned) (via - 4);
        }
    }
    return mask;
}

void MARLUMEAudioProcessorEditor::timerCallback()
{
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

    if (pmKnob != nullptr)
        updateOscillatorPmVisibility();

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
    ++frameCounter;

    ui::refreshVisibleUiChildren (content, dt);

    if (arpParticleField != nullptr && arpParticleField->isVisible())
        arpParticleField->refresh (dt);
    // Displays: the filter analyzers glide (or jump to a new note), the poly
    // LFO preview advances for the wave knobs, and showing wave stacks repaint
    // when what they draw changed.
    for (auto& analyzer : filterAnalyzers)
        if (isOnShowingCanvas (*analyzer))
            analyzer->refreshShownDisplay (dt);

    for (int i = 0; i < 4; ++i)
        if (auto* knob = lfoWaveKnobs[(size_t) i])
            knob->refreshCustomLfoShape (i);
    if (customLfoEditor != nullptr)
        customLfoEditor->refreshFromState();
    if (lfoTabs != nullptr)
        lfoTabs->refreshCustomMode();

    auto& engine = processor.getEditionEngine();
    if (const auto mask = idlePreviewLfoMask(); mask != 0)
    {
        const auto clock = frameClock();
        const auto step = lastLfoPreviewTime > 0.0 ? juce::jmax (0.0, (clock - lastLfoPreviewTime) * 0.001) : 0.0;
        lastLfoPreviewTime = clock;
        idleLfoPreview.advance (step, displayTempo (engine.getTelemetryTempo()), engine.getNoteOnCount(), mask);
    }
    else
    {
        lastLfoPreviewTime = 0.0;
    }

    auto changed1 = false, changed2 = false;
    const auto waveKnobShowing = (vco1WaveKnob != nullptr && isOnShowingCanvas (*vco1WaveKnob))
                              || (vco2WaveKnob != nullptr && isOnShowingCanvas (*vco2WaveKnob));
    if (waveKnobShowing)
    {
        // Only the synthesiser edition creates oscillator wave knobs.
        auto& synthEngine = processor.getEngine();
        const auto positions = synthEngine.getOscillatorWavePositionSnapshot();
        const auto active = synthEngine.getFilterDisplaySnapshot().voiceActive;
        if (vco1WaveKnob != nullptr)
            changed1 = vco1WaveKnob->refreshWaveDisplayPosition (positions[0], active, true);
        if (vco2WaveKnob != nullptr)
            changed2 = vco2WaveKnob->refreshWaveDisplayPosition (positions[1], active, true);
        if (vco1WaveKnob != nullptr && vco2WaveKnob != nullptr)
            changed1 = vco1WaveKnob->refreshPmWaveDisplay (*vco1WaveKnob, *vco2WaveKnob) || changed1;
    }
    for (auto* knob : modulatableKnobs)
        if (isOnShowingCanvas (*knob))
            knob->refreshLiveModulationIfMoved (knob == vco1WaveKnob ? changed1 : knob == vco2WaveKnob ? changed2 : false);

    for (auto& analyzer : waveAnalyzers)
        if (isOnShowingCanvas (*analyzer))
            analyzer->refreshShownDisplay();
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

    const auto generation = processor.getStateLoadGeneration();
    if (resynchroniseNow || generation != lastStateLoadGeneration)
    {
        const juce::ScopedTryLock lock (processor.getStateLock());
        if (lock.isLocked())
        {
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
        const auto info = processor.getCurrentPresetInfo();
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

    const auto hadInlineText = choice->hasInlineText();
    choice->enableCompactCycleStyle (true);
    if (! hadInlineText)
        choice->repaint();

    const auto mode = voiceModeValue != nullptr ? voiceModeValue->load() : 0.0f;
    const auto visible = voiceModeValue != nullptr && currentPage >= MainPage::synth && currentPage <= MainPage::fx && mode >= 0.5f;
    choice->setVisible (visible);
    if (! visible || voiceModeControl == nullptr)
        return;

    const auto overlayShown = (creditsOverlay != nullptr && creditsOverlay->isVisible())
                           || (customLfoEditor != nullptr && customLfoEditor->isVisible())
                           || (expansionEditorHost != nullptr && expansionEditorHost->isVisible())
                           || (fxRackPage != nullptr && fxRackPage->getRoutingEditorHost().isVisible())
                           || (fxRackPage != nullptr && fxRackPage->getClearConfirmation().isVisible());
    if (overlayShown)
        return;

    const auto v = voiceModeControl->getBounds();
    const auto d = juce::roundToInt (mode) > 0 ? 32 : 42;
    choice->setBounds (v.getX() + (v.getWidth() - 104) / 2 + 52, v.getY() + d, 52, 20);
    choice->toFront (false);
}

//==============================================================================
// Pages, tabs and navigation

void MARLUMEAudioProcessorEditor::writeNavigation()
{
    processor.editorNavigation.store (ui::EditorNavigation::encode (currentPage, selectedFilterTab));
}

void MARLUMEAudioProcessorEditor::selectMainPage (int page)
{
    currentPage = page;
    updateUiVisibility();
    writeNavigation();
    for (int i = 0; i < 4; ++i)
        pageButtons[(size_t) i]->setToggleState (page == i, juce::dontSendNotification);
    resized();
    repaint();
}

void MARLUMEAudioProcessorEditor::selectFilterTab (int tab)
{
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
    if (page != currentPage || tab != selectedFilterTab)
    {
        selectedFilterTab = tab;
        selectMainPage (page);
    }
}

void MARLUMEAudioProcessorEditor::showModulationTarget (int target)
{
    // The effect editor shares this: a stored id outside the table is ignored.
    const auto* descriptor = marlume::modulation::ModulationMatrix::findTarget (marlume::modulation::TargetID (target));
    if (target < 0 || descriptor == nullptr)
        return;

    const juce::String id (descriptor->parameterId);
    if (expansionEditorHost != nullptr)
        expansionEditorHost->setVisible (false);

    selectMainPage (id.startsWith ("fx") ? MainPage::fx : id.startsWith ("nuvra") ? MainPage::arp : MainPage::synth);

    const auto selectTab = [this] (int tab) {
        selectedFilterTab = tab;
        writeNavigation();
        applyFixedLayoutInternal();
    };
    if (id.startsWith ("filter2"))
    {
        if (selectedFilterTab != 1)
            selectTab (1);
    }
    else if (id.startsWith ("filter") && selectedFilterTab != 0)
    {
        selectTab (0);
    }

    if (id.startsWith ("lfo") && lfoTabs != nullptr && id.length() > 3)
        lfoTabs->selectTab (id.substring (3, 4).getIntValue() - 1);
    if (id.startsWith ("env") && envelopeTabs != nullptr && id.length() > 3)
        envelopeTabs->selectTab (id.substring (3, 4).getIntValue() - 1);
    if (id.startsWith ("fx") && fxRackPage != nullptr)
        fxRackPage->showTarget (marlume::modulation::TargetID (target));
}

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
        const auto macro = source - 7;
        if (authoring.selectedMacro != macro)
        {
            authoring.selectedMacro = macro;
            authoring.rebuildTargets (true);
        }
        else if (! authoring.captureView)
        {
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
    // windows makes JUCE mark the menu opaque, which is undone here.
    const auto before = content.getNumChildComponents();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target).withParentComponent (&content),
                        std::move (callback));
    for (int i = before; i < content.getNumChildComponents(); ++i)
        content.getChildComponent (i)->setOpaque (false);
}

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
    menu.addItem (mpeItem, "MPE Enable", true, mpeOn);
    menu.addSeparator();
    menu.addItem (resetWindowSizeItem, "Reset Window Size", getWidth() != designWidth || getHeight() != designHeight);
    return menu;
}

void MARLUMEAudioProcessorEditor::showMainMenu()
{
    const auto mpeOn = getParameterPlainValue ("mpe_enabled", 0.0f) >= 0.5f;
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
            pendingEdits.run ([this] {
                const juce::ScopedTryLock lock (processor.getStateLock());
                if (! lock.isLocked())
                    return false;
                if (processor.resetToInitPreset().failed())
                    return true;
                setCurrentPresetName ({}, {}, false);
                if (modMatrix != nullptr)
                    modMatrix->refreshRows();
                updateKnobModulationBadges();
                restoreEditorNavigation();
                lastStateLoadGeneration = processor.getStateLoadGeneration();
                repaint();
                return true;
            });
            break;

        case mpeItem:
            if (processor.getParameterState().getParameter ("mpe_enabled") != nullptr)
                setParameterPlainValue ("mpe_enabled", mpeWasOn ? 0.0f : 1.0f);
            break;

        case resetWindowSizeItem:
            setSize (designWidth, designHeight);
            processor.editorWidth.store (0);
            processor.editorHeight.store (0);
            break;

        default:
            break;
    }
}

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
    if (key.getModifiers().isCommandDown() && (code == 'Z' || code == 'z'))
    {
        performUndoRedo (! key.getModifiers().isShiftDown());
        return true;
    }
    return false;
}

//==============================================================================
// Modulation-source and MIDI-learn menus

void MARLUMEAudioProcessorEditor::showMidiLearnMenu (const juce::String& parameterId, juce::Component* component)
{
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
    const auto assignments = getAssignmentsForSource (source);

    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel.get());
    if (assignments.empty())
    {
        menu.addItem (noDestinationsItem, "No destinations", false);
    }
    else
    {
        menu.addSectionHeader ("Destinations");
        for (const auto& assignment : assignments)
        {
            const auto* target = marlume::modulation::ModulationMatrix::findTarget (marlume::modulation::TargetID (assignment.target));
            juce::PopupMenu destination;
            destination.addItem (bypassRowBase + assignment.row, "Bypass");
            destination.addItem (removeRowBase + assignment.row, "Remove");
            destination.addSeparator();
            destination.addItem (unipolarRowBase + assignment.row, "Unipolar");
            destination.addItem (bipolarRowBase + assignment.row, "Bipolar");
            menu.addSubMenu (target != nullptr ? juce::String (target->label) : juce::String (assignment.target), destination);
        }
        menu.addSeparator();
        menu.addItem (bypassAllItem, "Bypass All Destinations");
        menu.addItem (removeAllItem, "Remove All Destinations");
    }
    if (parameterId.isNotEmpty())
    {
        menu.addSeparator();
        addMidiLearnMenuItems (menu, parameterId, midiLearnItem, clearMidiLearnItem);
    }

    const juce::Component::SafePointer<MARLUMEAudioProcessorEditor> safeThis (this);
    showPopupMenu (menu, component, [safeThis, assignments, parameterId] (int result) {
        if (safeThis != nullptr)
            safeThis->handleSourceMenuResult (result, assignments, parameterId);
    });
}

std::vector<MARLUMEAudioProcessorEditor::ModulationAssignmentInfo> MARLUMEAudioProcessorEditor::getAssignmentsForSource (int source) const
{
    std::vector<ModulationAssignmentInfo> list;
    for (const auto& key : routeOperations.getRowsOfSource (source))
        list.push_back ({ key.row, key.source, key.target });
    return list;
}

void MARLUMEAudioProcessorEditor::addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String& parameterId,
                                                         int learnItemId, int clearItemId) const
{
    auto& midiLearn = processor.getMidiLearn();
    const auto cc = midiLearn.getMidiLearnCC (parameterId);
    const auto learning = midiLearn.isMidiLearning (parameterId);
    const auto learnText = learning ? juce::String ("MIDI Learn: move a controller")
                         : cc < 0   ? juce::String ("MIDI Learn")
                                    : "MIDI Learn (CC " + juce::String (cc) + ")";
    menu.addItem (learnItemId, learnText, true, learning);
    menu.addItem (clearItemId, "Clear MIDI Learn", learning || cc >= 0, false);
}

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
    return handleMidiLearnMenuResult (itemId, "xy_pad_x", 21000, 21001)
        || handleMidiLearnMenuResult (itemId, "xy_pad_y", 21002, 21003);
}

void MARLUMEAudioProcessorEditor::handleSourceMenuResult (int result, const std::vector<ModulationAssignmentInfo>& captured,
                                                          const juce::String& parameterId)
{
    const auto keyOf = [&captured] (int row) {
        for (const auto& assignment : captured)
            if (assignment.row == row)
                return RowKey { row, assignment.source, assignment.target };
        return RowKey { row, -1, -1 };
    };

    if (result == clearMidiLearnItem || result == midiLearnItem)
    {
        handleMidiLearnMenuResult (result, parameterId, midiLearnItem, clearMidiLearnItem);
    }
    else if (inRowRange (result, bypassRowBase))
    {
        setModulationAssignmentEnabledByRow (keyOf (result - bypassRowBase), false, true);
    }
    else if (inRowRange (result, removeRowBase))
    {
        clearModulationAssignmentByRow (keyOf (result - removeRowBase), true, true);
    }
    else if (inRowRange (result, unipolarRowBase))
    {
        setModulationAssignmentPolarityByRow (keyOf (result - unipolarRowBase), 0);
    }
    else if (inRowRange (result, bipolarRowBase))
    {
        setModulationAssignmentPolarityByRow (keyOf (result - bipolarRowBase), 1);
    }
    else if (result == removeAllItem || result == bypassAllItem)
    {
        std::vector<RowKey> keys;
        for (const auto& assignment : captured)
            keys.push_back ({ assignment.row, assignment.source, assignment.target });
        const auto remove = result == removeAllItem;
        pendingEdits.run ([this, keys, remove] {
            const auto outcome = remove ? routeOperations.removeAll (keys) : routeOperations.bypassAll (keys);
            if (outcome == Outcome::busy)
                return false;
            if (modMatrix != nullptr)
                modMatrix->refreshRows();
            updateKnobModulationBadges();
            return true;
        });
    }
}

void MARLUMEAudioProcessorEditor::setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo)
{
    pendingEdits.run ([this, row, enabled, ownUndo] {
        if (routeOperations.setEnabled (row, enabled, ownUndo) == Outcome::busy)
            return false;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool ownUndo)
{
    pendingEdits.run ([this, row, zeroAmount, ownUndo] {
        if (routeOperations.clear (row, zeroAmount, ownUndo) == Outcome::busy)
            return false;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::setModulationAssignmentPolarityByRow (RowKey row, int polarity)
{
    pendingEdits.run ([this, row, polarity] {
        if (routeOperations.setPolarity (row, polarity) == Outcome::busy)
            return false;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::bypassModulationAssignments (std::vector<RowKey> rows)
{
    pendingEdits.run ([this, rows] {
        if (routeOperations.bypassAll (rows) == Outcome::busy)
            return false;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        return true;
    });
}

void MARLUMEAudioProcessorEditor::clearModulationAssignment (marlume::modulation::TargetID target, int source)
{
    pendingEdits.run ([this, target, source] {
        if (routeOperations.clearTarget (target.value, source) == Outcome::busy)
            return false;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
        return true;
    });
}

marlume::modulation::ModulationOffer MARLUMEAudioProcessorEditor::getModulationOffer() const
{
    return processor.getEditionDescription().modulationOffer;
}

void MARLUMEAudioProcessorEditor::assignModulationFromDrag (int source, marlume::modulation::TargetID target)
{
    pendingEdits.run ([this, source, target] {
        const auto outcome = routeOperations.assign (source, target.value);
        if (outcome == Outcome::busy)
            return false;
        if (outcome == Outcome::skipped)
            return true;
        if (modMatrix != nullptr)
            modMatrix->refreshRows();
        updateKnobModulationBadges();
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
    const auto routes = routeOperations.readEnabledRoutes();
    if (! routes.has_value())
        return false;
    for (const auto& route : *routes)
        if (route.source == source && std::abs (route.amount) > 0.0001f)
            return true;
    return false;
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

void MARLUMEAudioProcessorEditor::runOrRetry (std::function<bool()> edit)
{
    pendingEdits.run (std::move (edit));
}

marlume::modulation::CustomLfoShape MARLUMEAudioProcessorEditor::getCustomLfoShape (int lfo) const
{
    return processor.getCustomLfoShape (lfo);
}

void MARLUMEAudioProcessorEditor::showWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor)
{
    auto browser = std::make_unique<marlume::ui::WavetableBrowserComponent> (
        request.table, request.discrete, request.sample, std::move (request.onSelectEntry), request.userTables,
        request.selectedUserId, std::move (request.onSelectUserTable), std::move (request.onEdit), request.oscillatorUserIds,
        std::move (request.onRemoveUserTable));
    if (request.showUserTab)
    {
        browser->selectedTab = marlume::ui::WavetableBrowserComponent::userTabIndex;
        browser->updateRows();
    }
    const auto area = getLocalArea (&anchor, anchor.getLocalBounds());
    juce::CallOutBox::launchAsynchronously (std::move (browser), area, this);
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
    return lock.isLocked() ? processor.getValueTreeState().state : juce::ValueTree();
}

juce::Result MARLUMEAudioProcessorEditor::removeUserWavetable (const juce::ValueTree& expectedState, const juce::String& id)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return processor.removeUserWavetable (id); // answers that the state is busy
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
    if (lfo >= 0 && lfo < 4)
        if (auto* knob = lfoWaveKnobs[(size_t) lfo])
            knob->refreshCustomLfoShape (lfo);
    return true;
}

void MARLUMEAudioProcessorEditor::editCustomLfo (int lfo)
{
    if (customLfoEditor == nullptr)
        return;
    customLfoEditor->selectLfo (lfo);
    customLfoEditor->setVisible (true);
    customLfoEditor->toFront (true);
    if (customLfoEditor->isShowing())
        customLfoEditor->grabKeyboardFocus();
}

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
    auto place = juce::Point<int> (cx < 132 ? 16 : juce::jmin (cx, 784) - 116, area.getBottom() + 10);
    const auto fixedCutoff = target.value == 23 || target.value == 912;
    if (fixedCutoff)
        place = { 668, 373 };

    const auto index = target.isValid() ? target.value : 0;
    auto title = juce::String (modulation::getTargetTable()[index].label).toUpperCase();
    if (target.value == 23)
        title = "F1 CUTOFF";
    else if (target.value == 912)
        title = "F2 CUTOFF";

    knobConnectionsEditor->setTarget (index, title);
    knobConnectionsEditor->refresh();

    const auto height = marlume::ui::KnobConnectionsEditor::popupHeightFor (knobConnectionsEditor->getNumRows());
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
    knobConnectionsEditor->sourceName = [] (int source)
    { return juce::String (modulation::getSourceTable()[juce::jlimit (0, modulation::numSources - 1, source)].label); };
    knobConnectionsEditor->onClose = [this] { expansionEditorHost->setVisible (false); };
    // A row opens its route; the footer button (no route) filters the matrix by the knob's target.
    knobConnectionsEditor->onOpenInMatrix = [this] (juce::ValueTree route)
    { openMatrixRoute (std::move (route), knobConnectionsEditor != nullptr ? knobConnectionsEditor->getTarget() : -1); };
    knobConnectionsEditor->onRelayout = [this] { relayoutKnobConnections(); };
    knobConnectionsEditor->onCommit = [this] (juce::ValueTree route, float amount, bool enabled, bool remove, bool begin)
    { commitKnobConnection (std::move (route), { amount, enabled, remove, begin }); };
}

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
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

juce::String MARLUMEAudioProcessorEditor::getModulationDepthText (int targetIndex, bool bipolar, float amount) const
{
    return depthFormatter.depthText (targetIndex, bipolar, amount);
}

void MARLUMEAudioProcessorEditor::updateKnobModulationBadges()
{
    namespace modulation = marlume::modulation;
    const auto routes = routeOperations.readEnabledRoutes();
    if (! routes.has_value())
    {
        resynchroniseNow = true; // busy: what is shown stays until the retry
        return;
    }

    // One list per target, in row order; a coarse-pitch route too small to
    // show still keeps its badge when it lands on whole semitones.
    std::vector<std::vector<KnobControl::ModulationBadge>> byTarget ((size_t) modulation::numTargets);
    for (const auto& route : *routes)
    {
        const auto* descriptor = modulation::ModulationMatrix::findTarget (modulation::TargetID (route.target));
        if (descriptor == nullptr || route.amount == 0.0f)
            continue;
        const auto scaled = modulation::ModulationMatrix::scaleAssignmentAmount (route.amount, *descriptor, route.polarity > 0);
        const auto stepRoute = std::abs (scaled) > 0.000001f && route.expression.semitoneStep
                            && (route.target == 1 || route.target == 5 || route.target == 8);
        if (std::abs (route.amount) <= 0.0001f && ! stepRoute)
            continue;

        KnobControl::ModulationBadge badge;
        badge.row = route.row;
        badge.source = route.source;
        badge.amount = route.amount;
        badge.polarity = route.polarity;
        badge.route = marlume::ui::ModulationRouteDisplay (route.expression, modulation::TargetID (route.target));
        badge.scaledAmount = scaled;
        byTarget[(size_t) route.target].push_back (std::move (badge));
    }

    for (auto* knob : modulatableKnobs)
    {
        if (knob == nullptr || ! knob->isModulatable() || knob->isSampleSelected())
            continue;
        const auto index = knob->getTarget().value;
        if (index >= 0 && index < modulation::numTargets)
            knob->setModulationBadges (byTarget[(size_t) index]);
    }
    for (auto* rate : rateControls)
        if (const auto index = rate->getTarget().value; index >= 0 && index < modulation::numTargets)
            rate->setModulationBadges (byTarget[(size_t) index]);
    for (auto& macro : macroControls)
        if (macro != nullptr)
            macro->repaintSourceHandle();
}

//==============================================================================
// Preset bar, popup editors and credits

void MARLUMEAudioProcessorEditor::setCurrentPresetName (const juce::String& name, const juce::String& id, bool modified)
{
    juce::Image artwork;
    if (id.isNotEmpty())
        for (const auto& preset : processor.getLibraryPresets())
            if (preset.id == id && marlume::resources::existsAsFile (preset.packArtwork))
            {
                artwork = marlume::resources::boundedImage (preset.packArtwork);
                break;
            }
    presetBar->setCurrentPresetName (name, id, modified, artwork);
}

void MARLUMEAudioProcessorEditor::showPresetBrowser()
{
    if (presetBrowserPopup == nullptr)
        return;
    presetBrowserPopup->open (presetBar != nullptr ? presetBar->presetId : juce::String(),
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
    if (presetBrowserPopup == nullptr)
        return;
    if (presetBrowserPopup->variant.scopeButtons)
    {
        presetBrowserPopup->setNavigationScopeForTesting (tags, scope, favoritesOnly);
        return;
    }
    auto& model = presetBrowserPopup->model;
    model.filterTags = tags;
    model.scope = scope;
    model.favoritesOnly = favoritesOnly;
    presetBrowserPopup->rebuildFilter();
}

void MARLUMEAudioProcessorEditor::loadAdjacentPreset (int step)
{
    if (presetBar == nullptr)
        return;

    // The library's rail filters apply whether it is open or not; its search
    // never does.
    const auto library = processor.getLibraryPresets();
    const auto* rail = presetBrowserPopup != nullptr ? &presetBrowserPopup->model : nullptr;
    std::vector<const marlume::presets::PresetInfo*> order;
    const auto* target = marlume::presets::PresetLibraryModel::adjacentPreset (
        library, rail, rail != nullptr ? rail->railFilter() : marlume::presets::PresetRailFilter(), presetBar->presetId,
        presetBar->presetName, step, order);
    if (target == nullptr)
        return;

    // A refused load (a vanished or damaged file, or a state busy with a
    // host save or restore) changes nothing and shows nothing.
    if (processor.loadUserPresetById (target->id).failed())
        return;
    setCurrentPresetName (target->name, target->id, false);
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
                const auto info = processor.getCurrentPresetInfo();
                const auto keep = bar->trackedState == processor.getValueTreeState().state && bar->modified;
                setCurrentPresetName (info.name, info.id, keep);
                const auto flag = result.wasOk() ? name.isEmpty() : wasModified;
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
    panel.mode = variation ? Panel::presetVariation : Panel::macroEndpoints;
    panel.update();

    panel.depthText = [this] (juce::ValueTree row, float amount)
    {
        return depthFormatter.depthText ((int) row.getProperty ("target", 0), (int) row.getProperty ("polarity", 0) > 0, amount);
    };
    panel.depthFromText = [this] (juce::ValueTree row, const juce::String& text)
    {
        return depthFormatter.amountFromText ((int) row.getProperty ("target", 0), (int) row.getProperty ("polarity", 0) > 0, text,
                                              (float) row.getProperty ("amount", 0.0f));
    };
    panel.openMatrixRoute = [this] (juce::ValueTree route) { openMatrixRoute (std::move (route), -1); };
    panel.onLayoutChanged = [this]
    {
        auto* shown = presetAuthoringEditor.get();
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

    if (panel.isShowing() && panel.mode == Panel::macroEndpoints && ! panel.captureView)
        panel.refreshConnections();
}

void MARLUMEAudioProcessorEditor::editMacroConnection (juce::ValueTree row, float amount, bool enabled, bool remove, bool undoable)
{
    using Operations = marlume::product::ModulationRouteOperations;
    if (routeOperations.editMacroConnection (row, { amount, enabled, remove, undoable }) != Operations::Outcome::applied)
        return;
    if (modMatrix != nullptr)
        modMatrix->refreshRows();
    updateKnobModulationBadges();
}

void MARLUMEAudioProcessorEditor::showPerformanceSourceEditor()
{
    if (expansionEditorHost == nullptr)
        return;
    if (performanceSourceEditor == nullptr)
        createPerformanceSourceEditor();

    auto& panel = *performanceSourceEditor;
    const auto stored = processor.getPerformanceSourceSettings();
    if (! pendingPerformanceSettings.has_value() && ! (stored == panel.getSettings()))
        panel.setSettings (stored);
    if (! pendingCurveState.isValid())
        panel.setCurveEditorState (processor.getParameterState().state.getChildWithName ("performance_curve_ui"));

    expansionEditorHost->show (panel, {}, 700, 390, true);
    expansionEditorHost->anchorTo ({ 230, 141, 700, 390 });
    bringOverlaysAboveEverything();
    refreshPerformanceSourceConnectionCount();
}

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
        selectMainPage (MainPage::matrix);
        if (modMatrix != nullptr && performanceSourceEditor != nullptr)
            modMatrix->filterBySource (performanceSourceEditor->getSourceContext().source);
    };
}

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

    if (panel.getPage() == 3)
    {
        panel.appendFollowerLevel (getModulationSourceDisplayValue (27));
        panel.repaint (panel.getFollowerPreviewArea()); // the rest of the panel is unchanged
    }
}

void MARLUMEAudioProcessorEditor::showWavetableAuthoringEditor (int oscillator)
{
    using Document = marlume::wavetable::authoring::Document;
    using marlume::wavetable::authoring::DraftFrames;
    if (expansionEditorHost == nullptr || oscillator < 0 || oscillator > 1)
        return;

    const auto prefix = juce::String (oscillator == 1 ? "osc2_" : "osc1_");
    const auto raw = [this, &prefix] (const char* name) {
        const auto* value = processor.getParameterState().getRawParameterValue (prefix + name);
        const auto v = value != nullptr ? value->load() : 0.0f;
        return std::isfinite (v) ? v : 0.0f;
    };
    const auto refuse = [this] (const juce::Result& result) { showConfirmation ("Wavetable editor", result.getErrorMessage(), {}, nullptr); };

    // What the oscillator plays: its user table, else a copy of its built-in
    // table; a discrete bank or a sample starts from a sine.
    Document document;
    if (const auto result = processor.createWavetableAuthoringDocument (oscillator, document); result.failed())
    {
        if (! (raw ("discrete_source") > 0.0f || raw ("sample_source") > 0.0f))
            return refuse (result);
        document = DraftFrames::sineTable();
    }

    const auto source = document;
    const auto playsUserTable = processor.getUserWavetable (oscillator) != nullptr;
    if (! playsUserTable && document.getFrameCount() >= 2)
        if (const auto result = DraftFrames::currentWaveform (source, raw ("wave_position"), document); result.failed())
            return refuse (result);

    using Editor = marlume::ui::WavetableAuthoringEditor;
    wavetableAuthoringEditor = std::make_unique<Editor> (document, Editor::inter (false, 12.5f), Editor::inter (true, 12.5f));
    auto& editor = *wavetableAuthoringEditor;
    if (! playsUserTable && source.getFrameCount() >= 2)
        editor.setSourceTable (source);
    editor.oscillatorLabel = "OSC " + juce::String (oscillator + 1);
    editor.getBody().repaint();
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
            refreshEnvelopeLoopTool();
            return stored;
        };
        callbacks.beginUndoTransaction = [this] (const juce::String& name) { processor.beginUndoTransaction (name); };
        callbacks.onClose = [this] { expansionEditorHost->setVisible (false); };
        callbacks.getEnvelopeParameters = [this] (int e)
        {
            auto p = ui::EnvelopeLoopEditor::fallbackParameters (e);
            const auto prefix = "env" + juce::String (juce::jlimit (0, 3, e) + 1) + "_";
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

void MARLUMEAudioProcessorEditor::initialiseExpansionEditors()
{
    namespace fonts = ui::MarlumeFonts;
    expansionEditorHost = std::make_unique<ui::ExpansionEditorHost> (fonts::makeFont (fonts::interMediumTypeface(), 17.0f));
    content.addChildComponent (*expansionEditorHost);
    expansionConfirmation = std::make_unique<ui::ExpansionConfirmation> (fonts::interRegular (12.5f),
                                                                         fonts::makeFont (fonts::interMediumTypeface(), 12.5f));
    content.addChildComponent (*expansionConfirmation);

    using Tool = ui::ExpansionToolButton;
    const auto makeTool = [this] (std::unique_ptr<Tool>& member, const char* tooltip, Tool::Icon icon, bool light,
                                  std::function<void()> click) {
        member = std::make_unique<Tool> (tooltip, icon, light);
        member->onClick = std::move (click);
        content.addAndMakeVisible (*member);
    };
    makeTool (performanceSourcesTool, "Edit performance sources", Tool::sliders, false, [this] { showPerformanceSourceEditor(); });
    makeTool (macroEndpointsTool, "Macro endpoints", Tool::sliders, false, [this] { showPresetAuthoringEditor (false); });
    makeTool (presetVariationTool, "Preset variation", Tool::shuffle, true, [this] { showPresetAuthoringEditor (true); });
    makeTool (wavetableTools[0], "Edit OSC 1 wavetable", Tool::pencil, false, [this] { showWavetableAuthoringEditor (0); });
    makeTool (wavetableTools[1], "Edit OSC 2 wavetable", Tool::pencil, false, [this] { showWavetableAuthoringEditor (1); });
    makeTool (envelopeLoopTool, "Edit envelope loop", Tool::loop, false, [this] { showEnvelopeLoopEditor(); });

    // The popup editors themselves are made on their first showing; the host
    // shows one at a time.
}

std::array<marlume::ui::ExpansionToolButton*, 6> MARLUMEAudioProcessorEditor::getExpansionToolButtons() const noexcept
{
    return { performanceSourcesTool.get(), macroEndpointsTool.get(), presetVariationTool.get(),
             envelopeLoopTool.get(),       wavetableTools[0].get(),   wavetableTools[1].get() };
}

void MARLUMEAudioProcessorEditor::layoutExpansionTools()
{
    if (expansionEditorHost == nullptr)
        return;
    expansionEditorHost->setBounds (content.getLocalBounds());
    expansionConfirmation->setBounds (content.getLocalBounds());

    const auto place = [] (juce::Component& tool, juce::Rectangle<int> bounds, bool visible) {
        tool.setBounds (bounds);
        tool.setVisible (visible);
        tool.toFront (false);
    };
    const auto synthPage = currentPage == MainPage::synth;
    const auto notMatrix = currentPage != MainPage::matrix;
    place (*presetVariationTool, { 614, 19, 26, 26 }, true);
    place (*wavetableTools[0], { 251, 68, 22, 22 }, synthPage);
    place (*wavetableTools[1], { 498, 68, 22, 22 }, synthPage);
    place (*performanceSourcesTool, { 123, 377, 24, 24 }, notMatrix);
    place (*macroEndpointsTool, { 302, 377, 24, 24 }, notMatrix);

    envelopeLoopTool->setBounds (1124, 377, 24, 24);
    envelopeLoopTool->setVisible (envelopeTabs != nullptr && envelopeTabs->isVisible());
    refreshEnvelopeLoopTool();
    envelopeLoopTool->toFront (false);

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
    if (envelope != envelopeLoopToolEnvelope) // the idle frame builds no text
    {
        envelopeLoopToolEnvelope = envelope;
        envelopeLoopTool->setEnabled (valid);
        envelopeLoopTool->setTooltip ("Edit ENV " + juce::String (envelope + 1) + " loop");
    }
    if (envelopeTabs != nullptr)
        envelopeLoopTool->setToggleState (valid && processor.getEnvelopeLoopSettings (envelope).enabled, juce::dontSendNotification);
}

void MARLUMEAudioProcessorEditor::refreshExpansionEditors()
{
    refreshEnvelopeLoopTool();
    if (modMatrix != nullptr && isOnShowingCanvas (*modMatrix))
        modMatrix->refreshVisibleDepthTexts();
    if (expansionEditorHost == nullptr || ! expansionEditorHost->isVisible())
        return;
    refreshPerformanceSourceEditor();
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
    if (! creditsOverlay->isVisible())
        juce::Desktop::getInstance().getAnimator().fadeIn (creditsOverlay.get(), 140);
    if (creditsOverlay->isShowing())
        creditsOverlay->grabKeyboardFocus();
    updateUiVisibility();
}

void MARLUMEAudioProcessorEditor::openMatrixRoute (juce::ValueTree route, int targetIndex)
{
    if (expansionEditorHost != nullptr)
        expansionEditorHost->setVisible (false);
    selectMainPage (MainPage::matrix);
    if (modMatrix == nullptr)
        return;
    if (route.isValid())
    {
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

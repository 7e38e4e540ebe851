#pragma once

#include "modulation/ModulationTypes.h"
#include "plugin/ModulationRouteOperations.h"
#include "ui/ModulationAssignments.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/IdleLfoWavePreview.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/MacroControl.h"
#include "ui/controls/ToggleControl.h"
#include "ui/look/HeaderTextButton.h"
#include "ui/look/MarlumeLookAndFeel.h"
#include "ui/modulation/ExpansionToolButton.h"
#include "ui/modulation/ModulationDepthFormatter.h"
#include "ui/sections/CustomLfoEditor.h"
#include "ui/sections/EnvelopeLoopEditor.h"
#include "ui/sections/EnvelopeTabsControl.h"
#include "ui/sections/ExpansionConfirmation.h"
#include "ui/sections/ExpansionEditorHost.h"
#include "ui/sections/FilterRoutingButton.h"
#include "ui/sections/FilterTabButton.h"
#include "ui/sections/KnobConnectionsEditor.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/ModMatrixControl.h"
#include "ui/sections/NuvraArpRateControl.h"
#include "ui/sections/NuvraArpTextOptionButton.h"
#include "ui/sections/OutputMeterControl.h"
#include "ui/sections/PerformanceSourceEditor.h"
#include "ui/sections/PerformanceStripControl.h"
#include "ui/presets/PresetAuthoringEditor.h"
#include "ui/sections/SubWaveformSelectorControl.h"
#include "ui/sections/VoiceModeControl.h"
#include "ui/sections/XYPadControl.h"
#include "ui/shell/BackgroundComponent.h"
#include "ui/shell/CreditsOverlay.h"
#include "ui/shell/EditionParts.h"
#include "ui/shell/EditorComposition.h"
#include "ui/shell/EditorGeometry.h"
#include "ui/shell/LogoHotZone.h"
#include "ui/shell/MainPage.h"
#include "ui/shell/PresetBrowserControl.h"
#include "ui/presets/PresetBrowserPopup.h"
#include "ui/shell/RetryQueue.h"
#include "ui/shell/WindowFocusReturn.h"
#include "ui/shell/Section.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
class ClassicArpStepEditor;
class FilterAnalyzerControl;
class NuvraArpParticleField;
class WaveAnalyzerControl;
class WavetableAuthoringEditor;
} // namespace marlume::ui

/**
    The editor window.

    Everything is drawn in one design canvas of 1160 x 742 (the content
    component) that is scaled by 0.5 to 2 and centred in the window; the
    window keeps the design's aspect ratio. The editor owns every component of
    the user interface: the header (MENU, four page buttons, preset bar, logo
    hot zone), the FX rack page, the edition's pages and lower area, the
    credits overlay and the popup editors. Its size and page live in the
    processor, so a reopened window and a saved project come back the same.

    Both editions use this one class. The constructor builds the header they
    share and hands over to the edition's EditorComposition, whose steps
    (member functions that only that edition's shell defines and links)
    create and place the rest: the synthesiser's four pages, or the effect
    edition's FX RACK and MATRIX over its XY pad, macros, LFO panel and
    output section. Members only one edition creates stay empty in the
    other, and every shared step skips them.

    The window composes; behaviour lives in the components, in the processor
    (whose operations may answer "busy" while a host save or restore holds
    the state) and in GUI-free operations such as ModulationRouteOperations.
    Edits and tree reads that find the state busy are queued and retried by
    the frame timer, and views change only after an edit succeeded. Undo
    and redo go only through the processor's performUndoRedo.

    Threads: message thread only. The engine's telemetry switch and the arp
    ring's reader epoch are shared with the audio thread and written only
    through their own operations.
*/
class MARLUMEAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          public juce::DragAndDropContainer,
                                          public juce::Timer,
                                          public marlume::ui::ControlHost
{
public:
    using MainPage = marlume::ui::MainPage;
    using Section = marlume::ui::Section;
    using KnobControl = marlume::ui::KnobControl;
    using MacroControl = marlume::ui::MacroControl;
    using ChoiceControl = marlume::ui::ChoiceControl;
    using ToggleControl = marlume::ui::ToggleControl;
    using WaveAnalyzerControl = marlume::ui::WaveAnalyzerControl;
    using FilterAnalyzerControl = marlume::ui::FilterAnalyzerControl;
    using BackgroundComponent = marlume::ui::BackgroundComponent;
    using PresetBrowserControl = marlume::ui::PresetBrowserControl;
    using LogoHotZone = marlume::ui::LogoHotZone;
    using CreditsOverlay = marlume::ui::CreditsOverlay;
    using ModMatrixControl = marlume::ui::ModMatrixControl;
    using FxRackPageComponent = marlume::ui::FxRackPageComponent;
    using RowKey = marlume::product::ModulationRouteOperations::RowKey;

    static constexpr int designWidth = marlume::ui::EditorGeometry::designWidth;
    static constexpr int designHeight = marlume::ui::EditorGeometry::designHeight;

    /** One route of "mod_assignments" as the menus list it (row index first). */
    using ModulationAssignmentInfo = marlume::ui::ModulationAssignments::Info;

    struct StaticTextLabel
    {
        juce::Rectangle<int> bounds;
        std::unique_ptr<juce::Label> label;
    };

    struct TopSectionKnobReadout
    {
        juce::String parameterId;
        juce::String caption;
        juce::Rectangle<int> bounds;
        std::unique_ptr<juce::Label> label;
    };

    /** Main menu item ids. */
    enum MainMenuItem
    {
        initPresetItem = 99,
        mpeItem = 100,
        undoItem = 101,
        redoItem = 102,
        resetWindowSizeItem = 103
    };

    /** The shared header, then the edition's composition (its initialise
        step creates everything else). The background is the edition's. */
    MARLUMEAudioProcessorEditor (MARLUMEAudioProcessor& processor, const marlume::ui::EditorComposition& composition,
                                 std::unique_ptr<BackgroundComponent> background);
    ~MARLUMEAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void timerCallback() override;

    void updateUiVisibility();
    void bringOverlaysAboveEverything();
    /** Whether a window-wide overlay (preset library, credits, a popup
        editor or confirmation) is shown over the page. */
    bool isAnyOverlayShown() const;
    juce::String getDisplayedPresetNameForTesting() const;
    void advanceUiFrameForTesting();
    /** Replaces the frame timer's clock (milliseconds); null restores the real one. */
    void setFrameClockForTesting (std::function<double()> clock);
    std::uint64_t getFrameCounter() const noexcept { return frameCounter; }
    double getLastLfoPreviewTime() const noexcept { return lastLfoPreviewTime; }
    marlume::ui::IdleLfoWavePreview& getIdleLfoPreview() noexcept { return idleLfoPreview; }
    marlume::ui::VoiceModeControl* getVoiceModeControl() const noexcept { return voiceModeControl.get(); }
    marlume::ui::PerformanceStripControl* getPerformanceStrip() const noexcept { return performanceStrip.get(); }
    marlume::ui::XYPadControl* getXYPad() const noexcept { return xyPad.get(); }
    KnobControl* getPmKnob() const noexcept { return pmKnob; }

    /** The frame time in seconds between two clock readings (ms): 1/24 when
        there was no last frame, else limited to 0 .. 0.1. */
    static double frameTimeStep (double nowMs, double lastMs) noexcept;
    /** The tempo the idle LFO preview runs at: 120 for 0, negative or not finite. */
    static double displayTempo (double tempo) noexcept;

    //==============================================================================
    // Sections and the control factory.
    Section& addSection (const juce::String& title, MainPage page);
    KnobControl* addKnob (Section& section, const char* parameterId, const juce::String& label);
    KnobControl* addModKnob (Section& section, const char* parameterId, const juce::String& label, marlume::modulation::TargetID target);
    MacroControl* addMacro (Section& section, const char* parameterId, const juce::String& label, int source);
    ChoiceControl* addChoice (Section& section, const char* parameterId, const juce::String& label, const juce::StringArray& items);
    ToggleControl* addToggle (Section& section, const char* parameterId, const juce::String& label);
    WaveAnalyzerControl* addWaveAnalyzer (Section& section, const char* positionParameterId, const juce::String& title, bool secondOscillator);
    FilterAnalyzerControl* addFilterAnalyzer (Section& section);

    KnobControl* findKnobControl (const juce::String& parameterId) const;
    ChoiceControl* findChoiceControl (const juce::String& parameterId) const;
    float getParameterPlainValue (const juce::String& parameterId, float fallback) const;
    void setParameterPlainValue (const juce::String& parameterId, float value);

    ToggleControl* findToggleControl (const juce::String& parameterId) const;

    //==============================================================================
    // Pages, tabs and navigation.
    void selectMainPage (int page);
    void selectFilterTab (int tab);
    void restoreEditorNavigation();
    void showModulationTarget (int target);
    void editModulationSource (int source);
    /** Shows the MATRIX page with a route selected, or filtered to a target
        (targetIndex >= 0) when no route is given; hides the popup host. */
    void openMatrixRoute (juce::ValueTree route, int targetIndex);
    void updateSectionVisibility();
    void updateOscillatorPmVisibility();
    void applyFilterTabVisibility();
    void applyFixedLayoutInternal();

    /** Place the first control with the id at its face or bounds, show it and
        bring it forward; nothing when there is none. */
    KnobControl* placeKnob (const char* id, int x, int y, int w, int h);
    ToggleControl* placeToggle (const char* id, int x, int y, int w, int h);
    ChoiceControl* placeChoice (const char* id, int x, int y, int w, int h);
    juce::Rectangle<int> getKnobLayoutBoundsForTesting (const char* id) const;

    int getCurrentPage() const noexcept { return currentPage; }
    int getSelectedFilterTab() const noexcept { return selectedFilterTab; }

    //==============================================================================
    // Main menu, undo and keys.
    void showMainMenu();
    juce::PopupMenu createMainMenu (bool mpeOn) const;
    void handleMainMenuResult (int result, bool mpeWasOn);

    /** Undoes or redoes one step through the processor; a busy state is
        retried by the frame timer. Views refresh only after a replayed step. */
    void performUndoRedo (bool undo);

    //==============================================================================
    // Modulation-source and MIDI-learn menus.
    void showPopupMenu (juce::PopupMenu menu, juce::Component* target, std::function<void (int)> callback) override;
    void showMidiLearnMenu (const juce::String& parameterId, juce::Component* component) override;
    void showSourceAssignmentsMenu (int source, juce::Component* component, const juce::String& parameterId) override;
    /** A source's or a target's routes: enabled rows with an amount above 0.0001, in row order. */
    std::vector<ModulationAssignmentInfo> getAssignmentsForSource (int source) const;
    std::vector<ModulationAssignmentInfo> getAssignmentsForTarget (marlume::modulation::TargetID target) const;
    juce::String getSourceDisplayName (int source) const;
    juce::String getTargetDisplayName (int targetIndex) const;
    juce::String getTargetDisplayName (marlume::modulation::TargetID target) const;
    int getSourceDefaultPolarityIndex (int source) const;
    int getTargetChoiceIndex (marlume::modulation::TargetID target) const;
    marlume::ui::ModulationAssignments& getModulationAssignments() noexcept { return modulationAssignments; }
    void addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String& parameterId, int learnItemId,
                                int clearItemId) const override;
    bool handleMidiLearnMenuResult (int itemId, const juce::String& parameterId, int learnItemId, int clearItemId) override;

    /** The XY pad's menu: "X Axis" and "Y Axis" sub-menus with the learn
        items of "xy_pad_x" (21000, 21001) and "xy_pad_y" (21002, 21003). */
    juce::PopupMenu createXyPadMidiMenu() const;
    void showXyPadMidiMenu (juce::Component* pad) override;
    bool handleXyPadMidiMenuResult (int itemId);

    void setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo) override;
    void clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool ownUndo) override;
    void setModulationAssignmentPolarityByRow (RowKey row, int polarity) override;
    void bypassModulationAssignments (std::vector<RowKey> rows) override;
    void clearModulationAssignment (marlume::modulation::TargetID target, int source) override;
    bool hasModulationDestinations (int source) const override;
    juce::String getMacroName (int index) const override;
    bool setMacroName (int index, const juce::String& name) override;
    bool beginUndoTransaction (const juce::String& name) override;
    /** A badge drag's write: no transaction of its own, not retried (the
        drag's next move writes again); refreshes the matrix rows and badges. */
    Outcome setModulationAssignmentAmountByRow (RowKey row, float amount) override;
    marlume::modulation::CustomLfoShape getCustomLfoShape (int lfo) const override;
    std::shared_ptr<const marlume::wavetable::UserWavetable> getUserWavetable (int oscillator) const override;
    void showWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor) override;
    std::vector<marlume::wavetable::authoring::Document> getUserWavetableDocuments() const override;
    juce::Result selectUserWavetable (int oscillator, const juce::String& id) override;
    juce::ValueTree getStateTree() const override;
    juce::Result removeUserWavetable (const juce::ValueTree& expectedState, const juce::String& id) override;
    void showConfirmation (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                           std::function<void (bool)> onResult) override;
    void runOrRetry (std::function<bool()> edit) override;
    bool setCustomLfoShape (int lfo, const marlume::modulation::CustomLfoShape& shape) override;
    void editCustomLfo (int lfo) override;
    CompoundEditScope beginCompoundEdit (const juce::String& name) override;

    /** Makes or revives a route from a dropped source and shows the
        source's tab; the LFO waveform targets take no routes. */
    void assignModulationFromDrag (int source, marlume::modulation::TargetID target) override;
    marlume::modulation::ModulationOffer getModulationOffer() const override;
    void showKnobConnections (marlume::modulation::TargetID target, juce::Component& anchor) override;
    float getModulationSourceDisplayValue (int source) const override;
    juce::String getModulationDepthText (int targetIndex, bool bipolar, float amount) const override;

    /** Rebuilds every knob's badges from the stored rows; while the state is
        busy the badges shown stay and the rebuild is retried. */
    void updateKnobModulationBadges();

    //==============================================================================
    // Preset bar, popup editors and credits.
    void showPresetBrowser();
    void loadAdjacentPreset (int step);
    /** Hides the preset library without calling its close callback. */
    void hidePresetBrowser();
    /** Sets the library's rail filters as given (validated by its next
        refresh) and refilters; stepping follows them too. */
    void setPresetNavigationScopeForTesting (const juce::StringArray& tags, const juce::String& scope, bool favoritesOnly);
    void showPresetAuthoringEditor (bool variation);
    /** Writes an edit of the macro connections list: only for a row still in
        "mod_assignments" and while the state is free; a new undo step named
        "Edit Macro connection" or "Delete Macro connection" when undoable. */
    void editMacroConnection (juce::ValueTree row, float amount, bool enabled, bool remove, bool undoable);
    void showPerformanceSourceEditor();
    void refreshPerformanceSourceConnectionCount();
    void createPerformanceSourceEditor();
    /** Per frame while shown: outside settings, the stored curve tree (or a
        retry of a refused curve write) and the follower level. */
    void refreshPerformanceSourceEditor();
    void initialiseExpansionEditors();
    void layoutExpansionTools();
    void refreshExpansionEditors();
    /** The loop tool's toggle from the selected envelope's stored loop. */
    void refreshEnvelopeLoopTool();
    /** Popup editors of their own, opened by the tool buttons. */
    void showWavetableAuthoringEditor (int oscillator) override;
    void showEnvelopeLoopEditor();
    void showCredits();

    /** Shows a preset in the bar, with its pack artwork when it has one. */
    void setCurrentPresetName (const juce::String& name, const juce::String& id, bool modified);

    //==============================================================================
    // Parts, for tests and the snapshot tool.
    juce::Component& getContent() noexcept { return content; }
    BackgroundComponent& getBackground() noexcept { return *background; }
    PresetBrowserControl& getPresetBar() noexcept { return *presetBar; }
    /** The preset library, built on its first use (its first opening, a
        preset step that reads its rail filters, or this call). */
    marlume::ui::PresetBrowserPopup* getPresetBrowserPopup() { return &presetLibrary(); }
    bool isPresetLibraryBuilt() const noexcept { return presetBrowserPopup != nullptr; }
    CreditsOverlay& getCreditsOverlay() noexcept { return *creditsOverlay; }
    LogoHotZone& getLogoHotZone() noexcept { return *logoHotZone; }
    marlume::ui::HeaderTextButton& getMenuButton() noexcept { return menuButton; }
    marlume::ui::HeaderTextButton& getPageButton (int page) noexcept { return *pageButtons[(size_t) juce::jlimit (0, 3, page)]; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<std::unique_ptr<KnobControl>>& getKnobs() const noexcept { return knobs; }
    const std::vector<std::unique_ptr<MacroControl>>& getMacroControls() const noexcept { return macroControls; }
    const std::vector<std::unique_ptr<ChoiceControl>>& getChoiceControls() const noexcept { return choiceControls; }
    const std::vector<std::unique_ptr<ToggleControl>>& getToggleControls() const noexcept { return toggleControls; }
    const std::vector<TopSectionKnobReadout>& getTopSectionReadouts() const noexcept { return topSectionReadouts; }
    const std::vector<StaticTextLabel>& getNuvraArpReadouts() const noexcept { return nuvraArpReadouts; }
    const std::vector<StaticTextLabel>& getClassicReadouts() const noexcept { return classicReadouts; }
    KnobControl* getLfoWaveKnob (int lfo) const noexcept { return lfoWaveKnobs[(size_t) juce::jlimit (0, 3, lfo)]; }
    /** The synthesiser's particle field (null in the effect edition). */
    marlume::ui::NuvraArpParticleField* getArpParticleField() const noexcept;
    /** The MATRIX page, built on its first use (the page's first showing,
        or this call): it reads the routes and values current then. */
    ModMatrixControl* getModMatrix() { return &matrixPage(); }
    bool isMatrixPageBuilt() const noexcept { return modMatrix != nullptr; }
    FxRackPageComponent* getFxRackPage() const noexcept { return fxRackPage.get(); }
    marlume::ui::LfoTabsControl* getLfoTabs() const noexcept { return lfoTabs.get(); }
    /** The custom LFO editor: null until first opened (editCustomLfo). */
    marlume::ui::CustomLfoEditor* getCustomLfoEditor() const noexcept { return customLfoEditor.get(); }
    marlume::ui::EnvelopeLoopEditor* getEnvelopeLoopEditor() const noexcept { return envelopeLoopEditor.get(); }
    marlume::ui::NuvraArpRateControl* getArpRateControl (bool classic) const noexcept
    {
        return classic ? classicArpRateControl.get() : nuvraArpRateControl.get();
    }
    marlume::ui::EnvelopeTabsControl* getEnvelopeTabs() const noexcept { return envelopeTabs.get(); }
    marlume::ui::ExpansionEditorHost* getExpansionEditorHost() const noexcept { return expansionEditorHost.get(); }
    marlume::ui::ExpansionConfirmation* getExpansionConfirmation() const noexcept { return expansionConfirmation.get(); }
    /** The latest opening's wavetable editor (synthesiser edition only). */
    marlume::ui::WavetableAuthoringEditor* getWavetableAuthoringEditor() const noexcept;
    const marlume::ui::ModulationDepthFormatter& getDepthFormatter() const noexcept { return depthFormatter; }
    /** The popup tool buttons, in the order performance sources, macro
        endpoints, preset variation, envelope loop, OSC 1 and OSC 2 wavetable. */
    std::array<marlume::ui::ExpansionToolButton*, 6> getExpansionToolButtons() const noexcept;
    marlume::ui::PresetAuthoringEditor* getPresetAuthoringEditor() const noexcept { return presetAuthoringEditor.get(); }
    marlume::ui::PerformanceSourceEditor* getPerformanceSourceEditor() const noexcept { return performanceSourceEditor.get(); }
    marlume::ui::KnobConnectionsEditor* getKnobConnectionsEditor() const noexcept { return knobConnectionsEditor.get(); }
    size_t getPendingEditCount() const noexcept { return pendingEdits.size(); }
    bool isShowingFlagSet() const noexcept { return showing; }
    const marlume::ui::EditorComposition& getComposition() const noexcept { return composition; }
    /** The effect edition's master volume readout (null in the synthesiser's). */
    juce::Label* getMasterVolumeValueLabel() const noexcept { return masterVolumeValueLabel.get(); }
    marlume::ui::OutputMeterControl* getOutputMeter() const noexcept { return outputMeter.get(); }
    marlume::ui::ExpansionToolButton* getMatrixPerformanceSourcesTool() const noexcept { return matrixPerformanceSourcesTool.get(); }

    //==============================================================================
    // The editions' steps (see EditorComposition). Each edition's shell
    // defines and links its own; the shared code calls them only through
    // the composition.
    void initialiseSynthEditor();
    void layoutSynthEditor();
    void layoutSynthTools();
    void releaseSynthEditor();
    void updateSynthActivity (bool showing);
    void refreshSynthDisplays (double dt);
    void refreshOscillatorWaveKnobs (bool& firstChanged, bool& secondChanged);
    void showSynthWavetableEditor (int oscillator);
    void showSynthWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor);

    void initialiseEffectEditor();
    void layoutEffectEditor();
    void layoutEffectTools();

private:
    // Steps both editions' compositions share.
    ModMatrixControl& matrixPage();
    marlume::ui::PresetBrowserPopup& presetLibrary();
    void createLogoHotZone();
    void createCreditsOverlay (const CreditsOverlay::Roster& roster);
    void addRackCardKnobs();
    void addLfoPageControls();

    // The synthesiser's contents.
    void buildContents();
    void buildArpContents();
    void buildSynthContents();
    void buildTopSectionReadouts();
    juce::Label* makeReadoutLabel (const juce::String& caption, juce::Rectangle<int> bounds);
    void writeNavigation();
    void resynchronise();
    void placeComponent (juce::Component* component, juce::Rectangle<int> bounds, bool toFront = true);
    void placeReadouts (const std::vector<StaticTextLabel>& readouts);
    void applySynthPageLayout();
    void applyArpPageLayout();
    void applyLowerAreaLayout();
    bool placeNotePriority();
    void setPerformanceStripCompact (bool compact);
    unsigned idlePreviewLfoMask() const;
    bool isOnShowingCanvas (const juce::Component& component) const;
    void updateNotePriorityForFrame();

    MARLUMEAudioProcessor& processor;
    const marlume::ui::EditorComposition composition;
    marlume::ui::ModulationDepthFormatter depthFormatter;
    std::unique_ptr<marlume::ui::MarlumeLookAndFeel> lookAndFeel;
    juce::Component content;

    std::unique_ptr<BackgroundComponent> background;
    std::unique_ptr<PresetBrowserControl> presetBar;
    std::unique_ptr<LogoHotZone> logoHotZone;
    std::unique_ptr<CreditsOverlay> creditsOverlay;
    std::unique_ptr<marlume::ui::PresetBrowserPopup> presetBrowserPopup;

    marlume::ui::HeaderTextButton menuButton { "MENU" };
    std::array<std::unique_ptr<marlume::ui::HeaderTextButton>, 4> pageButtons;

    int currentPage = MainPage::synth;
    bool sizeStoreEnabled = false;
    marlume::ui::IdleLfoWavePreview idleLfoPreview;

    double lastLfoPreviewTime = 0.0, lastFrameTime = 0.0;
    std::uint64_t lastStateLoadGeneration = 0;
    std::uint64_t frameCounter = 0;
    bool showing = true;
    bool resynchroniseNow = false;

    std::function<double()> frameClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    // The pages' sections: which controls belong to which page. The fixed
    // layout places every control at its place in the artwork.
    std::vector<Section> sections;
    std::vector<std::unique_ptr<juce::Label>> sectionTitles;

    std::vector<std::unique_ptr<MacroControl>> macroControls;

    std::unique_ptr<marlume::ui::VoiceModeControl> voiceModeControl;
    std::unique_ptr<marlume::ui::XYPadControl> xyPad;
    std::unique_ptr<marlume::ui::PerformanceStripControl> performanceStrip;
    std::unique_ptr<marlume::ui::OutputMeterControl> outputMeter;

    std::unique_ptr<juce::Label> pmDirectionLabel;
    juce::Label* pmReadoutLabel = nullptr;
    KnobControl* pmKnob = nullptr;
    std::atomic<float>* osc1SampleSource = nullptr;
    std::atomic<float>* arpModeValue = nullptr;
    std::atomic<float>* voiceModeValue = nullptr;
    ChoiceControl* notePriorityChoice = nullptr;
    std::atomic<float>* osc2SampleSource = nullptr;

    std::unique_ptr<FxRackPageComponent> fxRackPage;
    std::vector<TopSectionKnobReadout> topSectionReadouts;
    std::unique_ptr<juce::Label> masterVolumeValueLabel;

    std::vector<std::unique_ptr<KnobControl>> knobs;
    KnobControl* vco1WaveKnob = nullptr;
    KnobControl* vco2WaveKnob = nullptr;
    std::vector<KnobControl*> modulatableKnobs;

    std::unique_ptr<marlume::ui::NuvraArpRateControl> nuvraArpRateControl, classicArpRateControl;

    std::vector<std::unique_ptr<marlume::ui::NuvraArpTextOptionButton>> classicOptionButtons, arpModeButtons, nuvraArpOptionButtons;
    std::vector<StaticTextLabel> classicReadouts, nuvraArpReadouts;
    bool classicArpShown = false;
    const juce::Label* nuvraArpTitle = nullptr;
    const juce::Label* classicArpTitle = nullptr;


    std::vector<std::unique_ptr<ChoiceControl>> choiceControls;
    std::vector<std::unique_ptr<ToggleControl>> toggleControls;

    std::array<std::unique_ptr<marlume::ui::FilterTabButton>, 2> filterTabButtons;
    std::unique_ptr<marlume::ui::FilterRoutingButton> filterRoutingButton;
    int selectedFilterTab = 0;

    std::unique_ptr<marlume::ui::SubWaveformSelectorControl> subWaveformSelector;
    std::unique_ptr<marlume::ui::EnvelopeTabsControl> envelopeTabs;
    std::unique_ptr<marlume::ui::LfoTabsControl> lfoTabs;
    std::unique_ptr<marlume::ui::CustomLfoEditor> customLfoEditor;
    std::array<KnobControl*, 4> lfoWaveKnobs {};
    std::vector<marlume::ui::RateControlCore*> rateControls; // the LFO pages' and both arpeggiators'
    std::unique_ptr<ModMatrixControl> modMatrix;

    std::unique_ptr<marlume::ui::ExpansionEditorHost> expansionEditorHost;
    std::unique_ptr<marlume::ui::ExpansionConfirmation> expansionConfirmation;
    std::unique_ptr<marlume::ui::ExpansionToolButton> performanceSourcesTool, macroEndpointsTool, presetVariationTool, envelopeLoopTool;
    std::unique_ptr<marlume::ui::ExpansionToolButton> matrixPerformanceSourcesTool; // the effect edition's, never shown
    std::array<std::unique_ptr<marlume::ui::ExpansionToolButton>, 2> wavetableTools;
    int envelopeLoopToolEnvelope = -1; // the envelope the loop tool last showed
    std::unique_ptr<marlume::ui::PerformanceSourceEditor> performanceSourceEditor;
    juce::ValueTree pendingCurveState; // a curve write the state lock refused
    std::optional<marlume::modulation::PerformanceSourceSettings> pendingPerformanceSettings; // likewise
    std::unique_ptr<marlume::ui::PresetAuthoringEditor> presetAuthoringEditor;
    std::unique_ptr<marlume::ui::EnvelopeLoopEditor> envelopeLoopEditor;

    marlume::product::ModulationRouteOperations routeOperations;
    marlume::ui::ModulationAssignments modulationAssignments;
    /** After a route edit: the matrix rows (when the page exists) and every badge. */
    void refreshAfterRouteEdit();
    marlume::ui::RetryQueue pendingEdits;
    /** Keeps the focus a click gave when the window's system focus comes after it. */
    marlume::ui::WindowFocusReturn windowFocusReturn;

    // The knob connections popup: created on first use, placed next to the
    // control it was opened from (the rectangle is kept for relayouts).
    std::unique_ptr<marlume::ui::KnobConnectionsEditor> knobConnectionsEditor;
    juce::Rectangle<int> knobConnectionsBounds;
    void createKnobConnectionsEditor();
    void relayoutKnobConnections();
    /** One row edit of the popup; retried while the state is busy, dropped
        once the row holds another route. */
    void commitKnobConnection (juce::ValueTree route, marlume::product::ModulationRouteOperations::ConnectionEdit edit);

    // What only one edition creates (the synthesiser's displays); declared
    // last, so it is destroyed first.
    std::unique_ptr<marlume::ui::EditionParts> editionParts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MARLUMEAudioProcessorEditor)
};

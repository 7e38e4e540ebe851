#pragma once

#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"
#include "modulation/ModulationTypes.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/controls/WheelSafeSlider.h"
#include "ui/fx/FxBrowserComponent.h"
#include "ui/fx/FxRackPageLayout.h"
#include "ui/fx/FxRackViewport.h"
#include "ui/fx/ParallelFxEditor.h"
#include "ui/fx/RackActionButton.h"
#include "ui/fx/RackClearConfirmation.h"
#include "ui/fx/UsabilityCommandButton.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ExpansionToolButton.h"
#include "ui/sections/ExpansionEditorHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::product
{
class FxRackOperations;
}

namespace marlume::ui
{
class ControlHost;

/**
    The FX page: the effect browser, the rack row of cards, and a toolbar
    (routing menu, lane buttons, A/B blend, the routing editor, Bypass All,
    Clear All) with a one-line routing summary under the rack. It keeps no
    rack state of its own: each frame it reads slots, routing and rack
    bypass in one read and changes only what differs from what it shows;
    while a host save or restore holds the state it keeps what it shows and
    builds no edit. Every edit goes to the processor's rack operations as
    one named undo step. Message thread.
*/
class FxRackPageComponent final : public juce::Component, public UiFrameClient
{
public:
    FxRackPageComponent (MARLUMEAudioProcessor&, ControlHost&, const FxRackPageLayout& = FxRackPageLayout::synthEdition());
    ~FxRackPageComponent() override;

    /** Puts the clear confirmation and the popup host over the editor's
        whole design area (hidden until used). */
    void attachOverlays (juce::Component& editorContent);

    void refresh();
    void refreshUiFrame (double) override { refresh(); }
    void showTarget (modulation::TargetID target);
    void addEffect (const juce::String& effectType, int order);
    void showLane (fx::ParallelFxBranch lane);

    /** The lowest slot id 1 to 16 that no snapshot uses; 0 when all are used. */
    static int lowestFreeSlot (const std::vector<fx::FxSlotSnapshot>& slots);
    /** A fresh seed: the 64-bit text hash of a new random UUID. */
    static std::int64_t makeSeed();
    /** "SERIAL   N1  >  N2", "LANE B   Empty rack", ... */
    static juce::String summaryText (bool parallel, fx::ParallelFxBranch lane, const std::vector<fx::FxSlotSnapshot>& namedSlots);

    ExpansionEditorHost& getRoutingEditorHost() noexcept { return editorHost; }
    ParallelFxEditor& getRoutingEditor() noexcept { return routingEditor; }
    RackClearConfirmation& getClearConfirmation() noexcept { return clearConfirmation; }
    FxBrowserComponent& getBrowser() noexcept { return browser; }
    FxRackViewport& getRackViewport() noexcept { return rackViewport; }
    RackActionButton& getBypassAllButton() noexcept { return bypassAllButton; }
    RackActionButton& getClearAllButton() noexcept { return clearAllButton; }
    ExpansionToolButton& getRoutingButton() noexcept { return routingButton; }
    ExpansionToolButton& getMixButton() noexcept { return mixButton; }
    UsabilityCommandButton& getRoutingEditorButton() noexcept { return routingEditorButton; }
    WheelSafeSlider& getBlendSlider() noexcept { return blendSlider; }
    juce::TextButton& getLaneButton (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? laneBButton : laneAButton; }
    const juce::String& getRoutingSummary() const noexcept { return routingSummary; }
    fx::ParallelFxBranch getShownLane() const noexcept { return shownLane; }
    int getToolbarLayoutCount() const noexcept { return toolbarLayouts; }
    const FxRackPageLayout& getLayout() const noexcept { return layout; }

    /** The routing menu's answer (1 serial, 2 parallel; 0 dismissed). */
    void applyRoutingChoice (int result);
    void openClearConfirmation();
    void confirmClear();
    /** Shows the routing editor: the full view, or the A / B mix view
        placed under the toolbar. Waits for a frame where the state is not
        busy, so it never shows a busy read's defaults. */
    void showRoutingEditor (bool mixOnly);

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

private:
    void refreshRoutingModel (const std::vector<fx::FxSlotSnapshot>& slots, const fx::ParallelFxSettings& settings);
    void showRoutingMenu();
    void writeBlend (double value);
    void writeRouting (const fx::ParallelFxSettings& settings);
    void moveToLane (const fx::FxSlotIdentity& identity, fx::ParallelFxBranch lane);
    /** Runs a routing write of a slider or button now, or at a later frame
        while the state is busy; a drag whose step could not open yet opens
        it first. */
    void queueRoutingWrite (std::function<void (product::FxRackOperations&)> edit);
    bool flushRoutingWrites();
    void startSliderDrag (const juce::String& stepName);
    static bool sameSettings (const fx::ParallelFxSettings& a, const fx::ParallelFxSettings& b) noexcept;

    MARLUMEAudioProcessor& processor;
    ControlHost& host;
    const FxRackPageLayout& layout;
    FxBrowserComponent browser;
    FxRackViewport rackViewport;
    RackActionButton bypassAllButton { "Bypass All", RackActionButton::power, false, false };
    RackActionButton clearAllButton { "Clear All", RackActionButton::trash, false, false };
    ExpansionToolButton routingButton { "FX routing", ExpansionToolButton::routing, false };
    ExpansionToolButton mixButton { "FX A/B mix", ExpansionToolButton::sliders, false };
    UsabilityCommandButton routingEditorButton { "Routing", UsabilityIcon::connection };
    WheelSafeSlider blendSlider;
    ExpansionLookAndFeel pageLookAndFeel;
    juce::TextButton laneAButton, laneBButton;
    juce::String routingSummary;
    ParallelFxEditor routingEditor;
    ExpansionEditorHost editorHost;
    fx::ParallelFxSettings shownSettings, modelSettings;
    fx::ParallelFxBranch shownLane = fx::ParallelFxBranch::A;
    bool routingModelValid = false;
    bool sliderDragActive = false;
    bool dragStepOpen = false;
    juce::String dragStepName;

    struct PendingRoutingWrite
    {
        std::function<void (product::FxRackOperations&)> edit;
        juce::String stepToOpen; ///< a drag's step not yet opened (busy at its start)
        bool duringDrag = false;
    };
    std::deque<PendingRoutingWrite> pendingRoutingWrites;
    bool routingRetryQueued = false;
    std::vector<fx::FxSlotSnapshot> modelSlots;
    RackClearConfirmation clearConfirmation;
    std::vector<fx::FxSlotSnapshot> clearSnapshot;
    int toolbarLayouts = 0;
};
} // namespace marlume::ui

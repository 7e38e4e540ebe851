#pragma once

#include "fx/FxSlotSnapshot.h"
#include "modulation/ModulationTypes.h"
#include "ui/controls/FrameButtonAttachment.h"
#include "ui/controls/MarlumeTextButton.h"
#include "ui/fx/BbdModeImageButton.h"
#include "ui/fx/CassetteShellConsole.h"
#include "ui/fx/DelayTimeControl.h"
#include "ui/fx/FxCardGeometry.h"
#include "ui/fx/FxChoiceBinding.h"
#include "ui/fx/FxFilterModelMenuControl.h"
#include "ui/fx/FxOutputGainControl.h"
#include "ui/fx/FxSlotDragHandle.h"
#include "ui/fx/FxTextMenuControl.h"
#include "ui/fx/FxTextToggleControl.h"
#include "ui/fx/IconButton.h"
#include "ui/fx/MicroGrainMenuControl.h"
#include "ui/fx/MicroGrainStyleControl.h"
#include "ui/fx/OttDynamicsPanel.h"
#include "ui/fx/ResponseDisplay.h"
#include "ui/fx/RotarySpeedConsole.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
class ControlHost;

/**
    The card of one rack slot (slot ids 1 to 16), built once by the rack
    viewport with the controls of all eleven effect types bound to its own
    slot's parameters; it shows those of its slot's current type over that
    type's art (FxCardGeometry places both). Until its first snapshot it
    holds the type "none" and stays hidden; a hidden card keeps its last
    snapshot.

    Bypass: each effect's switch is a transparent hit area over the power
    icon of the art. The user's click edits ("Bypass effect": the effect's
    bypass parameter and the slot's flag in one step). The switch and its
    overlay show the snapshot's bypass, which is that parameter as the rack
    reads it, so any other change of it (automation, MIDI learn, a load,
    undo) shows with the page's next frame; the card writes nothing back.

    Parameter callbacks may come from any thread: they store atomics and
    leave a flag that applyPendingUpdate takes. The rack viewport calls it
    for every card at each of the editor's frames; a callback on the message
    thread applies at once. Nothing posts a message from the audio thread.
    Message thread otherwise.
*/
class FxSlotModule final : public juce::Component,
                           public juce::AudioProcessorValueTreeState::Listener,
                           public FxPolledControl
{
public:
    /** A picture stretched over the component (the card art, its overlays):
        a fill colour (or nothing) while the picture is missing. */
    class ArtComponent final : public juce::Component
    {
    public:
        ArtComponent (const juce::String& name, bool opaqueFill);
        void setImage (juce::Image picture);
        const juce::Image& getImage() const noexcept { return image; }
        void paint (juce::Graphics& g) override;

    private:
        juce::Image image;
        const bool fillWhenMissing;
    };

    /** One knob place of an effect: a knob, or a free/synced time pair. */
    struct PlacedKnob
    {
        int geometryIndex = 0;
        KnobControl* knob = nullptr;
        DelayTimeControl* time = nullptr;
    };

    /** The controls of one effect type. */
    struct EffectGroup
    {
        const fx_card_geometry::Card* geometry = nullptr;
        juce::Component* parent = nullptr; ///< the card, or the micro-grain module
        std::vector<PlacedKnob> knobs;
        std::vector<std::pair<juce::Component*, fx_card_geometry::Area>> placed; ///< menus, switches, displays
        std::vector<juce::Component*> expandedOnly; ///< hidden while the card is collapsed
        std::unique_ptr<MarlumeTextButton> bypassButton;
        juce::String bypassId;
        bool restyleOnShow = false;
    };

    /** `threeKnobFilter`: the multimode filter card of the effect edition
        (no Key Track, three knobs over three wells). */
    FxSlotModule (MARLUMEAudioProcessor& processor, ControlHost& host, int slotId, bool threeKnobFilter = false);
    ~FxSlotModule() override;

    /** Adds a control of an effect type (a menu, a switch, a display, a
        console): the card owns it, makes it a hidden child of the type's
        parent (the micro-grain module for micro_grain), shows it with the
        type (only while expanded, when asked), places it at `area` in
        resized() and, when it is an FxPolledControl, takes its parameter
        updates each frame. Construction only. */
    juce::Component& addEffectControl (const juce::String& effectType, std::unique_ptr<juce::Component> control,
                                       fx_card_geometry::Area area, bool expandedOnly = false);

    std::function<void (int)> onRemove;

    /** Takes the slot as shown (order = its place in the shown row) and the
        number of cards shown; nothing when all nine fields and the count are
        unchanged. */
    void setSnapshot (const fx::FxSlotSnapshot& snapshot, int shownCount);
    const fx::FxSlotSnapshot& getSnapshot() const noexcept { return snapshot; }
    int getShownCount() const noexcept { return shownCount; }
    int getShownOrder() const noexcept { return shownOrder; }
    int getSlotId() const noexcept { return slotId; }

    /** The card width of the effect type (409 for a type without a card). */
    int getPreferredWidth() const noexcept { return preferredWidthFor (snapshot.type); }
    static int preferredWidthFor (const juce::String& effectType) noexcept;

    /** Every type but micro_grain: the card is its background picture plus controls. */
    bool isBackgroundOnlyCustomCard() const noexcept;
    juce::Image getCustomCardBackground() const;
    juce::Image getFxCardBypassOverlayImage() const;
    bool hasThreeKnobFilter() const noexcept { return threeKnobFilter; }

    /** The four-well filter art re-cut to three wells (a copy; the art is
        untouched); invalid for an invalid or too small art. */
    static juce::Image recutFilterArt (const juce::Image& fourWellArt);
    /** The effect edition's filter art: the embedded art re-cut once per
        process, on first use. */
    static juce::Image threeWellFilterArt();
    /** How many times threeWellFilterArt built its image. */
    static int getThreeWellArtBuilds() noexcept;
    /** The stereo delay art for a linked card: a copy with the "Time R"
        well covered in the art's body colour; invalid for an invalid or too
        small art. */
    static juce::Image recutLinkedDelayArt (const juce::Image& delayArt);
    /** The embedded stereo delay art re-cut once per process, on first use. */
    static juce::Image linkedDelayArt();

    /** The grip's drag text; empty unless the snapshot is a complete slot. */
    juce::String getDragDescription() const;

    /** The modulation target of a parameter (through one map built once per
        process); an invalid id (-1) for a parameter no target names. */
    static modulation::TargetID targetFor (const juce::String& parameterId);

    /** Every knob of the card, both of each time control, in construction order. */
    const std::vector<KnobControl*>& getModulatableKnobs() const noexcept { return modulatableKnobs; }
    KnobControl* findKnob (const juce::String& parameterId) const;
    EffectGroup* findGroup (const juce::String& effectType) noexcept;
    MarlumeTextButton* getBypassButton (const juce::String& effectType) noexcept;
    /** The switch of the card's type (the shimmer reverb's for another type). */
    MarlumeTextButton& activeBypassButton() noexcept;

    KnobControl& getCharacterKnob() noexcept { return *characterKnob; }
    FxOutputGainControl& getOutputGainControl() noexcept { return *outputGainControl; }
    /** 0 "Time L", 1 "Time R", 2 "Time" of the stereo delay, 3 the ping-pong "Time". */
    DelayTimeControl& getDelayTimeControl (int which) noexcept { return *delayTimes[(size_t) juce::jlimit (0, 3, which)]; }
    FxTextMenuControl& getSpaceMenu() noexcept { return *spaceMenu; }
    FxTextToggleControl& getDelayTimeModeToggle() noexcept { return *delayTimeModeToggle; }
    FxTextToggleControl& getDelayLinkToggle() noexcept { return *delayLinkToggle; }
    FxTextToggleControl& getPingPongTimeModeToggle() noexcept { return *pingPongTimeModeToggle; }
    FxFilterModelMenuControl& getFilterModelMenu() noexcept { return *filterModelMenu; }
    ArtComponent& getCardBypassOverlay() noexcept { return cardBypassOverlay; }
    ArtComponent& getMicroGrainModule() noexcept { return microGrainModule; }
    ArtComponent& getMicroGrainBypassOverlay() noexcept { return microGrainBypassOverlay; }
    FxSlotDragHandle& getDragHandle() noexcept { return dragHandle; }
    IconButton& getRemoveButton() noexcept { return removeButton; }
    int getSnapshotChangeCount() const noexcept { return snapshotChanges; }

    ResponseDisplay& getFilterDisplay() noexcept { return *filterDisplay; }
    OttDynamicsPanel& getOttPanel() noexcept { return *ottPanel; }
    RotarySpeedConsole& getRotaryConsole() noexcept { return *rotaryConsole; }
    CassetteShellConsole& getCassetteConsole() noexcept { return *cassetteConsole; }
    /** 0 mode I, 1 mode II. */
    BbdModeImageButton& getChorusModeButton (int which) noexcept { return *chorusModeButtons[(size_t) juce::jlimit (0, 1, which)]; }
    /** 0 "SLOW", 1 "FAST": transparent halves of the rotary console's switch. */
    MarlumeTextButton& getRotarySpeedButton (int which) noexcept { return *rotarySpeedButtons[(size_t) juce::jlimit (0, 1, which)]; }
    MicroGrainStyleControl& getMicroGrainStyleControl() noexcept { return *microGrainStyle; }
    MicroGrainMenuControl& getMicroGrainMenu (MicroGrainMenuControl::Kind kind) noexcept { return *microGrainMenus[(size_t) kind]; }

    /** A click on "SLOW" (0) or "FAST" (1): the speed in one gesture, and the
        console and the buttons follow at once, before the parameter's answer. */
    void setRotarySpeedFromButton (int speed);

    bool isDelayLinked() const noexcept { return delayLinked.load (std::memory_order_relaxed); }
    int getDelayTimeMode() const noexcept { return delayTimeMode.load (std::memory_order_relaxed); }
    int getPingPongTimeMode() const noexcept { return pingPongTimeMode.load (std::memory_order_relaxed); }
    int getRotarySpeedState() const noexcept { return rotarySpeedState.load (std::memory_order_relaxed); }

    /** Brings every child in line with the effect type and the collapsed flag. */
    void updateCollapsedState();
    void updateFxCardBypassOverlay();
    void updateMicroGrainBypassOverlay();

    /** The user's click on an effect's switch: "Bypass effect" with the new state. */
    void toggleBypassFromClick (const juce::String& effectType);

    /** Takes what the parameter callbacks left (the card's and its controls'). */
    bool applyPendingUpdate() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;

    static bool sameSnapshot (const fx::FxSlotSnapshot& a, const fx::FxSlotSnapshot& b) noexcept;
    /** The text colour that reads on a card art pixel (linear-light luminance below 0.19: light). */
    static juce::Colour outputGainTextColourFor (juce::Colour artPixel) noexcept;

private:
    /** A hit area that fires on press (the cross drawn by the art). */
    void buildEffectControls();
    void buildBypassButtons();
    /** The displays, consoles and discrete controls of the filter, OTT, chorus, rotary, cassette and micro-grain cards. */
    void buildCardDisplays();
    KnobControl& makeKnob (const char* parameterId, const char* label);
    void styleKnob (KnobControl& knob, const fx_card_geometry::Card& card) const;
    void layoutGroup (EffectGroup& group);

    MARLUMEAudioProcessor& processor;
    ControlHost& host;
    juce::AudioProcessorValueTreeState& state;
    const int slotId;
    const bool threeKnobFilter;
    int shownOrder = -1, shownCount = -1;
    int snapshotChanges = 0;
    fx::FxSlotSnapshot snapshot;

    ArtComponent microGrainModule { "MICRO GRAIN wide module", true };
    ArtComponent microGrainBypassOverlay { "MICRO GRAIN bypass overlay", false };
    ArtComponent cardBypassOverlay { "FX card bypass overlay", false };

    std::vector<std::unique_ptr<juce::Component>> ownedControls;
    std::vector<KnobControl*> modulatableKnobs;
    std::vector<FxPolledControl*> polledControls;
    std::array<EffectGroup, fx_card_geometry::cards.size()> groups;

    KnobControl* characterKnob = nullptr;
    std::array<DelayTimeControl*, 4> delayTimes {};
    FxTextMenuControl* spaceMenu = nullptr;
    FxTextToggleControl *delayTimeModeToggle = nullptr, *delayLinkToggle = nullptr, *pingPongTimeModeToggle = nullptr;
    FxFilterModelMenuControl* filterModelMenu = nullptr;
    std::unique_ptr<FxOutputGainControl> outputGainControl;
    ResponseDisplay* filterDisplay = nullptr;
    OttDynamicsPanel* ottPanel = nullptr;
    RotarySpeedConsole* rotaryConsole = nullptr;
    CassetteShellConsole* cassetteConsole = nullptr;
    std::array<BbdModeImageButton*, 2> chorusModeButtons {};
    std::array<MarlumeTextButton*, 2> rotarySpeedButtons {};
    MicroGrainStyleControl* microGrainStyle = nullptr;
    std::array<MicroGrainMenuControl*, 4> microGrainMenus {};
    std::vector<std::unique_ptr<FrameButtonAttachment>> buttonAttachments;
    KnobControl* microGrainTimeKnob = nullptr;
    const std::atomic<float>* microGrainTimeMode = nullptr;
    int shownMicroGrainTimeMode = -1; // the time mode the Time knob's caption was last formatted with

    juce::String delayTimeModeId, delayLinkId, pingPongTimeModeId, rotarySpeedId;
    std::atomic<int> delayTimeMode { 1 }, pingPongTimeMode { 1 }, rotarySpeedState { 0 };
    std::atomic<bool> delayLinked { false };
    FxPendingUpdate pendingUpdate;

    FxSlotDragHandle dragHandle;
    IconButton removeButton { "Remove effect", IconButton::cross };
};
} // namespace marlume::ui

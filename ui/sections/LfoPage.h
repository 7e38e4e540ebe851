#pragma once

#include "ui/controls/ChoiceControl.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/FrameParameterAttachment.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ToggleControl.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/sections/LfoPanelGeometry.h"
#include "ui/sections/LfoRateControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace marlume::ui
{
/** The modulation targets of one LFO, in the order rate, depth, wave,
    phase, LR phase, fade, delay, smooth. No control of the page uses the
    wave target (the shell's wave knob takes no routes). */
struct LfoTargetSet
{
    modulation::TargetID rate, depth, wave, phase, lrPhase, fade, delay, smooth;
};

/** The parameter ids of one LFO (lfoN_...). */
struct LfoParameterIds
{
    juce::String rate, depth, waveform, sync, syncRate, mode, phase, lrPhase, fade, delay, retrigger, smooth, oneShot;

    /** The ids of LFO 1..4. */
    static LfoParameterIds forLfo (int number);
};

/**
    The switch of an LFO's playback: "Free Run", "Retrig" or "One Shot",
    read from its retrigger and one-shot parameters (one-shot wins when both
    are on). A click steps Free Run -> Retrig -> One Shot -> Free Run as one
    undo step "LFO playback mode"; a right-click opens the two parameters'
    MIDI-learn items and never steps. A change of either parameter from
    another thread shows at the editor's next frame. Message thread.
*/
class PlaybackModeButton final : public juce::Button, public UiFrameClient
{
public:
    PlaybackModeButton (juce::AudioProcessorValueTreeState& state, const juce::String& retriggerId, const juce::String& oneShotId,
                        ControlHost& host);
    ~PlaybackModeButton() override;

    enum Mode
    {
        freeRun,
        retrig,
        oneShot
    };

    /** The mode of the two parameters' values. */
    static Mode modeOf (bool retriggerOn, bool oneShotOn) noexcept { return oneShotOn ? oneShot : retriggerOn ? retrig : freeRun; }
    static juce::String labelOf (Mode mode);

    Mode getMode() const noexcept { return mode; }
    /** Steps to the next mode (the click). */
    void cycle();
    /** The right-click menu: 1 "Retrig MIDI Learn...", 2 "One Shot MIDI Learn...". */
    static juce::PopupMenu makeMenu();
    /** The menu's item 1 and 2: the MIDI-learn menus of the two parameters. */
    void handleMenuResult (int result);

    void mouseDown (const juce::MouseEvent& e) override;
    void refreshUiFrame (double dt) override;

protected:
    void clicked() override { cycle(); }
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void refresh();

    ControlHost& host;
    juce::RangedAudioParameter* retrigger = nullptr;
    juce::RangedAudioParameter* oneShotParameter = nullptr;
    std::unique_ptr<FrameParameterAttachment> retriggerAttachment, oneShotAttachment;
    Mode mode = freeRun;
};

/**
    One LFO's page of the LFO panel: its rate control, five knobs (depth,
    phase, LR phase, delay, fade in) and the smooth knob, a hidden wave knob,
    the Free/Sync toggle, the playback-mode switch and the Mono/Poly choice,
    with the captions over the knobs. The page covers the whole panel; the
    fixed positions below are in the panel's coordinates. Message thread.
*/
class LfoPage final : public juce::Component
{
public:
    /** Indices of the layout list. */
    enum Slot
    {
        rateSlot,
        depthSlot,
        waveSlot,
        phaseSlot,
        lrPhaseSlot,
        delaySlot,
        fadeSlot,
        syncSlot,
        playbackSlot,
        smoothSlot,
        modeSlot,
        slotCount
    };

    /** Without the geometry's LR phase and mode, slots 4 and 10 are empty
        spacers bound to nothing. */
    LfoPage (juce::AudioProcessorValueTreeState& state, ControlHost& host, const LfoParameterIds& ids, const LfoTargetSet& targets,
             const LfoPanelGeometry& geometry = LfoPanelGeometry::synthEdition());
    ~LfoPage() override;

    juce::Component* getSlot (Slot slot) const { return slot < (int) layout.size() ? layout[(size_t) slot] : nullptr; }
    LfoRateControl& getRateControl() noexcept { return *rateControls.front(); }
    PlaybackModeButton& getPlaybackModeButton() noexcept { return playbackMode; }
    /** The modulatable knobs, for the editor's lists (badges, live refresh). */
    std::vector<KnobControl*> getModulatableKnobs() const;
    const std::vector<std::unique_ptr<juce::Label>>& getCaptions() const noexcept { return captions; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void addRateControl (juce::AudioProcessorValueTreeState& state, const LfoParameterIds& ids, modulation::TargetID target);
    /** A knob that takes modulation routes to its target. */
    void addKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name,
                  modulation::TargetID target);
    /** A knob without routes (target 0). */
    void addPlainKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name);
    void adoptKnob (std::unique_ptr<KnobControl> knob);
    void addToggle (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name);
    void addChoice (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name,
                    const juce::StringArray& items);
    void addCaptions();
    void addSpacer();

    ControlHost& host;
    const LfoPanelGeometry& geometry;
    PlaybackModeButton playbackMode;
    std::vector<juce::Component*> layout;
    std::vector<std::unique_ptr<LfoRateControl>> rateControls;
    std::vector<std::unique_ptr<KnobControl>> knobs;
    std::vector<std::unique_ptr<ChoiceControl>> choices;
    std::vector<std::unique_ptr<ToggleControl>> toggles;
    std::vector<std::unique_ptr<juce::Label>> captions;
    std::vector<std::unique_ptr<juce::Component>> spacers;
};
} // namespace marlume::ui

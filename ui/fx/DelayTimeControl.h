#pragma once

#include "ui/controls/KnobControl.h"

#include <memory>

namespace marlume::ui
{
/**
    The delay-time knob of the delay cards: a free-time knob and a
    tempo-synced knob with one label and one modulation target (the free
    time's), of which the sync mode shows one. Both are public so that the
    card styles them and lists them with the editor's modulatable knobs.
    With the FX layout set, the shown knob takes the kept knob and label
    areas; the hidden one keeps its last layout. Message thread.
*/
class DelayTimeControl final : public juce::Component
{
public:
    DelayTimeControl (juce::AudioProcessorValueTreeState& state, const char* freeTimeId, const char* syncedId,
                      const juce::String& label, ControlHost& host, modulation::TargetID target);

    std::unique_ptr<KnobControl> freeTimeKnob, syncedKnob;

    /** Shows the synced knob (true) or the free-time knob; nothing when unchanged. */
    void setSyncMode (bool synced);
    bool isSyncMode() const noexcept { return syncMode; }
    KnobControl& getShownKnob() noexcept { return syncMode ? *syncedKnob : *freeTimeKnob; }

    /** Knob and label areas in the parent's coordinates: the control covers
        both (knob area grown by 8 px), keeps them and lays out the shown knob. */
    void setFxFilmstripLayoutBounds (juce::Rectangle<int> knobArea, juce::Rectangle<int> labelArea);
    bool hasFxLayout() const noexcept { return fxLayout; }

    void resized() override;

private:
    void layoutShownKnob();

    bool syncMode = false;
    bool fxLayout = false;
    juce::Rectangle<int> knobRect, labelRect;
};
} // namespace marlume::ui

#pragma once

#include "ui/fx/FxTextMenuControl.h"

namespace marlume::ui
{
/**
    The multimode filter card's type menu: one of eleven filter types ("LP 12"
    to "Formant"). A model value of 1 to 11 picks the type; 0 lets the type
    follow the older filter-mode parameter (nine values, mapped through
    FilterExpansionState::fxLegacyToVisible). Menu choices and steps write
    only the model parameter (type + 1), so a step always leaves the
    follow-the-mode state. A popup-menu press opens the model's MIDI-learn
    menu. Message thread, except parameterChanged (any thread).
*/
class FxFilterModelMenuControl final : public juce::Component,
                                       public juce::AudioProcessorValueTreeState::Listener,
                                       public FxPolledControl
{
public:
    static constexpr int numTypes = 11;

    FxFilterModelMenuControl (juce::AudioProcessorValueTreeState& state, const char* modeId, const char* modelId,
                              juce::Colour colour, ControlHost& host);
    ~FxFilterModelMenuControl() override;

    FxTextMenuControl::MenuButton& getButton() noexcept { return button; }
    static const juce::StringArray& typeNames();

    /** The type shown (display index 0 to 10) for a model and a mode value. */
    static int shownTypeFor (int model, int mode) noexcept;
    int getShownType() const noexcept;

    void showMenu();
    void handleMenuResult (int result);
    void step (int delta);

    bool applyPendingUpdate() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;

private:
    void updateButton();
    void writeModel (int model);

    juce::AudioProcessorValueTreeState& state;
    const juce::String modeId, modelId;
    ControlHost& host;
    FxTextMenuControl::MenuButton button;
    std::atomic<int> modeValue { 0 }, modelValue { 0 };
    FxPendingUpdate pendingUpdate;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/UiFrameClient.h"

#include <functional>

namespace marlume::ui
{
/**
    The rotary card's console: a horn and a drum rotor that spin at the
    effect's slow or fast speed, speeding up and braking with their own time
    constants, and a SLOW/FAST switch whose needle swings over in about
    0.2 s while its labels follow the choice at once. It only displays: the
    card lays two transparent buttons over the switch.

    `speedSource` answers the speed choice (1 fast, anything else slow); an
    empty one counts as slow. Message thread; advances and repaints on every
    UI frame while shown.
*/
class RotarySpeedConsole final : public juce::Component,
                                 public UiFrameClient
{
public:
    struct RotorMirror
    {
        float slowHz, fastHz, accelerationSeconds, decelerationSeconds, direction, currentHz, phase;
    };

    explicit RotarySpeedConsole (std::function<int()> speedSource);

    const juce::Colour inkColour { 0xfff5f2b6 };
    const juce::Colour accentColour { 0xffaf6f00 };

    const RotorMirror& getHorn() const noexcept { return horn; }
    const RotorMirror& getDrum() const noexcept { return drum; }
    float getSwitchPosition() const noexcept { return switchPosition; }
    /** Whether the switch's labels show fast now. */
    bool showsFast() const;

    void refreshUiFrame (double dt) override;
    void paint (juce::Graphics&) override;

private:
    void drawTrail (juce::Graphics&, juce::Point<float> centre, const RotorMirror&, float radius, float width) const;
    void drawHorn (juce::Graphics&, juce::Point<float> centre) const;
    void drawDrum (juce::Graphics&, juce::Point<float> centre) const;
    void drawSwitch (juce::Graphics&) const;

    std::function<int()> speedSource;
    RotorMirror horn { 0.72f, 6.8f, 0.5f, 0.9f, 1.0f, 0.72f, 0.65f };
    RotorMirror drum { 0.62f, 5.6f, 2.0f, 3.0f, -1.0f, 0.62f, 3.9f };
    float switchPosition = 0.0f;
};
} // namespace marlume::ui

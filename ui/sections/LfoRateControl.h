#pragma once

#include "ui/sections/RateControlCore.h"

namespace marlume::ui
{
/**
    The rate control of one LFO page: the free rate (lfoN_rate, Hz) or the
    note division (lfoN_sync_rate), as the page's Sync toggle selects. Its
    caption shows the rate in Hz (for example "2.50 Hz") while the knob is
    hovered or turned and "Rate" again at once when the mouse leaves; depth
    arcs show on the free-rate knob only. Message thread.
*/
class LfoRateControl final : public RateControlCore
{
public:
    LfoRateControl (juce::AudioProcessorValueTreeState& state, const char* rateId, const char* syncId, const char* syncRateId,
                    ControlHost& host, modulation::TargetID target);

    /** The LFO page's 36-pixel strip look; `caption` (owned by the page)
        then carries the control's caption. */
    void enableSynth36FilmstripStyle (juce::Label& caption);
    bool isSynth36Style() const noexcept { return synth36; }

    void setKnobSize (int size);
    int getKnobSize() const noexcept { return knobSize; }

protected:
    void layoutKnobs() override;
    KnobControl::ArcStyle arcStyle (int badgeCount) const override;

private:
    bool synth36 = false;
    int knobSize = 36;
};
} // namespace marlume::ui

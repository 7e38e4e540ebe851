#pragma once

#include "ui/controls/FrameButtonAttachment.h"
#include "ui/controls/MarlumeTextButton.h"
#include "ui/sections/RateControlCore.h"

namespace marlume::ui
{
/**
    The rate control of an arpeggiator (the generative one, or the classic
    one when `classic`): its free rate in Hz or its note division, as its
    sync parameter selects, with a Free/Sync switch of its own that the
    compact style hides (the page's word toggles switch it then). The
    caption keeps the value half a second after a release, and a new press
    within that time keeps it; depth arcs show on whichever knob is shown,
    in octaves of the free rate or steps of the division. Message thread.
*/
class NuvraArpRateControl final : public RateControlCore
{
public:
    NuvraArpRateControl (juce::AudioProcessorValueTreeState& state, ControlHost& host, bool classic);
    ~NuvraArpRateControl() override;

    bool isClassic() const noexcept { return classic; }
    bool isCompact() const noexcept { return compact; }
    MarlumeTextButton& getSyncSwitch() noexcept { return syncSwitch; }

    /** The arpeggiator page's 64-pixel well; hides the caption and switch. */
    void enableNuvraArp64FilmstripStyle();

    /** A caption owned by the shell that carries this control's caption. */
    void setExternalValueLabel (juce::Label* label, const juce::String& caption) { setExternalCaptionLabel (label, caption); }

    /** Hz with up to 2 decimals (1 from 10 Hz, as many as needed from
        100 Hz), kHz from 1000 Hz, trailing zeros dropped: "0.25 Hz",
        "12 Hz", "1.25 kHz". */
    static juce::String formatCompactFrequency (double hz);

    static constexpr int captionHoldMs = 500;

    /** The switch follows its parameter from another thread at the frame. */
    void refreshUiFrame (double dt) override;

protected:
    void layoutKnobs() override;
    KnobControl::ArcStyle arcStyle (int badgeCount) const override;

private:
    const bool classic;
    bool compact = false;
    MarlumeTextButton syncSwitch { "Free" };
    std::unique_ptr<FrameButtonAttachment> syncAttachment;
};
} // namespace marlume::ui

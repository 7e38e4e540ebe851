#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/PopupMenuClickButton.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::ui
{
/**
    The routing of the two voice filters, "filter_routing" (0 series, 1
    parallel), drawn as its glyph and read again at every paint. A click
    flips it as one gesture; automation shows at the next frame. A right-click opens the MIDI-learn menu of
    "filter_routing" and never flips it. Without the parameter the glyph
    shows series and clicks write nothing. Message thread.
*/
class FilterRoutingButton final : public PopupMenuClickButton<juce::Button>,
                                  public UiFrameClient
{
public:
    FilterRoutingButton (juce::AudioProcessorValueTreeState& state, ControlHost& host);

    bool isSeries() const;

    /** Repaints when the routing differs from the one last painted. */
    void refreshUiFrame (double dt) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::RangedAudioParameter* parameter = nullptr;
    bool paintedSeries = true;

    void toggleRouting();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterRoutingButton)
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/PendingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The response view of the voice filters. Message thread. */
class FilterAnalyzerControl final : public PendingComponent
{
public:
    /** What the view draws: the filter parameters of the shown filter. */
    struct DisplayTarget
    {
        bool filter2 = false;
        int model = 0;
        float cutoff = 0.0f;
        float resonance = 0.0f;
        float drive = 0.0f;
    };

    FilterAnalyzerControl (MARLUMEAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);

    void refreshDisplay (double dt);

    bool showsFilter2() const noexcept { return showFilter2; }
    void setShowFilter2 (bool shouldShowFilter2);

    /** The target built from the parameters of the filter the flag selects;
        missing or non-finite values read 0. */
    DisplayTarget getTargetSnapshot() const;

    const DisplayTarget& getDisplayedState() const noexcept { return displayed; }
    void setDisplayedState (const DisplayTarget& state) { displayed = state; }

private:
    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    bool showFilter2 = false;
    DisplayTarget displayed;
};
} // namespace marlume::ui

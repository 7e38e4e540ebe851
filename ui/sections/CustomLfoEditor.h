#pragma once

#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The custom LFO shape editor, shown over the whole canvas. Message thread. */
class CustomLfoEditor final : public PendingComponent
{
public:
    CustomLfoEditor (MARLUMEAudioProcessor& owner, const juce::Font& regular, const juce::Font& semiBold)
        : PendingComponent ("CustomLfoEditor"), processor (owner), regularFont (regular), semiBoldFont (semiBold) {}

    void refreshFromState() {}

private:
    MARLUMEAudioProcessor& processor;
    juce::Font regularFont, semiBoldFont;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The classic arpeggiator's 32-step editor. Message thread. */
class ClassicArpStepEditor final : public PendingComponent
{
public:
    explicit ClassicArpStepEditor (MARLUMEAudioProcessor& owner) : PendingComponent ("ClassicArpStepEditor"), processor (owner) {}

private:
    MARLUMEAudioProcessor& processor;
};
} // namespace marlume::ui

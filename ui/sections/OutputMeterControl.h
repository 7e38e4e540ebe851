#pragma once

#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The output level meter. Message thread. */
class OutputMeterControl final : public PendingComponent
{
public:
    explicit OutputMeterControl (MARLUMEAudioProcessor& owner) : PendingComponent ("OutputMeterControl"), processor (owner) {}

    void refreshForUiFrame (double) {}

private:
    MARLUMEAudioProcessor& processor;
};
} // namespace marlume::ui

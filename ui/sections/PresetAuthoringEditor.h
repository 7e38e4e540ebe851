#pragma once

#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The preset authoring editor: macro endpoint capture (mode 0) and preset
    variations (mode 1) of one macro. Message thread. */
class PresetAuthoringEditor final : public PendingComponent
{
public:
    explicit PresetAuthoringEditor (MARLUMEAudioProcessor& owner) : PendingComponent ("PresetAuthoringEditor"), processor (owner) {}

    int mode = 0;            // 0 macro endpoints, 1 preset variation
    int macro = 1;           // 1 to 8
    bool captureView = false;

    /** Rebuilds the target rows of the shown macro. */
    void rebuildTargets (bool) { ++targetRebuilds; }
    void update() { ++updates; }

    int getTargetRebuildCount() const noexcept { return targetRebuilds; }
    int getUpdateCount() const noexcept { return updates; }

private:
    MARLUMEAudioProcessor& processor;
    int targetRebuilds = 0;
    int updates = 0;
};
} // namespace marlume::ui

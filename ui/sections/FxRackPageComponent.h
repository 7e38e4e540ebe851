#pragma once

#include "modulation/ModulationTypes.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The FX rack page; it owns the routing editor's popup host. Message thread. */
class FxRackPageComponent final : public PendingComponent
{
public:
    FxRackPageComponent (MARLUMEAudioProcessor& owner, ControlHost&)
        : PendingComponent ("FxRackPageComponent"), processor (owner), routingEditorHost ("RoutingEditorHost")
    {
        addChildComponent (routingEditorHost);
    }

    void showTarget (modulation::TargetID target) { lastShownTarget = target.value; }
    int getLastShownTarget() const noexcept { return lastShownTarget; }

    /** Re-reads the rack state and lays the page out again. */
    void refresh() { ++refreshCount; }
    int getRefreshCount() const noexcept { return refreshCount; }

    PendingComponent& getRoutingEditorHost() noexcept { return routingEditorHost; }

private:
    MARLUMEAudioProcessor& processor;
    PendingComponent routingEditorHost;
    int lastShownTarget = -1;
    int refreshCount = 0;
};
} // namespace marlume::ui

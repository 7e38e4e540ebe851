#pragma once

#include "ui/controls/PendingComponent.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/** The popup editor of the performance sources. Message thread. */
class PerformanceSourceEditor final : public PendingComponent
{
public:
    /** Which source the editor shows, with two further values (-1 when not given). */
    struct SourceContext
    {
        int source = -1;
        int first = -1;
        int second = -1;
    };

    explicit PerformanceSourceEditor (MARLUMEAudioProcessor& owner) : PendingComponent ("PerformanceSourceEditor"), processor (owner) {}

    void setSourceContext (SourceContext context) { sourceContext = context; }
    SourceContext getSourceContext() const noexcept { return sourceContext; }

    void setConnectionCount (int count) { connectionCount = count; }
    int getConnectionCount() const noexcept { return connectionCount; }

private:
    MARLUMEAudioProcessor& processor;
    SourceContext sourceContext;
    int connectionCount = -1;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/PendingComponent.h"

namespace marlume::ui
{
/** The host of the popup editors (preset authoring, performance sources,
    envelope loops, wavetable authoring, knob connections); the editor hides
    it when navigating. Message thread. */
class ExpansionEditorHost final : public PendingComponent
{
public:
    ExpansionEditorHost() : PendingComponent ("ExpansionEditorHost") {}

    /** Shows the one popup editor given, hiding the others. */
    void showEditor (juce::Component& editor)
    {
        for (auto* child : getChildren())
            child->setVisible (child == &editor);
        setVisible (true);
    }
};
} // namespace marlume::ui

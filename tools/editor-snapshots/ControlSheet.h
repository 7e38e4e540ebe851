#pragma once

#include "ui/controls/ChoiceControl.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/MacroControl.h"
#include "ui/controls/NumericParameterInput.h"
#include "ui/controls/ToggleControl.h"

#include <memory>
#include <vector>

namespace marlume::snapshots
{
/**
    The parameter controls side by side on one design-size sheet, for the
    pictures: "controls-knobs" shows each knob style with 0, 1, 4 and 5
    routes and a drop hover; "controls-other" the entry box, the choice looks,
    the toggle styles on, off and disabled and the macros lit, unlit and
    renaming. The controls are the editor's own, bound to the processor.
*/
class ControlSheet final : public juce::Component
{
public:
    ControlSheet (juce::AudioProcessorValueTreeState& state, ui::ControlHost& host, bool knobs);
    void paint (juce::Graphics& g) override;

private:
    std::vector<std::unique_ptr<juce::Component>> controls;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> labels;
};
} // namespace marlume::snapshots

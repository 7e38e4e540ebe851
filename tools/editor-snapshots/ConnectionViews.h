#pragma once

#include "plugin/ModulationRouteOperations.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/sections/MacroConnectionsEditor.h"

#include <memory>

class MARLUMEAudioProcessor;
class MARLUMEAudioProcessorEditor;

namespace marlume::snapshots
{
/**
    The connection lists in the pictures: the knob connections popup with
    0, 3 and 12 routes ("knob-connections-0", "-3", "-12") and the macro
    connections list of macro 2 ("macro-list"). The routes a view adds are
    removed again by `finish`, so the views after it show the patch as it was.
*/
class ConnectionViews
{
public:
    ConnectionViews (MARLUMEAudioProcessor&, MARLUMEAudioProcessorEditor&);
    ~ConnectionViews();

    static bool handles (const juce::String& view);
    /** Adds the view's routes and opens its list; false when it cannot. */
    bool prepare (const juce::String& view);
    /** Hides the list and removes the routes the view added. */
    void finish();

private:
    void addRoute (int source, int target, float amount, int polarity, bool enabled);

    MARLUMEAudioProcessor& processor;
    MARLUMEAudioProcessorEditor& editor;
    product::ModulationRouteOperations operations;
    ui::ExpansionLookAndFeel look;
    std::unique_ptr<ui::MacroConnectionsEditor> macroList;
    int firstAddedRow = -1;
};
} // namespace marlume::snapshots

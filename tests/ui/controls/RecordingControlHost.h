#pragma once

#include "ui/controls/ControlHost.h"

#include <array>
#include <vector>

namespace marlume::test
{
/** A control host that records what the controls ask of the editor. */
class RecordingControlHost final : public ui::ControlHost
{
public:
    struct RowCall
    {
        juce::String what;
        RowKey row;
        int value = 0;
    };

    std::vector<std::pair<int, int>> assigned; // source, target
    std::vector<RowCall> rowCalls;
    std::vector<std::pair<int, int>> clearedTargets; // target, source
    std::vector<std::vector<RowKey>> bypassed;
    std::vector<std::pair<juce::String, bool>> midiLearn; // id, learn (false: clear)
    int connectionsShown = 0;
    int midiMenusShown = 0;
    juce::StringArray midiMenuIds;
    std::vector<int> sourceMenus;
    int xyPadMenusShown = 0;
    std::array<float, 30> sourceValues {};

    void showMidiLearnMenu (const juce::String& id, juce::Component*) override
    {
        ++midiMenusShown;
        midiMenuIds.add (id);
    }
    void showSourceAssignmentsMenu (int source, juce::Component*, const juce::String&) override { sourceMenus.push_back (source); }
    void showXyPadMidiMenu (juce::Component*) override { ++xyPadMenusShown; }
    void addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String&, int learn, int clear) const override
    {
        menu.addItem (learn, "MIDI Learn");
        menu.addItem (clear, "Clear MIDI Learn", false);
    }
    bool handleMidiLearnMenuResult (int itemId, const juce::String& id, int learn, int clear) override
    {
        if (itemId != learn && itemId != clear)
            return false;
        midiLearn.emplace_back (id, itemId == learn);
        return true;
    }
    void assignModulationFromDrag (int source, modulation::TargetID target) override { assigned.emplace_back (source, target.value); }
    void showKnobConnections (modulation::TargetID, juce::Component&) override { ++connectionsShown; }
    float getModulationSourceDisplayValue (int source) const override
    {
        return source >= 0 && source < 30 ? sourceValues[(size_t) source] : 0.0f;
    }
    juce::String getModulationDepthText (int, bool, float amount) const override { return juce::String (amount, 2); }
    void setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo) override
    {
        rowCalls.push_back ({ ownUndo ? "enable" : "enable-in-step", row, enabled ? 1 : 0 });
    }
    void clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool) override
    {
        rowCalls.push_back ({ "clear", row, zeroAmount ? 1 : 0 });
    }
    void setModulationAssignmentPolarityByRow (RowKey row, int polarity) override { rowCalls.push_back ({ "polarity", row, polarity }); }
    void bypassModulationAssignments (std::vector<RowKey> rows) override { bypassed.push_back (std::move (rows)); }
    void clearModulationAssignment (modulation::TargetID target, int source) override { clearedTargets.emplace_back (target.value, source); }
    bool hasModulationDestinations (int source) const override { return source >= 0 && source < 30 && destinations[(size_t) source]; }
    juce::String getMacroName (int index) const override { return index >= 0 && index < 8 ? macroNames[(size_t) index] : juce::String(); }
    bool setMacroName (int index, const juce::String& name) override
    {
        ++renameAttempts;
        if (busy)
            return false;
        if (index >= 0 && index < 8)
            macroNames[(size_t) index] = name.trim().substring (0, 24);
        return true;
    }

    std::array<bool, 30> destinations {};
    std::array<juce::String, 8> macroNames;
    bool busy = false;
    int renameAttempts = 0;
};
} // namespace marlume::test

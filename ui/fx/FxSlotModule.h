#pragma once

#include "fx/FxSlotSnapshot.h"
#include "fx/registry/FxRegistry.h"
#include "ui/fx/FxSlotDragHandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/**
    The card of one rack slot (slot ids 1 to 16): built once by the rack
    viewport, shown while its slot holds an effect in the shown row. This is
    the card's frame: the snapshot it shows, its width by effect type, the
    grip that drags it and the cross that removes it; both are 14 x 14 hit
    areas at the top right. A hidden card keeps its last snapshot. Message
    thread.
*/
class FxSlotModule final : public juce::Component
{
public:
    FxSlotModule (const fx::FxRegistry& registry, int slotId);

    std::function<void (int)> onRemove;

    /** Takes the slot as shown (order = its place in the shown row) and the
        number of cards shown; nothing when all nine fields and the count are
        unchanged. */
    void setSnapshot (const fx::FxSlotSnapshot& snapshot, int shownCount);
    const fx::FxSlotSnapshot& getSnapshot() const noexcept { return snapshot; }
    int getShownCount() const noexcept { return shownCount; }
    int getSlotId() const noexcept { return slotId; }

    /** The card width of the effect type (409 for a type without a card). */
    int getPreferredWidth() const noexcept { return preferredWidthFor (snapshot.type); }
    static int preferredWidthFor (const juce::String& effectType) noexcept;

    /** The grip's drag text; empty unless the snapshot is a complete slot. */
    juce::String getDragDescription() const;

    FxSlotDragHandle& getDragHandle() noexcept { return dragHandle; }
    juce::Button& getRemoveButton() noexcept { return removeButton; }
    int getSnapshotChangeCount() const noexcept { return snapshotChanges; }

    void paint (juce::Graphics&) override;
    void resized() override;

    static bool sameSnapshot (const fx::FxSlotSnapshot& a, const fx::FxSlotSnapshot& b) noexcept;

private:
    /** A hit area that fires on press (the cross drawn by the card). */
    class RemoveButton final : public juce::Button
    {
    public:
        RemoveButton() : juce::Button ("Remove effect") { setTriggeredOnMouseDown (true); setTooltip ("Remove effect"); }
        void paintButton (juce::Graphics&, bool, bool) override {}
    };

    const fx::FxRegistry& registry;
    const int slotId;
    fx::FxSlotSnapshot snapshot;
    int shownCount = 0;
    int snapshotChanges = 0;
    juce::String displayName;
    FxSlotDragHandle dragHandle;
    RemoveButton removeButton;
};
} // namespace marlume::ui

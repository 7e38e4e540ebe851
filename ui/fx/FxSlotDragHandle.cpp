/*
 * Turns a press and drag on the grip into a single drag-and-drop operation of the enclosing
 * container. mouseDown clears a flag and mouseDrag sets it when a drag begins, so further moves of
 * the same press start nothing.
 */
#include "ui/fx/FxSlotDragHandle.h"

namespace marlume::ui
{
FxSlotDragHandle::FxSlotDragHandle()
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setTooltip ("Drag to reorder effect");
}

void FxSlotDragHandle::mouseDown (const juce::MouseEvent&) { dragStarted = false; }

void FxSlotDragHandle::mouseDrag (const juce::MouseEvent& event)
{
    if (dragStarted || ! event.mods.isLeftButtonDown() || event.getDistanceFromDragStart() < 4 || ! getDragDescription)
        return;

    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;

    // An empty text means there is nothing to drag; the flag stays clear, so a later move asks
    // again.
    const auto text = getDragDescription();
    if (text.isEmpty())
        return;

    dragStarted = true;
    container->startDragging (text, this, juce::ScaledImage(), false);
}

void FxSlotDragHandle::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff25282a).withAlpha (isMouseOver() ? 0.88f : 0.54f));
    const auto centre = getLocalBounds().getCentre();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            g.fillEllipse ((float) (centre.x - 5 + 4 * column), (float) (centre.y - 5 + 4 * row), 2.0f, 2.0f);
}
} // namespace marlume::ui

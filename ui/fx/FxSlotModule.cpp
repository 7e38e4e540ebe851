#include "ui/fx/FxSlotModule.h"

#include "fx/FxRackState.h"
#include "ui/fx/FxRackDragText.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
FxSlotModule::FxSlotModule (const fx::FxRegistry& effects, int slot) : registry (effects), slotId (slot)
{
    setName ("FX slot " + juce::String (slot));
    dragHandle.getDragDescription = [this] { return getDragDescription(); };
    removeButton.onClick = [this] {
        if (onRemove)
            onRemove (slotId);
    };
    for (auto* hitArea : std::initializer_list<juce::Component*> { &dragHandle, &removeButton })
    {
        hitArea->setAlpha (0.0f);
        addAndMakeVisible (*hitArea);
    }
}

bool FxSlotModule::sameSnapshot (const fx::FxSlotSnapshot& a, const fx::FxSlotSnapshot& b) noexcept
{
    return a.slotId == b.slotId && a.generation == b.generation && a.instanceUuid == b.instanceUuid && a.type == b.type
           && a.order == b.order && a.bypass == b.bypass && a.collapse == b.collapse && a.seed == b.seed && a.branch == b.branch;
}

void FxSlotModule::setSnapshot (const fx::FxSlotSnapshot& newSnapshot, int count)
{
    if (count == shownCount && sameSnapshot (newSnapshot, snapshot))
        return;

    ++snapshotChanges;
    shownCount = count;
    snapshot = newSnapshot;
    const auto* descriptor = registry.find (snapshot.type);
    displayName = descriptor != nullptr ? descriptor->name : snapshot.type;
    resized();
    repaint();
}

int FxSlotModule::preferredWidthFor (const juce::String& type) noexcept
{
    if (type == "micro_grain")
        return 488;
    if (type == "algorithmic_reverb" || type == "stereo_delay")
        return 397;
    if (type == "flexible_distortion")
        return 461;
    if (type == "bbd_chorus")
        return 202;
    if (type == "rotary")
        return 275;
    return 409;
}

juce::String FxSlotModule::getDragDescription() const
{
    if (snapshot.slotId < 1 || snapshot.slotId > fx::FxRackState::numSlots || snapshot.generation <= 0 || snapshot.instanceUuid.isEmpty())
        return {};
    return FxRackDragText::forSlot (snapshot.slotId, snapshot.generation);
}

void FxSlotModule::resized()
{
    dragHandle.setBounds (getWidth() - 40, 4, 14, 14);
    removeButton.setBounds (getWidth() - 18, 4, 14, 14);
    dragHandle.toFront (false);
    removeButton.toFront (false);
}

void FxSlotModule::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xffb9bcb8));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (juce::Colour (0xff8f9392));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);

    const auto ink = juce::Colour (0xff25282a);
    g.setColour (ink);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 13.5f));
    g.drawText (displayName.toUpperCase(), 12, 4, juce::jmax (0, getWidth() - 64), 16, juce::Justification::centredLeft, true);

    // The grip's dots and the cross under their hit areas.
    const auto grip = dragHandle.getBounds().getCentre();
    g.setColour (ink.withAlpha (0.54f));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            g.fillEllipse ((float) (grip.x - 5 + 4 * column), (float) (grip.y - 5 + 4 * row), 2.0f, 2.0f);

    const auto cross = removeButton.getBounds().toFloat().reduced (3.5f);
    g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, 1.4f);
    g.drawLine ({ cross.getTopRight(), cross.getBottomLeft() }, 1.4f);

    g.setColour (juce::Colour (0xff8f9392));
    g.fillRect (8, 23, juce::jmax (0, getWidth() - 16), 1);
}
} // namespace marlume::ui

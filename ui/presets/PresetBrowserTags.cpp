/*
 * Draws and edits the tags that will be saved with a preset: a scrolling box with one chip for
 * each tag in the model's vocabulary, and a summary of the tags picked so far. Both work on the
 * model's presetTags, not on the filter tags the rail uses, so picking here does not filter the
 * list. A click on the summary shows or hides the box, and a click on a chip toggles the tag and
 * repaints both. The box's chips follow the order of allTags, and that shared index links a
 * rectangle to its tag.
 */
#include "ui/presets/PresetBrowserPopup.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
namespace
{
juce::Font chipFont (float height = 10.0f) { return MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), height); }
} // namespace

//==============================================================================
PresetBrowserPopup::TagPicker::TagPicker (PresetBrowserPopup& owner) : popup (owner)
{
    setName ("Preset tag picker");
    scrollBar.setLookAndFeel (&scrollLook);
    scrollBar.addListener (this);
    scrollBar.setSingleStepSize (22.0);
    addAndMakeVisible (scrollBar);
}

PresetBrowserPopup::TagPicker::~TagPicker()
{
    scrollBar.removeListener (this);
    scrollBar.setLookAndFeel (nullptr);
}

// Adds one rectangle for each tag, even those scrolled out of sight, because callers use the chip
// index as an index into allTags. Widths are measured on the upper-case text in the font that
// paint uses; measuring anything else would let labels outgrow their chips.
void PresetBrowserPopup::TagPicker::layoutChips()
{
    const auto w = getWidth();
    const auto limit = w < 23 ? 1 : w - 21;
    const auto font = chipFont();
    auto x = 12, y = 12;
    chips.clear();
    for (const auto& tag : popup.model.allTags)
    {
        const auto width = juce::roundToInt (font.getStringWidthFloat (tag.toUpperCase())) + 18;
        // A chip that is first in its row stays there however wide it is, so no empty row appears
        // above it.
        if (x + width > limit && x > 12)
        {
            x = 12;
            y += 29;
        }
        chips.emplace_back (x, y - scrollOffset, width, 24);
        x += width + 5;
    }
    // y is the last row's top, so 36 adds the chip's 24 and a bottom margin of 12. An empty
    // vocabulary gets 12 + 36 = 48, as one row would.
    contentHeight = popup.model.allTags.isEmpty() ? 48 : y + 36;
}

// Needs contentHeight before it can clamp the offset and the clamped offset before it can place
// the chips, hence the two layouts. Callers may therefore leave scrollOffset out of range
// beforehand, as the wheel handler does.
void PresetBrowserPopup::TagPicker::updateScrollBar()
{
    const auto w = getWidth(), h = getHeight();
    layoutChips();
    scrollOffset = juce::jlimit (0, juce::jmax (0, contentHeight - h), scrollOffset);
    scrollBar.setBounds (w - 10, 8, 6, juce::jmax (0, h - 16));
    scrollBar.setRangeLimits (0.0, (double) juce::jmax (contentHeight, h), juce::dontSendNotification);
    // A changed range reaches scrollBarMoved later, from the message loop. That call only stores
    // the offset and lays out again without setting the bar, so the two do not call each other in
    // a circle.
    scrollBar.setCurrentRange ((double) scrollOffset, (double) h, juce::sendNotificationAsync);
    scrollBar.setVisible (contentHeight > h && h > 0);
    layoutChips();
}

void PresetBrowserPopup::TagPicker::contentChanged()
{
    updateScrollBar();
    // The vocabulary may have changed, and the old index could light up a different tag.
    hoveredChip = -1;
    repaint();
}

void PresetBrowserPopup::TagPicker::resized() { updateScrollBar(); }

void PresetBrowserPopup::TagPicker::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    scrollOffset = juce::jlimit (0, juce::jmax (0, contentHeight - getHeight()), juce::roundToInt (newRangeStart));
    layoutChips();
    repaint();
}

juce::Rectangle<int> PresetBrowserPopup::TagPicker::hitArea() const
{
    // Covers the same area as the clip in paint: that starts at 8 and is 25 narrower than the box,
    // so both end 17 before the right edge, clear of the scroll bar.
    return juce::Rectangle<int>::leftTopRightBottom (8, 8, getWidth() - 17, 8 + juce::jmax (0, getHeight() - 16));
}

int PresetBrowserPopup::TagPicker::chipAt (juce::Point<int> point) const
{
    if (! hitArea().contains (point))
        return -1;
    for (size_t i = 0; i < chips.size(); ++i)
        if (chips[i].contains (point))
            return (int) i;
    return -1;
}

void PresetBrowserPopup::TagPicker::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    // Lays out afresh so that the chip index matches allTags as it is now, even if the vocabulary
    // changed since the last layout.
    layoutChips();
    const auto chip = chipAt (event.getPosition());
    if (chip < 0 || chip >= popup.model.allTags.size())
        return;
    presets::PresetLibraryModel::toggleTag (popup.model.presetTags, popup.model.allTags[chip]);
    popup.tagSummary->repaint();
    repaint();
}

void PresetBrowserPopup::TagPicker::mouseMove (const juce::MouseEvent& event)
{
    layoutChips();
    const auto chip = chipAt (event.getPosition());
    if (chip != hoveredChip)
    {
        hoveredChip = chip;
        repaint();
    }
}

void PresetBrowserPopup::TagPicker::mouseExit (const juce::MouseEvent&)
{
    hoveredChip = -1;
    repaint();
}

void PresetBrowserPopup::TagPicker::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    // A delta of 0.5 moves the chips by 42 pixels; updateScrollBar then brings the offset back
    // into range.
    scrollOffset -= juce::roundToInt (delta * 84.0f);
    updateScrollBar();
    repaint();
}

void PresetBrowserPopup::TagPicker::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0xffd7d9d2));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (juce::Colour (0xff919b88));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);

    // Set after the background and border are drawn, which would otherwise lose their edges. Chips
    // half scrolled out are cut off 8 pixels inside the box.
    g.reduceClipRegion (8, 8, juce::jmax (0, getWidth() - 25), juce::jmax (0, getHeight() - 16));
    g.setFont (chipFont());
    const auto& tags = popup.model.allTags;
    for (size_t i = 0; i < chips.size() && (int) i < tags.size(); ++i)
    {
        const auto& tag = tags[(int) i];
        const auto picked = popup.model.presetTags.contains (tag, true);
        const auto hovered = hoveredChip == (int) i;
        g.setColour (picked ? juce::Colour (0xffe5d2bf) : hovered ? juce::Colour (0xffe0e3da) : juce::Colour (0xffd0d4c9));
        g.fillRoundedRectangle (chips[i].toFloat(), 3.0f);
        g.setColour (picked ? juce::Colour (0xffb87644) : juce::Colour (0xffa8b19f));
        g.drawRoundedRectangle (chips[i].toFloat().reduced (0.5f), 3.0f, 1.0f);
        g.setColour (picked ? juce::Colour (0xff75390f) : juce::Colour (0xff414b3c));
        g.drawText (tag.toUpperCase(), chips[i], juce::Justification::centred, false);
    }
}

//==============================================================================
PresetBrowserPopup::TagSummary::TagSummary (PresetBrowserPopup& owner) : popup (owner)
{
    setName ("Preset tags summary");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PresetBrowserPopup::TagSummary::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto font = chipFont();
    g.setFont (font);
    // Tags found in the first tag group get warmer colours, so the order of the groups matters
    // here. With no groups the pointer stays null and all chips look alike.
    const auto* soundTypes = popup.model.tagGroups.empty() ? nullptr : &popup.model.tagGroups.front().tags;

    auto x = 0, y = 0;
    auto wrapped = false;
    for (const auto& tag : popup.model.presetTags)
    {
        const auto width = juce::roundToInt (font.getStringWidthFloat (tag)) + 16;
        // Keeps 32 pixels free on the right of every row for the "+" box. Text is measured and
        // drawn as stored, not in upper case as in the picker.
        if (w - 32 < x + width)
        {
            x = 0;
            y += 27;
            wrapped = true;
        }
        // Stops at the first row that does not fit whole: a height of 51 holds two rows (27 + 24),
        // a height of 50 just one. Tags left out stay picked and are still in presetTags.
        if (y + 24 > h)
            break;
        const auto soundType = soundTypes != nullptr && soundTypes->contains (tag, true);
        const juce::Rectangle<float> body ((float) x + 0.5f, (float) y + 0.5f, (float) width - 1.0f, 23.0f);
        g.setColour (soundType ? juce::Colour (0xffd7cfbd) : juce::Colour (0xffd5d8d0));
        g.fillRoundedRectangle (body, 3.0f);
        g.setColour (soundType ? juce::Colour (0xffab987c) : juce::Colour (0xffb1b9a8));
        g.drawRoundedRectangle (body, 3.0f, 1.0f);
        g.setColour (soundType ? juce::Colour (0xff7c5326) : juce::Colour (0xff4b5343));
        g.drawText (tag, body, juce::Justification::centred, false);
        x += width + 5;
    }

    // The box stays in the top row. Without a wrap it follows the last chip, and x is then at most
    // w - 32 + 5 = w - 27; after a wrap x belongs to a lower row, so the right-hand place is used.
    const auto plusX = wrapped ? w - 27 : juce::jmin (w - 27, x);
    g.setColour (juce::Colour (0xffb1b9a8));
    g.drawRoundedRectangle ((float) plusX + 0.5f, 0.5f, 23.0f, 23.0f, 3.0f, 1.0f);
    g.setColour (juce::Colour (0xff4b5343));
    g.setFont (chipFont (16.0f));
    g.drawText ("+", plusX, 0, 24, 24, juce::Justification::centred, false);
}

void PresetBrowserPopup::TagSummary::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    // The whole summary reacts, not just the "+" box. The picker is raised above its siblings
    // without taking the keyboard focus.
    auto& picker = *popup.tagPicker;
    picker.setVisible (! picker.isVisible());
    if (picker.isVisible())
        picker.toFront (false);
}
} // namespace marlume::ui

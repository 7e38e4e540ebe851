/*
 * Writes a modulation source as drag text, reads it back, and supplies its name, colour and ghost
 * image. dragFromHandle starts a drag with text and image made from one index. parseDescription
 * pulls a bad number into range, while parseDroppedSource refuses it. The index order is four
 * envelopes, four LFOs, eight macros, then the rest; the colour table, the short names and the
 * offsets in getShortName all rely on it and must change together.
 */
#include "ui/controls/ModulationSourceDrag.h"

#include "modulation/ModulationMatrix.h"
#include "ui/look/TrackedText.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
namespace
{
const juce::String sourcePrefix ("marlume_source:");
const juce::String envelopePrefix ("marlume_env:");

constexpr juce::uint32 sourceColours[] = {
    0xFFBE7336, 0xFFBE7336, 0xFFBE7336, 0xFFBE7336, // envelopes
    0xFF48729B, 0xFF48729B, 0xFF48729B, 0xFF48729B, // LFOs
    0xFFA92F21, 0xFFA92F21, 0xFFA92F21, 0xFFA92F21, 0xFFA92F21, 0xFFA92F21, 0xFFA92F21, 0xFFA92F21, // macros
    0xFF8E8F95, 0xFF6F808B, 0xFF7B61FF, 0xFF9B67D4, 0xFF2C9CD8, 0xFF2EC5A7, 0xFFE08A3E, 0xFFD65F78,
    0xFF8E70A6, 0xFF548C78, 0xFFA08648, 0xFF448E99, 0xFF677D9C, 0xFFA56E84,
};

// Begins at source 16, so source 16 reads "VEL" and source 29 "VMP".
const char* const shortNames[] = { "VEL", "KEY", "MW", "AT", "MY", "MZ", "X", "Y", "RND", "ALT", "CNT", "FOL", "KMP", "VMP" };

int clampSource (int source)
{
    return juce::jlimit (0, modulation::numSources - 1, source);
}
} // namespace

juce::String ModulationSourceDrag::makeDescription (int source)
{
    return sourcePrefix + juce::String (source);
}

// Only an unknown prefix gives -1. After a known one the number is clamped, so
// "marlume_source:999" reads as 29, and text without digits as 0.
int ModulationSourceDrag::parseDescription (const juce::var& description)
{
    const auto text = description.toString();
    if (text.startsWith (sourcePrefix))
        return clampSource (text.fromFirstOccurrenceOf (sourcePrefix, false, false).getIntValue());
    // An envelope number needs no conversion, because envelopes are the first four sources.
    if (text.startsWith (envelopePrefix))
        return juce::jlimit (0, 3, text.fromFirstOccurrenceOf (envelopePrefix, false, false).getIntValue());
    return -1;
}

int ModulationSourceDrag::parseDroppedSource (const juce::var& description)
{
    const auto text = description.toString();
    const auto exactIndex = [&text] (const juce::String& prefix, int count) {
        const auto digits = text.fromFirstOccurrenceOf (prefix, false, false);
        // The limit of three digits keeps the conversion from overflowing. Leading zeros pass, so
        // "007" names source 7.
        if (digits.isEmpty() || digits.length() > 3 || ! digits.containsOnly ("0123456789"))
            return -1;
        const auto index = digits.getIntValue();
        return index < count ? index : -1;
    };
    // toString also turns numbers and other types into text, so the type itself is checked here.
    if (! description.isString())
        return -1;
    if (text.startsWith (sourcePrefix))
        return exactIndex (sourcePrefix, modulation::numSources);
    if (text.startsWith (envelopePrefix))
        return exactIndex (envelopePrefix, 4);
    return -1;
}

// Each group counts from 1: source 5 is "L2" and source 12 is "M5".
juce::String ModulationSourceDrag::getShortName (int source)
{
    if (source < 0 || source >= modulation::numSources)
        return "?";
    if (source < 4)
        return "E" + juce::String (source + 1);
    if (source < 8)
        return "L" + juce::String (source - 3);
    if (source < 16)
        return "M" + juce::String (source - 7);
    return shortNames[source - 16];
}

juce::Colour ModulationSourceDrag::getSourceColour (int source)
{
    if (source < 0 || source >= modulation::numSources)
        return juce::Colour (0xFF8E8F95);
    return juce::Colour (sourceColours[source]);
}

juce::ScaledImage ModulationSourceDrag::makeDragImage (int source)
{
    source = clampSource (source);
    const auto* descriptor = modulation::ModulationMatrix::findSource (modulation::SourceID (source));
    const auto text = juce::String (descriptor != nullptr ? descriptor->label : "").toUpperCase();
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 26.0f);
    const auto w = measureTextWidth (font, text);

    // The pill has 14 clear pixels on every side for its shadow: 14 + 42 + 14 = 70 high, and the
    // text width + 44 + 28 wide.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (w) + 72, 70, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> pill (14.0f, 14.0f, w + 44.0f, 42.0f);
    juce::Path shape;
    shape.addRoundedRectangle (pill, 21.0f);
    juce::DropShadow (juce::Colour (0xFF151517).withAlpha (0.38f), 8, { 0, 2 }).drawForPath (g, shape);
    g.setColour (getSourceColour (source));
    g.fillPath (shape);
    g.setColour (juce::Colour (0xFF151517).withAlpha (0.3f));
    g.strokePath (shape, juce::PathStrokeType (2.0f));
    g.setColour (juce::Colour (0xFF151517).withAlpha (0.92f));
    g.setFont (font);
    g.drawText (text, juce::Rectangle<int> (14, 14, juce::roundToInt (w + 44.0f), 42), juce::Justification::centred, true);
    // The scale of 2 shows the image at half its pixel size, so the 42 pixel pill appears 21 high.
    return juce::ScaledImage (image, 2.0);
}
void ModulationSourceDrag::dragFromHandle (juce::Component& handle, int source, const juce::MouseEvent& event, int threshold,
                                           bool& started)
{
    if (started || event.mods.isPopupMenu() || event.getDistanceFromDragStart() < threshold)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&handle);
    if (container == nullptr)
        return;
    // Set only once a container is found, so a press without one tries again on its next drag
    // event. Later events of a press that has started a drag return at the top.
    started = true;
    container->startDragging (makeDescription (source), &handle, makeDragImage (source), false, &ghostOffset);
}

void ModulationSourceDrag::paintSourceTab (juce::Graphics& g, const juce::Button& tab, int source, bool highlighted, bool down)
{
    // A pressed tab is drawn as selected at once, before its toggle state changes.
    const auto selected = down || tab.getToggleState();
    if (selected || highlighted)
    {
        g.setColour (juce::Colour (selected ? 0xffbfc1bf : 0xff454748));
        g.fillRoundedRectangle (tab.getLocalBounds().toFloat().reduced (1.0f), 2.5f);
    }
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.5f));
    g.setColour (selected ? getSourceColour (source) : juce::Colour (highlighted ? 0xffcacaca : 0xff929596));
    g.drawText (tab.getButtonText(), tab.getLocalBounds(), juce::Justification::centred, true);
}
} // namespace marlume::ui

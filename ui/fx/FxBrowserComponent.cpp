/*
 * Builds a scrollable list of buttons from the registry's offered effects and reports either a
 * click, through onEffectChosen, or a drag, through the enclosing drag container. The rows sit in
 * a content component inside a viewport whose own scroll bars are off; the wheel and a separate
 * bar both move the view position, and syncScrollBar copies that position back to the bar. A row's
 * dragStarted flag links its mouse handlers with its click callback, so that one gesture does not
 * both drag and add.
 */
#include "ui/fx/FxBrowserComponent.h"

#include "ui/fx/FxRackDragText.h"
#include "ui/look/MarlumeFonts.h"

#include <BinaryData.h>

#include <cmath>

namespace marlume::ui
{
FxBrowserComponent::FxBrowserComponent (const fx::FxRegistry& effects, int columnCount)
    : registry (effects), columns (juce::jlimit (1, 2, columnCount))
{
    setComponentID ("fx_browser");
    // Also hears events of nested children, so a wheel turn over a row arrives at mouseWheelMove.
    addMouseListener (this, true);

    viewport.setViewedComponent (&content, false);
    // The last two flags stop the viewport from scrolling by wheel without its bars, which leaves
    // the wheel to mouseWheelMove here.
    viewport.setScrollBarsShown (false, false, false, false);
    viewport.onVisibleAreaChanged = [this] (const juce::Rectangle<int>&) { syncScrollBar(); };
    addAndMakeVisible (viewport);

    scrollBar.setLookAndFeel (&scrollBarLookAndFeel);
    scrollBar.addListener (this);
    scrollBar.setAutoHide (false);
    addAndMakeVisible (scrollBar);

    for (const auto& descriptor : registry.getDescriptors())
    {
        if (! descriptor.isOffered())
            continue;
        // The row keeps a reference to the descriptor, so the registry's entries must stay in
        // place as long as this browser lives.
        auto row = std::make_unique<EffectRowButton> (descriptor);
        row->onClick = [this, button = row.get()] {
            // A release over the row after a drag still counts as a click for juce::Button. The
            // flag swallows that click and is cleared for the next one.
            if (button->dragStarted)
            {
                button->dragStarted = false;
                return;
            }
            if (onEffectChosen)
                onEffectChosen (button->descriptor.id);
        };
        content.addAndMakeVisible (*row);
        entries.push_back (std::move (row));
    }

    emptyLabel.setText ("No effects available", juce::dontSendNotification);
    emptyLabel.setJustificationType (juce::Justification::centredLeft);
    emptyLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::regularTypeface(), 12.5f));
    emptyLabel.setColour (juce::Label::textColourId, juce::Colour (0xff596064).withAlpha (0.72f));
    content.addChildComponent (emptyLabel);

    layoutRows();
}

FxBrowserComponent::~FxBrowserComponent()
{
    removeMouseListener (this);
    scrollBar.removeListener (this);
    // The look and feel and the content are members, not owned by the bar or the viewport, so both
    // are detached before any member is destroyed.
    scrollBar.setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

void FxBrowserComponent::resized()
{
    // Reserves 10 px at the right: a 2 px gap and the 8 px bar. Two full columns end at 2 + 164 +
    // 162 = 328 px, so they need a width of 338.
    const auto listWidth = getWidth() - 10;
    viewport.setBounds (0, 0, listWidth, getHeight());
    scrollBar.setBounds (listWidth + 2, 0, 8, getHeight());
    layoutRows();
}

void FxBrowserComponent::layoutRows()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto vw = viewport.getMaximumVisibleWidth();
    int h = 0;
    int shown = 0;
    for (auto& row : entries)
    {
        row->setVisible (true);
        // Fills left to right, then down. With two columns the fourth row (shown = 3) lands at x =
        // 2 + 164 = 166 and y = 64 + 2 = 66.
        row->setBounds (2 + (shown % columns) * 164, rowPitch * (shown / columns) + 2, 162, 62);
        ++shown;
    }

    if (shown == 0)
    {
        emptyLabel.setBounds (10, 2, juce::jmax (vw, 21) - 20, 34);
        emptyLabel.setVisible (true);
        h = 40;
    }
    else
    {
        emptyLabel.setVisible (false);
        // Rounds up so that a half-filled last line still counts: 3 rows in 2 columns make 2
        // lines, 64 * 2 + 2 = 130 px.
        h = rowPitch * ((shown + columns - 1) / columns) + 2;
    }

    // At least as tall as the view, so a short list leaves nothing to scroll.
    content.setSize (juce::jmax (vw, 1), juce::jmax (h + 2, viewport.getMaximumVisibleHeight()));
    syncScrollBar();
}

void FxBrowserComponent::syncScrollBar()
{
    const auto vh = juce::jmax (viewport.getMaximumVisibleHeight(), 1);
    // The limits go first because the bar confines its current range to them. The position is then
    // set without notification, so a view change does not come back through scrollBarMoved.
    scrollBar.setRangeLimits (0.0, (double) juce::jmax (content.getHeight(), vh), juce::sendNotificationAsync);
    scrollBar.setCurrentRange ((double) viewport.getViewPositionY(), (double) vh, juce::dontSendNotification);
}

void FxBrowserComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The stronger axis wins, so a sideways wheel also scrolls the list vertically.
    const auto d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    // NaN passes the zero test, so the finite check must reject it before rounding to an integer.
    if (d == 0.0f || ! std::isfinite (d))
        return;

    const auto vh = juce::jmax (viewport.getMaximumVisibleHeight(), 1);
    // A positive delta moves towards the top. A delta of 0.25 gives 16 px on a stepped wheel and
    // 23 px on a smooth one.
    const auto y = viewport.getViewPositionY() - juce::roundToInt (d * (wheel.isSmooth ? 92.0f : 64.0f));
    viewport.setViewPosition (0, juce::jlimit (0, juce::jmax (content.getHeight() - vh, 0), y));
    syncScrollBar();
}

void FxBrowserComponent::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &scrollBar)
        viewport.setViewPosition (0, juce::roundToInt (newRangeStart));
}

//==============================================================================
FxBrowserComponent::EffectRowButton::EffectRowButton (const fx::FxDescriptor& effect)
    : juce::Button (effect.id), descriptor (effect)
{
    setTooltip ("Add " + effect.name + " to the serial rack");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

const juce::Image& FxBrowserComponent::EffectRowButton::getArtwork()
{
    // A separate flag, not the image's validity, records the lookup, so a type without artwork is
    // not searched for again on every paint.
    if (! artworkDecoded)
    {
        artwork = artworkFor (descriptor.id);
        artworkDecoded = true;
    }
    return artwork;
}

void FxBrowserComponent::EffectRowButton::mouseDown (const juce::MouseEvent& event)
{
    // Cleared on every press, since a drag released elsewhere may bring no click to clear it.
    dragStarted = false;
    // A popup-menu click adds nothing.
    if (! event.mods.isPopupMenu())
        juce::Button::mouseDown (event);
}

void FxBrowserComponent::EffectRowButton::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        juce::Button::mouseUp (event);
}

void FxBrowserComponent::EffectRowButton::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    juce::Button::mouseDrag (event);

    // Starts at most one drag per press; a movement under 6 px remains a click.
    if (dragStarted || ! event.mods.isLeftButtonDown() || event.getDistanceFromDragStart() < 6)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Without a container the flag stays false, so the release still works as a click.
    if (container == nullptr)
        return;

    dragStarted = true;
    container->startDragging (FxRackDragText::forBrowser (descriptor.id), this, juce::ScaledImage(), false);
}

void FxBrowserComponent::EffectRowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds();
    // Artwork fills the whole row and skips the hover and pressed shading below, which belongs to
    // the text fallback.
    if (const auto& tile = getArtwork(); tile.isValid())
    {
        g.drawImage (tile, bounds.toFloat(), juce::RectanglePlacement::stretchToFit);
        return;
    }

    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    if (highlighted || down)
    {
        g.setColour (juce::Colour (down ? 0xffaeb1ae : 0xffc2c4c1));
        g.fillRect (bounds);
    }
    g.setColour (juce::Colour (0xff8f9392).withAlpha (0.36f));
    g.fillRect (x, y + h - 1, w, 1);

    // Splits the padded width into text and a plus column of up to 22 px. A 162 x 62 row gives tw
    // = 146, a text width of 124, a 20 px name line and 34 px for the description; the plus is
    // centred at (143, 31).
    const auto tw = juce::jmax (w - 16, 0);
    const auto pw = juce::jmin (tw, 22);
    const auto th = juce::jmin (juce::jmax (h - 8, 0), 20);
    g.setColour (juce::Colour (0xffcacaca).withAlpha (0.96f));
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 13.5f));
    g.drawText (descriptor.name, x + 8, y + 4, tw - pw, th, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xffcacaca).withAlpha (0.64f));
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::regularTypeface(), 10.5f));
    g.drawFittedText (descriptor.description, x + 8, y + 4 + th, tw - pw, juce::jmax (h - 8, 0) - th, juce::Justification::centredLeft, 1, 0.75f);

    const auto cx = x + 8 + tw - pw + pw / 2;
    const auto cy = y + 4 + juce::jmax (h - 8, 0) / 2;
    g.setColour (juce::Colour (0xffcacaca).withAlpha (highlighted ? 0.95f : 0.64f));
    g.fillRect ((float) cx - 6.0f, (float) cy - 0.75f, 12.0f, 1.5f);
    g.fillRect ((float) cx - 0.75f, (float) cy - 6.0f, 1.5f, 12.0f);
}

juce::Image FxBrowserComponent::artworkFor (const juce::String& type)
{
    static const struct
    {
        const char* type;
        const char* data;
        int size;
    } tiles[] {
        { "micro_grain", BinaryData::fxMicroGrainItemPng, BinaryData::fxMicroGrainItemPngSize },
        { "shimmer_reverb", BinaryData::fxShimmerReverbItemPng, BinaryData::fxShimmerReverbItemPngSize },
        { "ott", BinaryData::fxOttItemPng, BinaryData::fxOttItemPngSize },
        { "bbd_chorus", BinaryData::fxBbdChorusItemPng, BinaryData::fxBbdChorusItemPngSize },
        { "multimode_filter", BinaryData::fxMultimodeFilterItemPng, BinaryData::fxMultimodeFilterItemPngSize },
        { "algorithmic_reverb", BinaryData::fxReverbItemPng, BinaryData::fxReverbItemPngSize },
        { "stereo_delay", BinaryData::fxDelayItemPng, BinaryData::fxDelayItemPngSize },
        { "ping_pong_delay", BinaryData::fxPingPongDelayItemPng, BinaryData::fxPingPongDelayItemPngSize },
        { "flexible_distortion", BinaryData::fxFlexibleDistortionItemPng, BinaryData::fxFlexibleDistortionItemPngSize },
        { "rotary", BinaryData::fxRotaryItemPng, BinaryData::fxRotaryItemPngSize },
        { "cassette", BinaryData::fxCassetteItemPng, BinaryData::fxCassetteItemPngSize },
    };
    // The effect id must match a table entry exactly, otherwise the null image returned makes the
    // row paint its text. The image cache shares one decoded copy between callers asking for the
    // same tile.
    for (const auto& tile : tiles)
        if (type == tile.type)
            return juce::ImageCache::getFromMemory (tile.data, tile.size);
    return {};
}
} // namespace marlume::ui

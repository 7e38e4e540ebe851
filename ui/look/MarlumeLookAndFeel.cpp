/*
 * Draws menus, combo boxes, horizontal sliders and call-out boxes when JUCE calls back into the
 * look. For a menu, JUCE asks for item sizes and the border before it paints the background and
 * the rows, so the constants in the measuring methods have to agree with those in the drawing
 * methods. The look keeps no state between calls beyond the colour ids set in the constructor.
 * Many colours are written straight into the drawing code, and changing an id does not reach
 * those.
 */
#include "ui/look/MarlumeLookAndFeel.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
namespace
{
const juce::PathStrokeType roundedStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}
} // namespace

MarlumeLookAndFeel::MarlumeLookAndFeel()
{
    // JUCE makes a menu window opaque when this colour is opaque, which would fill in the rounded
    // corners and the shadow's margin. The visible panel colour is set in drawPopupMenuBackground.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffe3e5e4));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff3a3e42));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xfff2f3f2));
    setColour (juce::ComboBox::textColourId, textColour);
    setColour (juce::ComboBox::arrowColourId, mutedTextColour);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, mutedTextColour.withAlpha (0.45f));
}

MarlumeLookAndFeel::~MarlumeLookAndFeel() = default;

juce::Typeface::Ptr MarlumeLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Compares the typeface name only, so a default font gets the Regular face whatever its style.
    // Fonts that name another face go on to the base class.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return MarlumeFonts::regularTypeface();
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void MarlumeLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The panel is inset by 3 px on each side to leave room for the shadow: a 200 by 100 menu gets
    // a 194 by 94 panel. The clamp keeps a tiny menu from giving negative sizes.
    const auto sw = (float) juce::jmax (width - 6, 0);
    const auto sh = (float) juce::jmax (height - 6, 0);

    // Three overlapping rectangles imitate a blur, reaching 1, 2 and 3 px beyond the panel, the
    // last exactly to the window's edge. Their alphas build up inwards: about 0.07 in the outer
    // ring, 0.20 in the middle one and 0.37 next to the panel.
    g.setColour (juce::Colours::black.withAlpha (0.21f));
    g.fillRoundedRectangle (2.0f, 2.0f, sw + 2.0f, sh + 2.0f, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.14f));
    g.fillRoundedRectangle (1.0f, 1.0f, sw + 4.0f, sh + 4.0f, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.07f));
    g.fillRoundedRectangle (0.0f, 0.0f, sw + 6.0f, sh + 6.0f, 10.0f);

    g.setColour (juce::Colour (0xff242628));
    g.fillRoundedRectangle (3.0f, 3.0f, sw, sh, 8.0f);
    g.setColour (juce::Colour (0xff17181a));
    g.drawRoundedRectangle (3.0f, 3.0f, sw, sh, 8.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.045f));
    g.drawRoundedRectangle (4.0f, 4.0f, juce::jmax (sw - 2.0f, 0.0f), juce::jmax (sh - 2.0f, 0.0f), 7.0f, 1.0f);
}

void MarlumeLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    if (window.getParentComponent() != nullptr)
        window.setOpaque (false);
}

void MarlumeLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        // In a row of the ideal 9 px the rule lands at y + 4, with 4 px free above and below.
        g.setColour (juce::Colour (0xff3d4144));
        g.fillRect (x + 10, y + h / 2, juce::jmax (w - 20, 0), 1);
        return;
    }

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle ((float) (x + 5), (float) (y + 1), (float) juce::jmax (w - 10, 0),
                                (float) juce::jmax (h - 2, 0), 5.0f);
    }

    // Content is inset by 12 px at both ends, and the first 18 px are kept for a tick or icon even
    // when there is neither, so that all item texts line up. A 200 px row gives inner 176 and a
    // text start of x + 30, with 158 px left for text, shortcut and arrow.
    const auto inner = juce::jmax (w - 24, 0);
    const auto iconColumn = juce::jmin (inner, 18);

    // The tick is drawn in the same column, so a ticked item does not show its icon.
    if (icon != nullptr && ! isTicked)
        icon->drawWithin (g, juce::Rectangle<float> ((float) (x + 14), (float) (y + 2), (float) juce::jmax (iconColumn - 4, 0),
                                                     (float) juce::jmax (h - 4, 0)),
                          juce::RectanglePlacement::centred, isActive ? 0.9f : 0.35f);

    if (isTicked)
    {
        const auto cx = (float) (x + 12 + iconColumn / 2);
        const auto cy = (float) (y + juce::jmax (h, 0) / 2);
        juce::Path tick;
        tick.startNewSubPath (cx - 4.0f, cy + 0.2f);
        tick.lineTo (cx - 1.2f, cy + 3.0f);
        tick.lineTo (cx + 4.2f, cy - 3.2f);
        g.setColour (juce::Colour (0xffc16f35));
        g.strokePath (tick, roundedStroke (1.7f));
    }

    // A colour given by the caller wins over both menu colours, so such an item keeps it while
    // highlighted.
    auto colour = textColourToUse != nullptr ? *textColourToUse
                : findColour (isHighlighted && isActive ? juce::PopupMenu::highlightedTextColourId
                                                        : juce::PopupMenu::textColourId);
    if (! isActive)
        colour = colour.withAlpha (0.35f);

    // Space is taken from the right end: first the arrow, then the shortcut, and the text gets the
    // rest. Of 158 px, an arrow takes 16 and a 40 px shortcut leaves 102. Changing the order of
    // these steps would change what sits at the edge.
    auto available = inner - iconColumn;
    const auto textX = x + 12 + iconColumn;

    if (hasSubMenu)
    {
        const auto arrowWidth = juce::jmin (available, 16);
        const auto ax = (float) (x + 12 + inner) - (float) arrowWidth / 2.0f;
        const auto ay = (float) y + (float) juce::jmax (h, 0) / 2.0f;
        juce::Path chevron;
        chevron.startNewSubPath (ax - 1.8f, ay - 3.4f);
        chevron.lineTo (ax + 1.8f, ay);
        chevron.lineTo (ax - 1.8f, ay + 3.4f);
        // withAlpha replaces the alpha instead of scaling it, so the disabled case is chosen again
        // here.
        g.setColour (colour.withAlpha (isActive ? 0.75f : 0.35f));
        g.strokePath (chevron, roundedStroke (1.3f));
        available -= arrowWidth;
    }

    if (shortcutKeyText.isNotEmpty())
    {
        const auto font = MarlumeFonts::interRegular (11.0f);
        // The 4 spare px fall to the left of the right-aligned shortcut, as a gap after the text.
        // The limit keeps the remaining width from going below zero.
        const auto shortcutWidth = juce::jmin (available, measureTextWidth (font, shortcutKeyText) + 4);
        g.setColour (colour.withAlpha (0.55f));
        g.setFont (font);
        g.drawText (shortcutKeyText, textX + available - shortcutWidth, y, shortcutWidth, juce::jmax (h, 0),
                    juce::Justification::centredRight, false);
        available -= shortcutWidth;
    }

    g.setColour (colour);
    g.setFont (getPopupMenuFont());
    g.drawText (text, textX, y, available, juce::jmax (h, 0), juce::Justification::centredLeft, false);
}

void MarlumeLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     const juce::String& name)
{
    g.setColour (juce::Colour (0xff9a9e9c));
    g.setFont (MarlumeFonts::interSemiBold (10.5f));
    g.drawText (name.toUpperCase(), area.getX() + 14, area.getY(), juce::jmax (area.getWidth() - 28, 0),
                juce::jmax (area.getHeight(), 0), juce::Justification::centredLeft, false);
}

juce::Font MarlumeLookAndFeel::getPopupMenuFont()
{
    // Rows are measured and drawn with this same font, so a change here keeps widths and text in
    // step.
    return MarlumeFonts::interRegular (13.0f);
}

void MarlumeLookAndFeel::drawPopupMenuUpDownArrow (juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    const auto cx = (float) width * 0.5f, cy = (float) height * 0.5f;
    // The sign mirrors the arrow: scrolling up puts the tip at cy - 2 and the ends at cy + 2,
    // scrolling down the reverse.
    const auto d = isScrollUpArrow ? 1.0f : -1.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 4.0f, cy + 2.0f * d);
    arrow.lineTo (cx, cy - 2.0f * d);
    arrow.lineTo (cx + 4.0f, cy + 2.0f * d);
    g.setColour (juce::Colour (0xffd9dcdb));
    g.strokePath (arrow, juce::PathStrokeType (1.2f));
}

void MarlumeLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                    int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 60;
        idealHeight = 9;
        return;
    }

    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : 26;
    // A 100 px text asks for 176 px. drawPopupMenuItem spends 42 of the extra 76 on its insets and
    // icon column, which leaves 34 for the arrow's 16 and some air. Texts under 52 px all give
    // 128.
    idealWidth = juce::jmax (measureTextWidth (getPopupMenuFont(), text), 52) + 76;
}

int MarlumeLookAndFeel::getPopupMenuBorderSize()
{
    // The outer 3 px hold the shadow and the other 6 are padding inside the panel, so this must
    // grow along with the inset in drawPopupMenuBackground.
    return 9;
}

void MarlumeLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                       juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;
    const auto active = isButtonDown || box.isPopupActive();

    juce::Colour line;
    float thickness;

    if (active)
    {
        g.setColour (juce::Colour (0xffb5b8b6).withAlpha (0.38f));
        g.fillRect (0.0f, 0.0f, w, h);
        line = textColour;
        thickness = 2.0f;
    }
    else
    {
        line = mutedTextColour.withAlpha (box.isMouseOver (true) ? 0.92f : 0.62f);
        thickness = 1.0f;
    }

    g.setColour (line);
    // The line grows upwards from the bottom edge: in a 24 px box it starts at 23, or at 22 when
    // active.
    g.fillRect (0.0f, h - thickness, w, thickness);

    // The chevron is placed from the right edge, not from the button rectangle JUCE passes, and
    // takes the underline's colour, which is still set.
    const auto ax = w - 10.0f, ay = h * 0.5f + 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (ax - 3.5f, ay - 1.8f);
    chevron.lineTo (ax, ay + 1.8f);
    chevron.lineTo (ax + 3.5f, ay - 1.8f);
    g.strokePath (chevron, roundedStroke (1.15f));
}

juce::Font MarlumeLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return MarlumeFonts::makeFont (MarlumeFonts::mediumTypeface(), 14.0f);
}

void MarlumeLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 18 px before the right edge, clear of the chevron: in a 120 px box it spans 6
    // to 102 and the chevron 106.5 to 113.5. The minimum of 25 keeps the label at least 1 px wide,
    // and the height leaves the bottom pixel to the underline.
    label.setBounds (6, 0, juce::jmax (box.getWidth(), 25) - 24, box.getHeight() - 1);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, textColour);
    // The label covers most of the box, so it lets clicks through to the combo box beneath.
    label.setInterceptsMouseClicks (false, false);
}

void MarlumeLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                           juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto left = (float) x + 4.0f;
    const auto right = (float) (x + width) - 4.0f;
    const auto cy = (float) y + (float) height * 0.5f;
    // jlimit needs its lower bound not to exceed the upper one, which a slider narrower than 8 px
    // would break without the jmax. At x 0 and width 100 the thumb stays within 4 to 96.
    const auto p = juce::jlimit (left, juce::jmax (left, right), sliderPos);

    g.setColour (juce::Colour (0xff747a7b).withAlpha (0.48f));
    g.drawLine (left, cy, right, cy, 1.0f);
    g.setColour (juce::Colour (0xff657f87).withAlpha (0.86f));
    g.drawLine (left, cy, p, cy, 2.0f);
    g.setColour (juce::Colour (0xff3d4244));
    g.fillRect (p - 1.0f, cy - 5.0f, 2.0f, 10.0f);
}

void MarlumeLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                   juce::Image& cachedImage)
{
    // Blurring the shadow is costly, so it is rendered once into the image that JUCE hands back on
    // later paints. JUCE clears that image when the box's outline changes, which brings the code
    // here again.
    if (! cachedImage.isValid())
    {
        cachedImage = juce::Image (juce::Image::ARGB, juce::jmax (1, box.getWidth()), juce::jmax (1, box.getHeight()), true);
        juce::Graphics shadowGraphics (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.42f), 14, { 0, 3 }).drawForPath (shadowGraphics, path);
    }

    // Images are drawn with the opacity of the current colour, so an opaque one is set first to
    // show the shadow at full strength.
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);
    g.setColour (juce::Colour (0xffe9e6e0));
    g.fillPath (path);
    g.setColour (juce::Colour (0xff1d1e1f));
    g.strokePath (path, juce::PathStrokeType (1.4f));
}

int MarlumeLookAndFeel::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    // The shadow image is no larger than the box, so this margin is the room the shadow has around
    // the content; a smaller value would cut more of it off.
    return 12;
}

float MarlumeLookAndFeel::getCallOutBoxCornerSize (const juce::CallOutBox&)
{
    return 10.0f;
}
} // namespace marlume::ui

/*
 * Lays out samples of the popup controls in their various states on one component, as a full sheet
 * or as a small popup, with or without a framed panel. The constructor builds everything once:
 * each add appends a control to parts and an empty rectangle to bounds, and the code after it
 * fills in that last rectangle. resized applies the two lists to each other by index, and paint
 * draws the panel, the captions and the dark strip beneath the controls. All positions are fixed
 * pixels, so the component's size does not alter the layout.
 */
#include "tools/editor-snapshots/PopupGallery.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/PopupDrawing.h"

namespace marlume::snapshots
{
namespace
{
namespace fonts = ui::MarlumeFonts;
using Look = ui::ExpansionLookAndFeel;

// Made on each call, so no typeface is touched during static initialisation.
juce::Font bodyFont() { return fonts::interRegular (12.5f); }
juce::Font strongFont() { return fonts::makeFont (fonts::interMediumTypeface(), 12.5f); }

constexpr int frameTop = 45; // below the framed panel's title strip
} // namespace

PopupGallery::PopupGallery (bool isFramed, bool isCompact) : framed (isFramed), compact (isCompact), look (bodyFont(), strongFont())
{
    // Set on the gallery alone: the controls added below find it through their parent.
    setLookAndFeel (&look);
    if (compact)
        buildCompact();
    else
        buildFull();
}

PopupGallery::~PopupGallery()
{
    // The controls go while the look they draw with is still alive. The gallery then lets go of
    // it, because look is a member and JUCE asserts when a LookAndFeel is destroyed while a
    // component still uses it.
    parts.clear();
    setLookAndFeel (nullptr);
}

// Creates a control, shows it and keeps ownership in parts. The returned reference stays valid
// when the vector grows, as only the pointers move. The empty rectangle keeps bounds as long as
// parts; a control that is never placed stays at zero size.
template <typename ComponentType, typename... Args>
ComponentType& PopupGallery::add (Args&&... args)
{
    auto part = std::make_unique<ComponentType> (std::forward<Args> (args)...);
    auto& ref = *part;
    addAndMakeVisible (ref);
    parts.push_back (std::move (part));
    bounds.emplace_back();
    return ref;
}

void PopupGallery::buildFull()
{
    // Every row is an offset from top, so the frame shifts the whole sheet: framed, top is 45 + 14
    // = 59 and the switches row starts at 129; unframed they are 18 and 88.
    const auto top = framed ? frameTop + 14 : 18;
    // Writes to the last rectangle, so it must follow the add of its control before another add.
    const auto place = [this] (juce::Rectangle<int> r) { bounds.back() = r; };
    // The width of 200 also matters to paint, which aligns captions by their width.
    const auto caption = [this] (int x, int y, const juce::String& text) { captions.push_back ({ { x, y, 200, 16 }, text }); };

    // Text buttons: plain, flat, primary, accent, tabs, node, close, disabled.
    caption (24, top, "Buttons");
    auto x = 24;
    // Adds a button at the running x and moves x past it with a gap of 8, so the order of the
    // calls is the order on the sheet: "Apply" sits at 24 and is 66 wide, which puts "Flat" at 98.
    // The flags are property names set to true on the button.
    const auto button = [&] (const juce::String& text, std::initializer_list<const juce::Identifier*> flags, bool on, bool enabled,
                             int width) {
        auto& b = add<juce::TextButton> (text);
        for (const auto* flag : flags)
            b.getProperties().set (*flag, true);
        b.setToggleState (on, juce::dontSendNotification);
        b.setEnabled (enabled);
        place ({ x, top + 20, width, 29 });
        x += width + 8;
        return &b;
    };
    button ("Apply", {}, false, true, 66);
    button ("Flat", { &Look::flatProperty }, false, true, 52);
    button ("Save", { &Look::primaryProperty }, false, true, 62);
    button ("Capture", { &Look::primaryProperty, &Look::accentProperty }, false, true, 78);
    button ("Keys", { &Look::tabProperty }, false, true, 56);
    button ("Velocity", { &Look::tabProperty }, true, true, 72);
    auto* node = button ("LFO 2", { &Look::nodeProperty }, false, true, 66);
    // A colour set on the button itself is found ahead of the one from the look.
    node->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffb9c4c9));
    button ({}, { &Look::closeProperty }, false, true, 29);
    button ("Disabled", {}, false, false, 74);
    button ("Off", { &Look::primaryProperty }, false, false, 48);

    // Switches and a combo box.
    const auto row2 = top + 70;
    caption (24, row2, "Switches");
    const std::tuple<const char*, bool, bool> toggles[] { { "Audio follower", true, true }, { "Retrigger", false, true },
                                                          { "Locked", true, false }, { "Unavailable", false, false } };
    x = 24;
    for (const auto& [text, on, enabled] : toggles)
    {
        auto& t = add<juce::ToggleButton> (text);
        t.setToggleState (on, juce::dontSendNotification);
        t.setEnabled (enabled);
        // The helper settles the toggle's final bounds, which are read back here; otherwise
        // resized would set the control to the empty rectangle from add. The last switch is given
        // x 481 to 611, clear of the combo box at 630.
        ui::controlPolish::setToggleBounds (t, { x + 7, row2 + 22, 130, 22 });
        bounds.back() = t.getBounds();
        x += 150;
    }
    auto& combo = add<juce::ComboBox>();
    // Ids count from 1, since JUCE keeps 0 for no selection; id 2 below is "Triangle".
    combo.addItemList ({ "Sine", "Triangle", "Saw" }, 1);
    combo.setSelectedId (2, juce::dontSendNotification);
    place ({ 630, row2 + 20, 110, 26 });

    // Thin sliders with their numeric boxes: unipolar, bipolar, disabled, vertical.
    const auto row3 = top + 130;
    caption (24, row3, "Sliders and fields");
    // Each entry holds the low end, the high end, the value and whether the slider is enabled.
    const std::tuple<double, double, double, bool> sliders[] { { 0.0, 1.0, 0.35, true }, { -1.0, 1.0, 0.4, true }, { -1.0, 1.0, -0.6, false } };
    auto y = row3 + 22;
    for (const auto& [low, high, value, enabled] : sliders)
    {
        auto& s = add<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        // The range comes before the value, because a Slider limits a value to its current range
        // and the default one would turn -0.6 into 0.
        s.setRange (low, high, 0.01);
        s.setValue (value, juce::dontSendNotification);
        s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 22);
        s.setEnabled (enabled);
        place ({ 24, y, 330, 26 });
        y += 34;
    }
    for (int i = 0; i < 2; ++i)
    {
        auto& s = add<juce::Slider> (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        s.setRange (i == 0 ? 0.0 : -1.0, 1.0);
        s.setValue (i == 0 ? 0.7 : -0.3, juce::dontSendNotification);
        // These end at row3 + 118, just above the next row at row3 + 120.
        place ({ 380 + i * 34, row3 + 22, 24, 96 });
    }
    auto& numeric = add<juce::TextEditor>();
    // Styled before the text goes in, as a TextEditor's font counts for text added afterwards.
    ui::controlPolish::styleNumericEditor (numeric, bodyFont());
    numeric.setText ("250 ms", false);
    numeric.setJustification (juce::Justification::centred);
    place ({ 470, row3 + 24, 86, 24 });
    auto& search = add<juce::TextEditor>();
    search.setTextToShowWhenEmpty ("Search connections", Look::muted);
    search.setFont (bodyFont());
    place ({ 470, row3 + 58, 200, 26 });

    // Tool buttons: sliders off and on, the loop off and on, the light
    // shuffle on its dark strip, close, routing with captions, the pencil.
    const auto row4 = top + 250;
    caption (24, row4, "Tool buttons");
    using Tool = ui::ExpansionToolButton;
    // Each entry holds the icon, the light variant, the toggle state and the side length in
    // pixels.
    const std::tuple<Tool::Icon, bool, bool, int> tools[] { { Tool::sliders, false, false, 24 }, { Tool::sliders, false, true, 24 },
                                                            { Tool::loop, false, false, 24 },    { Tool::loop, false, true, 24 },
                                                            { Tool::shuffle, true, false, 26 },  { Tool::close, false, false, 28 },
                                                            { Tool::pencil, false, false, 22 } };
    x = 24;
    for (const auto& [icon, light, on, size] : tools)
    {
        auto& t = add<Tool> ("tool", icon, light);
        t.setToggleState (on, juce::dontSendNotification);
        place ({ x, row4 + 24, size, size });
        // The step follows each button's size, so x ends at 308, where the first routing button
        // goes; the second is 130 further on at 438.
        x += size + 16;
    }
    for (int i = 0; i < 2; ++i)
    {
        auto& routing = add<Tool> ("Routing", Tool::routing, false);
        // The flag and the caption are set separately and have to agree.
        routing.parallel = i == 1;
        routing.caption = i == 0 ? "SERIAL" : "PARALLEL";
        routing.captionFont = fonts::interRegular (11.5f);
        routing.showsMenuArrow = true;
        place ({ x + i * 130, row4 + 22, 118, 28 });
    }

    // The thirteen icon buttons with their names.
    const auto row5 = top + 330;
    caption (24, row5, "Icon buttons");
    // Indexed by the same number that is cast to the icon type, so the names must follow that
    // type's order and there must be at least iconCount of them.
    static const char* const names[] { "close", "open", "delete", "back", "search", "sliders", "connection",
                                       "power", "undo", "redo", "add", "copy", "swap" };
    for (int i = 0; i < ui::UsabilityIconButton::iconCount; ++i)
    {
        add<ui::UsabilityIconButton> (names[i], (ui::UsabilityIcon) i);
        // The 11 centres a 28 pixel button in its 50 pixel column: for i = 1 the column spans 74
        // to 124 and the button 85 to 113.
        place ({ 24 + i * 50 + 11, row5 + 22, 28, 28 });
        captions.push_back ({ { 24 + i * 50, row5 + 52, 50, 14 }, names[i] });
    }
    auto& disabledIcon = add<ui::UsabilityIconButton> ("disabled", ui::UsabilityIcon::remove);
    disabledIcon.setEnabled (false);
    // Takes the column after the thirteen above, so the 13 has to grow with the icon count.
    place ({ 24 + 13 * 50 + 11, row5 + 22, 28, 28 });
    captions.push_back ({ { 24 + 13 * 50, row5 + 52, 50, 14 }, "disabled" });
}

// Framed, top is 45 + 12 = 57. The tabs land at x 18, 92 and 166 and end at 236, which leaves room
// for the "Loop" switch at 280.
void PopupGallery::buildCompact()
{
    // The shape of a small anchored popup: tabs, a switch, a slider, buttons.
    const auto top = framed ? frameTop + 12 : 12;
    const auto place = [this] (juce::Rectangle<int> r) { bounds.back() = r; };
    int x = 18;
    for (const auto* name : { "Attack", "Hold", "Decay" })
    {
        auto& tab = add<juce::TextButton> (name);
        tab.getProperties().set (Look::tabProperty, true);
        // The juce::String makes this compare the text; two plain char pointers would compare
        // addresses.
        tab.setToggleState (juce::String (name) == "Hold", juce::dontSendNotification);
        place ({ x, top, 70, 26 });
        x += 74;
    }
    auto& loop = add<juce::ToggleButton> ("Loop");
    loop.setToggleState (true, juce::dontSendNotification);
    ui::controlPolish::setToggleBounds (loop, { 280, top + 2, 90, 22 });
    bounds.back() = loop.getBounds();

    auto& repeats = add<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    // An interval of 1 keeps the value to whole numbers.
    repeats.setRange (0.0, 64.0, 1.0);
    repeats.setValue (8.0, juce::dontSendNotification);
    repeats.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    place ({ 18, top + 40, 380, 26 });

    add<ui::UsabilityIconButton> ("Undo", ui::UsabilityIcon::undo);
    place ({ 18, top + 84, 28, 28 });
    add<ui::UsabilityIconButton> ("Redo", ui::UsabilityIcon::redo);
    place ({ 50, top + 84, 28, 28 });
    add<juce::TextButton> ("Reset");
    place ({ 200, top + 84, 98, 29 });
    auto& apply = add<juce::TextButton> ("Apply");
    apply.getProperties().set (Look::primaryProperty, true);
    place ({ 306, top + 84, 100, 29 });
}

// Both lists have the same length because add extends them together. Nothing here gives the
// gallery a size, so the controls get their places when the owner first sizes it.
void PopupGallery::resized()
{
    for (size_t i = 0; i < parts.size(); ++i)
        parts[i]->setBounds (bounds[i]);
}

void PopupGallery::paint (juce::Graphics& g)
{
    // The panel comes first, so that the captions land on top of it.
    if (framed)
        ui::drawUsabilityPanel (g, getLocalBounds(), bodyFont(), strongFont(), compact ? "ENV 2 loop" : "Popup look and buttons",
                                compact ? "Hold to Decay" : "idle, on and disabled");
    g.setFont (bodyFont().withHeight (11.0f));
    g.setColour (Look::muted);
    // A width of 50 marks the names under the icon buttons, which are centred in their column;
    // other captions start at the left. Changing the column width in buildFull means changing this
    // test too.
    for (const auto& [area, text] : captions)
        g.drawText (text, area, area.getWidth() == 50 ? juce::Justification::centredTop : juce::Justification::centredLeft, true);

    // buildCompact adds no tool buttons, so the search is needed for the full sheet alone.
    if (! compact)
    {
        // The light shuffle button belongs on a dark strip.
        for (const auto& part : parts)
            if (auto* tool = dynamic_cast<ui::ExpansionToolButton*> (part.get()); tool != nullptr && tool->isLight())
            {
                // A parent paints before its children, so the strip ends up behind the button. Six
                // pixels on each side turn the 26 pixel button at x 184 into a strip from 178 to
                // 216, between neighbours that end at 168 and start at 226.
                g.setColour (Look::dark);
                g.fillRoundedRectangle (tool->getBounds().expanded (6).toFloat(), 4.0f);
            }
    }
}
} // namespace marlume::snapshots

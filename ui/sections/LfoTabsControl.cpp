/*
 * Runs a tab strip over four lazily built LFO pages, together with the controls for the selected
 * LFO's custom curve. Tab clicks end in selectTab, which builds the page if needed, mirrors the
 * stored curve and then lays everything out again, because a new page lands on top of the older
 * children. The custom controls hold no state of their own: clicks change the shape through the
 * host, and refreshCustomMode copies the stored result back without notifications. The preview
 * keeps its path in a unit square, so a change of size needs no new rendering.
 */
#include "ui/sections/LfoTabsControl.h"

#include "modulation/CustomLfoTable.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/modulation/PopupDrawing.h"

#include <array>

namespace marlume::ui
{
namespace
{
const juce::Colour lfoInk (0xff48729b);

juce::Font customFont() { return MarlumeFonts::interSemiBold (12.5f); }

/** The width of the glyph outline of a line of text. */
float glyphWidth (const juce::Font& font, const juce::String& text)
{
    // A glyph count of -1 takes in the whole line, so the box spans from the first glyph to the
    // last.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

//==============================================================================
LfoTabsControl::LfoTabButton::LfoTabButton (LfoTabsControl& control, int index, int sourceIndex, const juce::String& text)
    : juce::TextButton (text), owner (control), tabIndex (index), source (sourceIndex)
{
    onClick = [this] { owner.selectTab (tabIndex); };
}

void LfoTabsControl::LfoTabButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    if (e.mods.isPopupMenu())
    {
        // Returning before the base class sees the event means a right-click opens the menu
        // without pressing the button.
        owner.host.showSourceAssignmentsMenu (source, this, {});
        return;
    }
    juce::TextButton::mouseDown (e);
}

void LfoTabsControl::LfoTabButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDrag (e);
    // dragStarted is handed over so that one press starts at most one drag; mouseDown and mouseUp
    // both clear it.
    ModulationSourceDrag::dragFromHandle (*this, source, e, 5, dragStarted);
}

void LfoTabsControl::LfoTabButton::mouseUp (const juce::MouseEvent& e)
{
    // The base class goes first because it may fire onClick, and hasStartedDrag() still describes
    // this gesture while that runs.
    juce::TextButton::mouseUp (e);
    dragStarted = false;
}

void LfoTabsControl::LfoTabButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    ModulationSourceDrag::paintSourceTab (g, *this, source, highlighted, down);
}

//==============================================================================
LfoTabsControl::ModeButton::ModeButton() : juce::Button ("Toggle custom LFO")
{
    setButtonText ("Custom");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void LfoTabsControl::ModeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (customFont(), getButtonText(), 0.0f, 0.0f);
    const auto box = glyphs.getBoundingBox (0, -1, true);
    // Shifts the glyphs by their measured box, so the left edge of the text lands exactly on
    // textInset and the box is centred vertically. resized() computes textInset with the same
    // font, so the two must change together.
    glyphs.moveRangeOfGlyphs (0, -1, textInset - box.getX(), (float) getHeight() * 0.5f - box.getCentreY());
    g.setColour (customControlColour (*this, highlighted, down));
    glyphs.draw (g);
}

LfoTabsControl::EditButton::EditButton() : juce::Button ("Edit custom LFO")
{
    setTooltip ("Edit a custom LFO curve");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void LfoTabsControl::EditButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Hover and press fade the pencil step by step from full strength, and the disabled state wins
    // over both.
    const auto alpha = ! isEnabled() ? 0.34f : down ? 0.72f : highlighted ? 0.85f : 1.0f;
    drawEditPencil (g, { textInset + 0.5f, (float) getHeight() * 0.5f - 5.0f }, lfoInk.withAlpha (alpha));
}

LfoTabsControl::CustomPreview::CustomPreview() : juce::Button ("Custom LFO preview")
{
    setTooltip ("Edit this LFO curve");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool LfoTabsControl::CustomPreview::hitTest (int x, int y)
{
    // The radius comes from the width alone. On a 60 by 60 preview, (30, 0) lies 30 from the
    // centre and hits, while the corner (0, 0) lies about 42.4 away and misses.
    const auto radius = (float) getWidth() * 0.5f;
    return getLocalBounds().toFloat().getCentre().getDistanceFrom ({ (float) x, (float) y }) <= radius;
}

void LfoTabsControl::CustomPreview::setShape (const modulation::CustomLfoShape& newShape)
{
    // The pathBuilds test forces the first build: a shape equal to the default-constructed one
    // would otherwise leave the path empty.
    if (pathBuilds > 0 && newShape.hasSameShapeAs (shape))
        return;
    shape = newShape;
    path.clear();

    // The LFO's own rendering, at half its resolution: 1,025 samples -> 513 points.
    std::array<float, modulation::CustomLfoTable::numSamples> samples;
    shape.render (samples);
    static_assert ((modulation::CustomLfoTable::numSamples - 1) / 2 + 1 == pathPoints);
    for (int i = 0; i < pathPoints; ++i)
    {
        // Maps the curve into a unit square with y pointing down: a sample of 1 gives y = 0, 0
        // gives 0.5 and -1 gives 1. The last point, i = 512, reads sample 1024 and lands on x = 1.
        const juce::Point<float> point ((float) i / (float) (pathPoints - 1), (1.0f - samples[(size_t) (2 * i)]) * 0.5f);
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    ++pathBuilds;
    repaint();
}

void LfoTabsControl::CustomPreview::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Scales the unit path to 48 by 35.2 and centres it. Passing the transform to strokePath moves
    // the points before they are stroked, so the line keeps its thickness instead of being
    // stretched with the curve.
    const auto transform = juce::AffineTransform::scale (48.0f, 35.2f).translated ((w - 48.0f) * 0.5f, (h - 35.2f) * 0.5f);
    g.setColour (juce::Colour (0xffcacaca));
    g.strokePath (path, juce::PathStrokeType (highlighted ? 1.0f : 0.85f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  transform);
}

//==============================================================================
LfoTabsControl::LfoTabsControl (juce::AudioProcessorValueTreeState& parameterState, ControlHost& controlHost,
                                const LfoPanelGeometry& panelGeometry)
    : state (parameterState), host (controlHost), geometry (panelGeometry)
{
    setComponentID ("lfo_tabs");
    // The panel itself takes no clicks, only its children do, so empty areas let the mouse through
    // to what lies behind.
    setInterceptsMouseClicks (false, true);
    for (int i = 0; i < pages.size(); ++i)
    {
        // The source index is 4 + i, so "LFO 1" is source 4 and "LFO 4" is source 7.
        auto tab = std::make_unique<LfoTabButton> (*this, i, 4 + i, "LFO " + juce::String (i + 1));
        addAndMakeVisible (*tab);
        tabs.push_back (std::move (tab));
    }
    // Looks up onPageBuilt at the time of the call, so the owner may assign it after construction.
    pages.onBuilt = [this] (LfoPage& page)
    {
        if (onPageBuilt)
            onPageBuilt (page);
    };

    modeButton.onClick = [this] { toggleCustomMode(); };
    addAndMakeVisible (modeButton);
    editButton.onClick = [this] { openEditor(); };
    addAndMakeVisible (editButton);
    preview.onClick = editButton.onClick;
    addChildComponent (preview);
    // Must stay last, since it needs the tabs, the page hook and the button callbacks. The public
    // callbacks are still empty here, so this first selection reaches no listener.
    selectTab (0);
}

LfoTabsControl::~LfoTabsControl()
{
    pages.clear();
}

std::unique_ptr<LfoPage> LfoTabsControl::buildPage (int index)
{
    // Seven of the eight targets sit in a block of 7 per LFO starting at 48, while the third comes
    // from a separate run starting at 80. Index 1 gives k = 7 and so 55, 56, 81, 57, 58, 59, 60,
    // 61.
    const auto k = 7 * index;
    const LfoTargetSet targets { modulation::TargetID (48 + k), modulation::TargetID (49 + k), modulation::TargetID (80 + index),
                                 modulation::TargetID (50 + k), modulation::TargetID (51 + k), modulation::TargetID (52 + k),
                                 modulation::TargetID (53 + k), modulation::TargetID (54 + k) };
    auto page = std::make_unique<LfoPage> (state, host, LfoParameterIds::forLfo (index + 1), targets, geometry);
    // Hidden until its tab shows it; selectTab puts the panel's buttons back above it.
    addChildComponent (*page);
    page->setBounds (getLocalBounds());
    return page;
}

void LfoTabsControl::selectTab (int n)
{
    // With four pages, n = 7 selects index 3 and n = -1 selects index 0. The inner jmax keeps the
    // upper limit from falling below zero.
    currentTab = juce::jlimit (0, juce::jmax (0, pages.size() - 1), n);
    // Called for its side effect of building the page, so that the visibility loop below finds it.
    pages.get (currentTab);
    refreshCustomMode();
    for (int i = 0; i < pages.size(); ++i)
        if (auto* page = pages.findBuilt (i))
            page->setVisible (i == currentTab);
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        tabs[i]->setToggleState ((int) i == currentTab, juce::dontSendNotification);
        tabs[i]->toFront (false);
    }
    // Gives a new page its bounds and restores the stacking order that adding it disturbed.
    // onTabChanged follows, so listeners see the finished layout.
    resized();
    if (onTabChanged)
        onTabChanged();
}

void LfoTabsControl::refreshCustomMode()
{
    const auto shape = host.getCustomLfoShape (currentTab);
    const auto enabled = shape.enabled;

    // Every frame calls this: texts are rebuilt only when they change.
    if (currentTab != shownTab || enabled != shownEnabled)
    {
        shownTab = currentTab;
        shownEnabled = enabled;
        const auto number = juce::String (currentTab + 1);
        modeButton.setTooltip ("LFO " + number + (enabled ? " - Custom ON; click to switch off" : " - Custom OFF; click to switch on"));
        editButton.setTooltip ("Edit LFO " + number + " custom curve");
    }
    // No notification is sent, so mirroring the stored flag can't be mistaken for a user's edit.
    modeButton.setToggleState (enabled, juce::dontSendNotification);
    editButton.setToggleState (enabled, juce::dontSendNotification);
    editButton.setVisible (enabled);
    // Updated even while the custom mode is off, so the curve is already right when the preview
    // appears.
    preview.setShape (shape);
    preview.setVisible (enabled);
}

void LfoTabsControl::toggleCustomMode()
{
    // The lambda may run after this call returns, so it captures the LFO index by value: a tab
    // change in between doesn't redirect the toggle. The safe pointer covers the control being
    // deleted meanwhile.
    const auto lfo = currentTab;
    auto& editorHost = host;
    juce::Component::SafePointer<LfoTabsControl> safeThis (this);
    host.runOrRetry ([&editorHost, lfo, safeThis] {
        auto written = false;
        if (const auto edit = editorHost.beginCompoundEdit ("Toggle custom LFO"); edit.hasOpenedStep())
        {
            // The shape is read inside the attempt, so a retry inverts the flag as it is then, not
            // as it was at the click.
            auto shape = editorHost.getCustomLfoShape (lfo);
            shape.enabled = ! shape.enabled;
            written = editorHost.setCustomLfoShape (lfo, shape);
        }
        if (written && safeThis != nullptr)
            safeThis->refreshCustomMode();
        return written;
    });
}

void LfoTabsControl::openEditor()
{
    host.editCustomLfo (currentTab);
}

juce::Colour LfoTabsControl::customControlColour (const juce::Button& button, bool highlighted, bool down)
{
    const auto on = button.getToggleState();
    // The two states run in opposite directions: when on, hover and press dim the text (1.0, 0.85,
    // 0.72), and when off they strengthen it (0.46, 0.72, 0.85).
    float alpha;
    if (! button.isEnabled())
        alpha = on ? 0.34f : 0.25f;
    else if (on)
        alpha = down ? 0.72f : highlighted ? 0.85f : 1.0f;
    else
        alpha = down ? 0.85f : highlighted ? 0.72f : 0.46f;
    return juce::Colour (on ? 0xffc16f35 : 0xff596064).withAlpha (alpha);
}

void LfoTabsControl::resized()
{
    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setBounds (geometry.tab ((int) i));
    pages.forEachBuilt ([this] (LfoPage& page) { page.setBounds (getLocalBounds()); });

    // The custom row: "Custom" centred on the wave knob's centre, the pencil after it.
    const auto w = glyphWidth (customFont(), "Custom");
    const auto textX = geometry.customCentreX - w * 0.5f;
    const auto editX = textX + w + 3.0f;
    // Buttons need whole pixels but the text keeps its fraction through textInset. With a centre
    // of 100 and a text width of 45, textX is 77.5 and editX 125.5; the switch then spans 75 to
    // 124 with inset 2.5, and the pencil starts at 124 with inset 1.5.
    const auto modeLeft = (int) std::floor (textX - 2.0f);
    const auto editLeft = (int) std::floor (editX - 1.0f);
    modeButton.setBounds (modeLeft, geometry.customRowY, editLeft - modeLeft, 22);
    modeButton.textInset = textX - (float) modeLeft;
    editButton.setBounds (editLeft, geometry.customRowY, 15, 22);
    editButton.textInset = editX - (float) editLeft;

    preview.setBounds (geometry.preview);
    // Each toFront call goes above the one before, so the preview covers the pages, the two
    // buttons cover the preview, and the tabs end on top.
    preview.toFront (false);
    modeButton.toFront (false);
    editButton.toFront (false);
    for (auto& tab : tabs)
        tab->toFront (false);
}

void LfoTabsControl::paint (juce::Graphics& g)
{
    const auto bar = geometry.tabBar.toFloat();
    g.setColour (juce::Colour (0xff343637));
    g.fillRoundedRectangle (bar, 2.5f);
    // Separators at the quarters of the bar (117.5, 235, 352.5 on a 470 bar).
    g.setColour (juce::Colour (0xff4b4d4e));
    for (int i = 1; i < 4; ++i)
        g.fillRect (bar.getX() + bar.getWidth() * (float) i / 4.0f, bar.getY() + 5.0f, 1.0f, 13.0f);
    g.setFont (MarlumeFonts::interRegular (12.5f));
    g.setColour (juce::Colour (0xff151517));
    g.drawText ("Wave", geometry.waveCaption.x, geometry.waveCaption.y, 80, 14, juce::Justification::centred, false);
}
} // namespace marlume::ui

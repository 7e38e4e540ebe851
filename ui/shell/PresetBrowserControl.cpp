/*
 * Draws the preset bar and passes its clicks and state changes on. A click runs the button's
 * onClick, then its action, then the callback given to the constructor. A change in the state tree
 * sets `modified` at once on the message thread, or through an atomic flag that
 * applyPendingChange() collects later. Both ways end in updateLabel(), which builds the text that
 * NameButton paints. resized() stores the bar's rectangle, and paint() draws the panel and
 * dividers from it, so a layout has to come before a useful paint.
 */
#include "ui/shell/PresetBrowserControl.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
namespace
{
const juce::Colour barFill { 0xff262728 };
const juce::Colour barOutline { 0xff4a4d4f };
const juce::Colour ink { 0xffd7d9d8 };
const juce::Colour saveAccent { 0xffd99a5f };

// Shrinks by one pixel on each side. Width and height stop at zero, so a button squeezed to
// nothing by resized() never yields a negative rectangle.
juce::Rectangle<float> insetOne (juce::Rectangle<int> bounds)
{
    const auto b = bounds.toFloat();
    return { b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax (b.getWidth() - 2.0f, 0.0f), juce::jmax (b.getHeight() - 2.0f, 0.0f) };
}

void paintPanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto r = area.toFloat();
    g.setColour (barFill);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (barOutline);
    // The half-pixel inset centres the one-pixel stroke on pixel centres, so the outline stays
    // sharp and inside the area.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f),
                            juce::jmax (r.getHeight() - 1.0f, 0.0f), 4.0f, 1.0f);
}
} // namespace

void PresetBrowserControl::NameButton::setArtwork (const juce::Image& image)
{
    artwork = image;
    getProperties().set ("artistArtworkVisible", image.isValid());
    repaint();
}

void PresetBrowserControl::NameButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto x = 0, y = 0, w = getWidth(), h = getHeight();

    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.08f : 0.05f));
        g.fillRoundedRectangle (insetOne (getLocalBounds()), 3.0f);
    }

    const auto font = MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 12.5f);
    auto colour = ink.withAlpha (down ? 1.0f : highlighted ? 0.98f : 0.86f);
    juce::Rectangle<int> textArea (x + 12, y, juce::jmax (w - 24, 0), juce::jmax (h, 0));

    if (artwork.isValid())
    {
        // The artwork is drawn at 16 pixels even where less room is left; `s` is the room it takes
        // from the text. With a button 34 wide the text area is 10, so s is 10, the square starts
        // at 9 instead of 12 to stay centred on that room, and no width remains for the label.
        const auto s = juce::jmin (textArea.getWidth(), 16);
        const juce::Rectangle<int> square (textArea.getX() - (16 - s) / 2, y + (h - 16) / 2, 16, 16);
        drawPresetArtwork (g, artwork, square.toFloat());
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        g.drawRoundedRectangle ((float) square.getX() + 0.5f, (float) square.getY() + 0.5f, 15.0f, 15.0f, 1.5f, 1.0f);
        // This replaces the colour chosen from the button state, so with artwork the text keeps
        // one brightness on hover and press.
        colour = juce::Colours::white.withAlpha (0.8f);
        // Up to 7 pixels between artwork and text, less when the room runs out.
        const auto gap = juce::jmin (textArea.getWidth() - s, 7);
        textArea.removeFromLeft (s + juce::jmax (gap, 0));
    }

    g.setColour (colour);
    g.setFont (font);
    g.drawText (label, textArea, juce::Justification::centredLeft, true);
}

void PresetBrowserControl::ArrowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.08f : 0.05f));
        g.fillRect (insetOne (getLocalBounds()));
    }

    const auto cx = (float) getWidth() * 0.5f, cy = (float) getHeight() * 0.5f;
    // Mirrors the chevron: a negative direction gives d = 1, which puts the tip at cx - 3 and the
    // open ends at cx + 3, so it points left.
    const auto d = direction < 0 ? 1.0f : -1.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx + 3.0f * d, cy - 4.5f);
    chevron.lineTo (cx - 3.0f * d, cy);
    chevron.lineTo (cx + 3.0f * d, cy + 4.5f);
    g.setColour (ink.withAlpha (down ? 1.0f : highlighted ? 0.9f : 0.55f));
    g.strokePath (chevron, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PresetBrowserControl::PlusButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
    {
        g.setColour (saveAccent.withAlpha (down ? 0.2f : 0.1f));
        g.fillRoundedRectangle (insetOne (getLocalBounds()), 3.0f);
        g.setColour (saveAccent);
    }
    else
    {
        g.setColour (ink.withAlpha (0.7f));
    }

    const auto cx = (float) getWidth() * 0.5f, cy = (float) getHeight() * 0.5f;
    g.fillRect (cx - 5.0f, cy - 0.8f, 10.0f, 1.6f);
    g.fillRect (cx - 0.8f, cy - 5.0f, 1.6f, 10.0f);
}

PresetBrowserControl::PresetBrowserControl (juce::AudioProcessorValueTreeState& state, presets::PresetManager& manager,
                                            std::function<void()> browse, std::function<void()> previous,
                                            std::function<void()> next, std::function<void()> save)
    : parameterState (state), presetManager (manager), onBrowse (std::move (browse)), onPrevious (std::move (previous)),
      onNext (std::move (next)), onSave (std::move (save))
{
    // The lambdas look up the callback members at click time, so an empty callback is skipped and
    // one assigned later takes effect without rewiring the buttons.
    nameButton.action = [this] { if (onBrowse) onBrowse(); };
    previousButton.action = [this] { if (onPrevious) onPrevious(); };
    nextButton.action = [this] { if (onNext) onNext(); };
    saveButton.action = [this] { if (onSave) onSave(); };

    for (auto* button : std::initializer_list<juce::Button*> { &nameButton, &previousButton, &nextButton, &saveButton })
    {
        // Clicking the bar leaves the keyboard focus with the control that had it.
        button->setWantsKeyboardFocus (false);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
    }
    nameButton.onClick = [this] { if (nameButton.action) nameButton.action(); };
    previousButton.onClick = [this] { if (previousButton.action) previousButton.action(); };
    nextButton.onClick = [this] { if (nextButton.action) nextButton.action(); };
    saveButton.onClick = [this] { if (saveButton.action) saveButton.action(); };

    updateLabel();
    // Registered last, when the buttons and label that stateChanged() works on are set up.
    parameterState.state.addListener (this);
}

PresetBrowserControl::~PresetBrowserControl()
{
    // The tree can outlive this control and must not keep a pointer to a destroyed listener.
    parameterState.state.removeListener (this);
}

void PresetBrowserControl::setCurrentPresetName (const juce::String& name, const juce::String& id, bool isModified,
                                                 const juce::Image& artwork)
{
    presetName = name;
    presetId = id;
    modified = isModified;
    trackedState = parameterState.state;
    // Drops a change reported from another thread before this preset was shown; otherwise the next
    // applyPendingChange() would mark the new preset as modified.
    changedElsewhere.store (false);
    nameButton.setArtwork (artwork);
    updateLabel();
}

void PresetBrowserControl::updateLabel()
{
    nameButton.label = (presetName.isEmpty() ? juce::String ("Init") : presetName) + (modified ? " *" : "");
    nameButton.setTitle (nameButton.label);
    nameButton.repaint();
}

// The tree callbacks meet here on whichever thread changed the state. Off the message thread only
// the atomic flag may be touched, because `modified` and the label are plain members that painting
// and layout code use without a lock.
void PresetBrowserControl::stateChanged()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        changedElsewhere.store (true);
        return;
    }

    // The mark is already shown, so further changes need no new label or repaint.
    if (modified)
        return;
    modified = true;
    updateLabel();
}

void PresetBrowserControl::applyPendingChange()
{
    // The exchange stands first so that the flag is cleared even when the preset is already
    // marked; with the order reversed, an old change could survive.
    if (changedElsewhere.exchange (false) && ! modified)
    {
        modified = true;
        updateLabel();
    }
}

void PresetBrowserControl::paint (juce::Graphics& g)
{
    paintPanel (g, barArea);
    g.setColour (barOutline.withAlpha (0.8f));
    // Dividers at the left edge of each arrow button, kept 4 pixels clear of the bar's top and
    // bottom.
    g.fillRect ((float) previousButton.getX(), (float) barArea.getY() + 4.0f, 1.0f, (float) barArea.getHeight() - 8.0f);
    g.fillRect ((float) nextButton.getX(), (float) barArea.getY() + 4.0f, 1.0f, (float) barArea.getHeight() - 8.0f);
    paintPanel (g, saveButton.getBounds());
}

// Hands out width from the right: save square, gap, next, previous, and the name gets the rest. At
// 300 x 28 save takes 272..300, the bar is 266 wide, next starts at 236, previous at 206, and the
// name is 206 wide. Each step takes at most what is left, so at 50 x 28 next shrinks to 16 while
// previous and the name become zero wide.
void PresetBrowserControl::resized()
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    const auto s = juce::jmin (w, h);
    saveButton.setBounds (x + w - s, y, s, h);
    auto r = w - s;
    r -= juce::jmin (juce::jmax (r, 0), 6);
    r = juce::jmax (r, 0);
    barArea = { x, y, r, h };
    const auto n = juce::jmin (r, 30);
    nextButton.setBounds (x + r - n, y, n, h);
    r -= n;
    const auto p = juce::jmin (r, 30);
    previousButton.setBounds (x + r - p, y, p, h);
    r -= p;
    nameButton.setBounds (x, y, r, h);
}
} // namespace marlume::ui

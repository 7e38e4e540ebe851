/*
 * Places one borrowed editor in a panel over the host and draws the panel's shadow, frame and
 * title behind it. A call to show stores the content size, returns to the centred, dimmed state
 * and lays out; anchorTo must come after it, because show clears the anchor. Both lead to resized,
 * which computes panelBounds, and paint and mouseDown work from that rectangle. Hiding leaves the
 * editor attached as a child, so the same one can be shown again without being removed first.
 */
#include "ui/sections/ExpansionEditorHost.h"

#include "ui/modulation/ExpansionLookAndFeel.h"

namespace marlume::ui
{
namespace
{
// The editor's header (63 px) and footer (47 px) stay clear of the popups.
constexpr int topClearance = 63;
// The sum of the two, 63 + 47: a centred panel is placed within the height that remains.
constexpr int clearances = 110;
constexpr int inset = 8;
} // namespace

ExpansionEditorHost::ExpansionEditorHost (juce::Font font) : juce::Component ("Expansion editor host"), titleFont (std::move (font))
{
    setWantsKeyboardFocus (true);
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);
}

void ExpansionEditorHost::show (juce::Component& editor, const juce::String& newTitle, int width, int height, bool chromeless)
{
    anchored = false;
    dimBackground = true;
    // The pointer reads as null once the previous editor has been destroyed, so there is nothing
    // to detach then. An editor shown twice in a row keeps its place as a child.
    if (content != nullptr && content.getComponent() != &editor)
        removeChildComponent (content.getComponent());

    content = &editor;
    title = newTitle;
    contentWidth = width;
    contentHeight = height;
    header = chromeless ? 0 : headerHeight;

    addAndMakeVisible (editor);
    closeButton.setVisible (! chromeless);

    // The host's own size has not changed, so JUCE would not call this by itself and the new
    // content size would have no effect.
    resized();
    setVisible (true);
    toFront (true);
    // JUCE expects a component to be on screen before it takes the focus. The focus is what brings
    // Escape to keyPressed.
    if (isShowing())
        grabKeyboardFocus();
    repaint();
}

void ExpansionEditorHost::anchorTo (juce::Rectangle<int> area)
{
    anchored = true;
    anchoredBounds = area;
    dimBackground = false;
    resized();
    repaint();
}

void ExpansionEditorHost::resized()
{
    const auto W = getWidth(), H = getHeight();
    if (anchored)
    {
        const auto room = [] (int size) { return juce::jmax (size - 2 * inset, 0); };
        // Example: in a host 800 wide the room is 784, so a panel 300 wide asked for at x 700
        // moves to 8 + 484 = 492 and ends at 792, 8 px from the edge. A panel larger than the room
        // starts at 8 and is cut to the room below.
        const auto place = [] (int at, int size, int roomAvailable) {
            return juce::jmax (inset, juce::jmin (at, inset + juce::jmax (roomAvailable - size, 0)));
        };
        const auto w = juce::jmin (room (W), anchoredBounds.getWidth());
        const auto h = juce::jmin (room (H), anchoredBounds.getHeight());
        panelBounds = { place (anchoredBounds.getX(), anchoredBounds.getWidth(), room (W)),
                        place (anchoredBounds.getY(), anchoredBounds.getHeight(), room (H)), w, h };
    }
    else
    {
        const auto w = contentWidth, h = contentHeight + header;
        // Example: H 800 and content 560 with the 57 px header give h 617 and y = 63 + 345 - 308 =
        // 100.
        panelBounds = { W / 2 - w / 2, topClearance + juce::jmax (H - clearances, 0) / 2 - h / 2, w, h };
    }

    if (auto* shown = content.getComponent())
        shown->setBounds (panelBounds.getX(), panelBounds.getY() + header, panelBounds.getWidth(),
                          juce::jmax (panelBounds.getHeight() - header, 0));
    closeButton.setBounds (panelBounds.getRight() - 48, panelBounds.getY() + 14, 28, 28);
    // The editor was added after the button and would cover it; false leaves the keyboard focus
    // where it is.
    closeButton.toFront (false);
}

void ExpansionEditorHost::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    if (dimBackground)
    {
        g.setColour (juce::Colour (0xff1e201f).withAlpha (0.3f));
        g.fillRect (0, topClearance, W, juce::jmax (H - clearances, 0));
    }

    const auto panel = panelBounds.toFloat();
    juce::Path outline;
    outline.addRoundedRectangle (panel, 5.0f);
    juce::DropShadow (juce::Colour (0xff1d211f).withAlpha (0.18f), 16, { 0, 5 }).drawForPath (g, outline);

    g.setColour (ExpansionLookAndFeel::background);
    g.fillRoundedRectangle (panel, 5.0f);
    g.setColour (juce::Colour (0xff929793));
    g.drawRoundedRectangle (panel.reduced (0.5f), 5.0f, 1.0f);

    if (header > 0)
    {
        g.setColour (ExpansionLookAndFeel::ink);
        g.setFont (titleFont.withHeight (17.0f));
        // The 80 px are 24 on the left and 56 on the right, which ends the title 8 px before the
        // close button.
        g.drawText (title, panelBounds.getX() + 24, panelBounds.getY(), juce::jmax (panelBounds.getWidth() - 80, 0), header,
                    juce::Justification::centredLeft, true);
        g.setColour (ExpansionLookAndFeel::line);
        g.fillRect ((float) panelBounds.getX() + 1.0f, (float) (panelBounds.getY() + header - 1),
                    juce::jmax (0.0f, (float) panelBounds.getWidth() - 2.0f), 1.0f);
    }
}

void ExpansionEditorHost::mouseDown (const juce::MouseEvent& event)
{
    // Presses inside the panel reach the content (or land here between its
    // children); any other press only closes the popup.
    if (! panelBounds.contains (event.getEventRelativeTo (this).getPosition()))
        setVisible (false);
}

bool ExpansionEditorHost::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    setVisible (false);
    return true;
}
} // namespace marlume::ui

/*
 * Shows a modal-looking question or notice over its parent and reports the answer once through a
 * callback. show() stores the texts and the callback and brings the panel up; the buttons and
 * Escape all end in finish(), which hides it and posts the answer. resized() places the panel that
 * paint() then draws.
 */
#include "ui/sections/ExpansionConfirmation.h"

namespace marlume::ui
{
ExpansionConfirmation::ExpansionConfirmation (juce::Font bodyFont, juce::Font strongFont) : look (bodyFont, strongFont)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);
    confirmButton.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    cancelButton.onClick = [this] { finish (false); };
    confirmButton.onClick = [this] { finish (true); };
    closeButton.onClick = [this] { finish (false); };
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (closeButton);
}

// The base class outlives the look member, so the reference is dropped before look is destroyed.
ExpansionConfirmation::~ExpansionConfirmation()
{
    setLookAndFeel (nullptr);
}

void ExpansionConfirmation::show (juce::String newTitle, juce::String newMessage, juce::String confirmText,
                                  std::function<void (bool)> onResult)
{
    title = std::move (newTitle);
    message = std::move (newMessage);
    resultCallback = std::move (onResult); // a pending request is dropped unanswered
    setName (title);

    // An empty confirmText makes this a notice: "Done" is the one answer button and reports true,
    // while the close button and Escape still report false.
    const auto notice = confirmText.isEmpty();
    confirmButton.setButtonText (notice ? juce::String ("Done") : confirmText);
    cancelButton.setVisible (! notice);

    resized();
    setVisible (true);
    toFront (true);
    // A question starts with the focus on Cancel, so pressing Return straight away declines it. A
    // notice has no Cancel and focuses "Done".
    if (isShowing())
        (cancelButton.isVisible() ? static_cast<juce::Component&> (cancelButton) : confirmButton).grabKeyboardFocus();
    repaint();
}

// The callback is taken out first, so a second call finds none and reports nothing. It runs from
// the message queue after the button's handler has returned, and the posted lambda does not hold
// this object, so the callback may call show() again or delete the dialog.
void ExpansionConfirmation::finish (bool confirmed)
{
    setVisible (false);
    auto callback = std::move (resultCallback);
    resultCallback = nullptr;
    if (callback)
        juce::MessageManager::callAsync ([callback = std::move (callback), confirmed] { callback (confirmed); });
}

void ExpansionConfirmation::resized()
{
    const auto centre = getLocalBounds().getCentre();
    panelBounds = { centre.x - panelWidth / 2, centre.y - panelHeight / 2, panelWidth, panelHeight };
    closeButton.setBounds (centre.x + 202, centre.y - 108, 28, 28);
    // Confirm ends 24 px from the panel's right edge, and Cancel ends 12 px to the left of
    // Confirm.
    confirmButton.setBounds (panelBounds.getRight() - 124, panelBounds.getBottom() - 44, 100, 29);
    cancelButton.setBounds (panelBounds.getRight() - 234, panelBounds.getBottom() - 44, 98, 29);
}

void ExpansionConfirmation::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e201f).withAlpha (0.3f));

    const auto panel = panelBounds.toFloat();
    juce::Path outline;
    outline.addRoundedRectangle (panel, 7.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (0.17f), 16, { 0, 5 }).drawForPath (g, outline);
    g.setColour (ExpansionLookAndFeel::background);
    g.fillRoundedRectangle (panel, 7.0f);
    g.setColour (juce::Colour (0xff8b8f8c));
    // Half a pixel inwards keeps the 1 px outline inside the panel.
    g.drawRoundedRectangle (panel.reduced (0.5f), 7.0f, 1.0f);

    const auto x = panelBounds.getX(), y = panelBounds.getY(), w = panelBounds.getWidth(), h = panelBounds.getHeight();
    g.setColour (ExpansionLookAndFeel::ink);
    g.setFont (look.getStrongFont().withHeight (17.0f));
    // The title leaves 24 px on the left and 54 on the right, where the close button sits. The
    // widths are held at 0 or above.
    g.drawText (title, x + 24, y, juce::jmax (w - 78, 0), 57, juce::Justification::centredLeft, true);

    g.setColour (ExpansionLookAndFeel::line);
    g.fillRect ((float) x + 1.0f, (float) (y + 57), (float) w - 2.0f, 1.0f);
    g.fillRect ((float) x + 1.0f, (float) (y + h - 59), (float) w - 2.0f, 1.0f);

    g.setColour (ExpansionLookAndFeel::ink);
    g.setFont (look.getBodyFont());
    // The text area starts 20 px below the upper line and ends 17 px above the lower one: 77 at
    // the top and 76 at the bottom make the 153.
    g.drawFittedText (message, x + 24, y + 77, juce::jmax (w - 48, 0), juce::jmax (h - 153, 0), juce::Justification::topLeft, 4,
                      0.0f);
}

bool ExpansionConfirmation::keyPressed (const juce::KeyPress& key)
{
    // Other keys are left unhandled, so the parent can still receive them.
    if (key != juce::KeyPress::escapeKey)
        return false;
    finish (false);
    return true;
}
} // namespace marlume::ui

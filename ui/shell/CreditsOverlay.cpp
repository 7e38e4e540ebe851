/*
 * Shows a roster as a centred card over a dimmed canvas and hides itself, without being deleted,
 * on a click or Escape. resized() works out the card's rectangle, and getHeadingBox() and paint()
 * derive their positions from it, so the overlay needs a size before either is useful. The texts
 * come straight from the roster except the footer, which is copied.
 */
#include "ui/shell/CreditsOverlay.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
const CreditsOverlay::CreditsSection CreditsOverlay::sections[4] {
    { "Development", "Oriel Vantongeren\nMaelis Kortright" },
    { "Production Contributors", "Tamsin Achterberg\nIlyas Fairweather" },
    { "Preset Artists", "Rosalind Quenby (Fernlight)\nCaspian Oduya (Low Tide Atlas)\nNoor Halvorsen (Velvetgrain)\nLeontine Abara (Kitefield)" },
    { "Design", "Auberon Szeliga" },
};

const CreditsOverlay::Roster CreditsOverlay::synthRoster { "MARLUME", sections, 4, "More artists in future updates.",
                                                           "MARLUME is made by brasswillow. All rights reserved." };

CreditsOverlay::CreditsOverlay() : CreditsOverlay (synthRoster)
{
}

// The roster is kept by reference, so the object passed in, with its strings and section array,
// must outlive the overlay. A temporary would leave paint() reading a dead object.
CreditsOverlay::CreditsOverlay (const Roster& r) : roster (r), footer (r.footer)
{
    setComponentID ("credits_overlay");
    setWantsKeyboardFocus (true);

    juce::String text;
    for (int i = 0; i < roster.numSections; ++i)
        text << roster.sections[i].heading << "\n" << roster.sections[i].names << "\n";

    // Describes the card as component properties. paint() does not read them, so a changed font
    // weight there has to be changed here too.
    auto& properties = getProperties();
    properties.set ("roster", text);
    properties.set ("headingWeight", "Bold");
    properties.set ("nameWeight", "Regular");
    properties.set ("footer", footer);
    properties.set ("productTitle", roster.productTitle);
    properties.set ("artistUpdateNote", roster.artistUpdateNote);
}

juce::Rectangle<int> CreditsOverlay::getHeadingBox (int section) const noexcept
{
    // A canvas 1160 wide gives a panel of 960 at x 100: columns are (960 - 48) / 4 = 228 wide and
    // headings start at 130, 358, 586 and 814. The last ends at 1030, 30 short of the panel's
    // edge, as on the left. jmax avoids dividing by zero for an empty roster.
    const auto columnWidth = (panel.getWidth() - 48) / juce::jmax (1, roster.numSections);
    return { panel.getX() + 30 + section * columnWidth, panel.getY() + 136, columnWidth - 12, 20 };
}

void CreditsOverlay::mouseDown (const juce::MouseEvent&)
{
    setVisible (false);
}

bool CreditsOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        setVisible (false);
        return true;
    }
    return false;
}

void CreditsOverlay::resized()
{
    const auto width = juce::jmin (getWidth(), 1000) - 40;
    panel = { (getWidth() - width) / 2, (getHeight() - 350) / 2, width, 350 };
}

void CreditsOverlay::paint (juce::Graphics& g)
{
    const auto px = panel.getX(), py = panel.getY(), pw = panel.getWidth(), ph = panel.getHeight();

    g.fillAll (juce::Colours::black.withAlpha (0.58f));

    // The four layers overlap, so their alphas add up towards the card: the outermost ring gets
    // 0.05 alone, the innermost all four, about 0.42 together.
    const float shadowAlpha[] { 0.20f, 0.15f, 0.10f, 0.05f };
    for (int k = 1; k <= 4; ++k)
    {
        g.setColour (juce::Colours::black.withAlpha (shadowAlpha[k - 1]));
        g.fillRoundedRectangle ((float) (px - k), (float) (py - k), (float) juce::jmax (0, pw + 2 * k),
                                (float) juce::jmax (0, ph + 2 * k), 14.0f);
    }

    // The bands below are plain rectangles; this clip gives them the card's rounded corners and
    // holds until paint() returns.
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path card;
    card.addRoundedRectangle (panel.toFloat(), 10.0f);
    g.reduceClipRegion (card);

    g.setColour (juce::Colour (0xffe9e6e0));
    g.fillRect (panel);
    g.setColour (juce::Colour (0xff1d1e1f));
    g.fillRect (px, py, pw, 104);
    g.fillRect (px, py + ph - 40, pw, 40);
    g.setColour (juce::Colour (0xfff7f5f0));
    g.fillRect (px, py + 104, pw, 1);
    g.setColour (juce::Colour (0xffd3cec4));
    g.fillRect (px, py + ph - 41, pw, 1);

    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 30.0f));
    g.setColour (juce::Colour (0xffe4e5e2));
    drawTrackedText (g, roster.productTitle, (float) (px + 38), py + 24, 40, 13.0f);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::mediumTypeface(), 12.0f));
    g.setColour (juce::Colour (0xffaeb2b3));
    drawTrackedText (g, "brasswillow", (float) (px + 40), py + 66, 16, 7.0f);

    for (int i = 0; i < roster.numSections; ++i)
    {
        const auto heading = getHeadingBox (i);
        const auto cx = heading.getX(), boxWidth = heading.getWidth();
        g.setColour (juce::Colour (0xff2f3132));
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interBoldTypeface(), 13.5f));
        g.drawText (roster.sections[i].heading, heading, juce::Justification::centred, false);

        const auto lines = juce::StringArray::fromLines (roster.sections[i].names);
        g.setFont (MarlumeFonts::interRegular (13.5f));
        // Nothing wraps or scrolls. The body ends 309 below the card's top, so six names fit (170
        // + 23 * 5 + 20 = 305), or four with the note beneath them (287).
        for (int k = 0; k < lines.size(); ++k)
            g.drawText (lines[k], juce::Rectangle<int> (cx, py + 170 + 23 * k, boxWidth, 20), juce::Justification::centred, false);

        // The note is tied to the heading's exact text. An empty string switches it off; a null
        // pointer is not allowed, as it is dereferenced here.
        if (juce::String (roster.sections[i].heading) == "Preset Artists" && *roster.artistUpdateNote != 0)
        {
            g.setColour (juce::Colour (0xff707575));
            g.setFont (MarlumeFonts::interRegular (10.5f));
            g.drawText (roster.artistUpdateNote, juce::Rectangle<int> (cx, py + 170 + 23 * lines.size() + 5, boxWidth, 20),
                        juce::Justification::centred, false);
        }
    }

    g.setColour (juce::Colour (0xffaeb2b3));
    g.setFont (MarlumeFonts::interRegular (11.0f));
    g.drawText (footer, juce::Rectangle<int> (px, py + ph - 40, pw, 40), juce::Justification::centred, false);
    g.setColour (juce::Colour (0xff7c8081));
    g.setFont (MarlumeFonts::interRegular (10.0f));
    g.drawText ("1.0.0", juce::Rectangle<int> (px + 18, py + ph - 40, juce::jmax (0, pw - 36), 40), juce::Justification::centredRight, false);
}
} // namespace marlume::ui

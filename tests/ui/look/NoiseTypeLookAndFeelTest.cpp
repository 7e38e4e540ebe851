/*
 * Checks that a type name is shrunk until it fits a 43 px box, and that the look then takes over
 * the text of the combo box: it turns the label transparent and paints the word into the box
 * itself. A snapshot of the painted box confirms the second half.
 */
#include "ui/look/MarlumeFonts.h"
#include "ui/look/NoiseTypeLookAndFeel.h"
#include "ui/look/TrackedText.h"

#include <gtest/gtest.h>

using marlume::ui::NoiseTypeLookAndFeel;

// The synth page's type boxes are 43 x 14: every noise and filter name must
// show whole, never as an ellipsis.
TEST (NoiseTypeLook, EveryTypeNameFitsTheNarrowBox)
{
    // Declared first so that it is destroyed last: the look and the box need JUCE's GUI state for
    // their whole lives.
    juce::ScopedJuceInitialiser_GUI gui;
    NoiseTypeLookAndFeel look;
    for (const juce::String name : { "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic", "LP 12", "LP 36", "HP",
                                     "Notch", "Comb", "Formant", "OFF" })
    {
        const auto font = NoiseTypeLookAndFeel::fittedFont (name, 43);
        EXPECT_LE (marlume::ui::measureTextWidth (font, name), 41) << name;
        EXPECT_LE (font.getHeight(), 11.5f) << name;
    }
    EXPECT_FLOAT_EQ (NoiseTypeLookAndFeel::fittedFont ("HP", 43).getHeight(), 11.5f) << "short names keep their size";

    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.addItemList ({ "Metallic" }, 1);
    box.setBounds (0, 0, 43, 14);
    box.setSelectedItemIndex (0, juce::dontSendNotification);
    juce::Label label;
    look.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), box.getLocalBounds());
    EXPECT_TRUE (label.findColour (juce::Label::textColourId).isTransparent()) << "the look draws the word itself";

    // The word is drawn: dark ink in the middle of the box.
    const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 4.0f);
    int inked = 0;
    // The snapshot is scaled by 4, so the 14 px box is 56 rows high; the bottom 8 rows, 2 px of
    // the box, are left out of the count.
    for (int y = 0; y < image.getHeight() - 8; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT (inked, 100);
    box.setLookAndFeel (nullptr);
}

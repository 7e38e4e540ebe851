/*
 * Paints a combo box as a thin rule along its bottom edge and a chevron at the right, leaving the
 * text to the box's own label. positionComboBoxText keeps that label clear of both, and
 * isArpChoice tells by parameter id which boxes qualify.
 */
#include "ui/look/NuvraArpChoiceLookAndFeel.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
namespace
{
const juce::Colour textInk { 0xff292d2d };
const juce::Colour ruleInk { 0xff454a49 };
const juce::Colour activeRule { 0xffc16f35 };
} // namespace

juce::Font NuvraArpChoiceLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return MarlumeFonts::interRegular (12.0f);
}

void NuvraArpChoiceLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label runs from 4 to 22 px short of the right edge, while the chevron starts 15 px from
    // it; the bottom row is left to the rule. A box narrower than 26 px gets a label of zero
    // width.
    label.setBounds (4, 0, juce::jmax (box.getWidth() - 26, 0), box.getHeight() - 1);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, textInk);
}

void NuvraArpChoiceLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                              juce::ComboBox& box)
{
    if (isButtonDown || box.isPopupActive())
        g.setColour (activeRule.withAlpha (0.8f));
    else
        g.setColour (ruleInk.withAlpha (box.isMouseOver (true) ? 0.55f : 0.28f));
    g.fillRect (0, height - 1, width, 1);

    const auto w = (float) width, middle = (float) height / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (w - 15.0f, middle - 1.5f);
    chevron.lineTo (w - 12.0f, middle + 1.5f);
    chevron.lineTo (w - 9.0f, middle - 1.5f);
    g.setColour (ruleInk);
    g.strokePath (chevron, juce::PathStrokeType (1.2f));
}

bool NuvraArpChoiceLookAndFeel::isArpChoice (const juce::String& parameterId)
{
    // The prefix test admits new classic_arp_ ids without a change here; the other ids must match
    // exactly.
    return parameterId == "nuvra_arp_pattern_length" || parameterId == "nuvra_arp_pattern_start"
        || parameterId == "nuvra_arp_original_key_mode" || parameterId.startsWith ("classic_arp_");
}
} // namespace marlume::ui

/*
 * Keeps a combo box and a parameter in step, in one of two ways. A single parameter is bound
 * through a FrameComboBoxAttachment. A paired model has no attachment: parameterChanged stores
 * both values in atomics, refreshUiFrame selects the item they give, and onChange or a click
 * writes the model. In the compact style the combo box is hidden but still holds the items and the
 * selection, which paint draws as a word and mouseDown advances from. refreshUiFrame must run
 * regularly, since later changes of a pair reach the box only there.
 */
#include "ui/controls/ChoiceControl.h"

#include "arp/ClassicArpModes.h"
#include "parameters/FilterExpansionState.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
constexpr int noiseTypes = 7, filterTypes = 9;

// Gives the value in the parameter's own range, rounded to a whole number. A missing parameter or
// a non-finite value reads as 0, which for a model means that the legacy value is in force.
int plainValueOf (juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return 0;
    const auto value = parameter->convertFrom0to1 (parameter->getValue());
    return std::isfinite (value) ? (int) std::lround (juce::jlimit (-1000.0f, 1000.0f, value)) : 0;
}
} // namespace

ChoiceControl::ChoiceControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& caption,
                              const juce::StringArray& items, ControlHost& editor)
    : parameterState (state), parameterId (id), host (editor)
{
    setComponentID (id);
    parameter = state.getParameter (id);

    captionLabel.setText (caption, juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 14.8f));
    captionLabel.setColour (juce::Label::textColourId, textColour.withAlpha (0.82f));
    captionLabel.setMinimumHorizontalScale (0.62f);
    captionLabel.setBorderSize ({});
    captionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (captionLabel);

    comboBox.setName (id);
    // The classic note orders come in groups, each under its heading.
    const auto& orders = arp::classic::modes;
    const auto groupsOrders = id == "classic_arp_order";
    for (int i = 0; i < items.size(); ++i)
    {
        // A heading goes before the first order and wherever the group differs from the previous
        // entry's, so orders of one group must stand next to each other in the table.
        if (groupsOrders && i < (int) orders.size()
            && (i == 0 || juce::String (orders[(size_t) i].group) != orders[(size_t) i - 1].group))
            comboBox.addSectionHeading (orders[(size_t) i].group);
        // Ids start at 1 because a combo box keeps id 0 for "nothing selected".
        comboBox.addItem (items[i], i + 1);
    }
    comboBox.setJustificationType (juce::Justification::centredLeft);
    comboBox.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    comboBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    comboBox.setColour (juce::ComboBox::textColourId, textColour);
    comboBox.setColour (juce::ComboBox::arrowColourId, mutedTextColour);
    // The box covers much of the control and would keep its clicks to itself; listening to it lets
    // mouseDown open the MIDI-learn menu there too.
    comboBox.addMouseListener (this, false);
    if (id == "noise_model" || id == "filter_model" || id == "filter2_type")
    {
        noiseTypeLook = std::make_unique<NoiseTypeLookAndFeel>();
        comboBox.setLookAndFeel (noiseTypeLook.get());
    }
    else if (NuvraArpChoiceLookAndFeel::isArpChoice (id))
    {
        arpChoiceLook = std::make_unique<NuvraArpChoiceLookAndFeel>();
        comboBox.setLookAndFeel (arpChoiceLook.get());
    }
    addAndMakeVisible (comboBox);

    pairsNoiseModel = id == "noise_model";
    pairsFilterModel = id == "filter_model";
    if (parameter == nullptr)
    {
        comboBox.setEnabled (false);
    }
    else if (pairsNoiseModel || pairsFilterModel)
    {
        const auto legacyId = pairsNoiseModel ? "noise_type" : "filter_type";
        legacyParameter = state.getParameter (legacyId);
        state.addParameterListener (id, this);
        state.addParameterListener (legacyId, this);
        // The listeners report only later changes, so the current values are read once here.
        modelValue.store (plainValueOf (parameter), std::memory_order_relaxed);
        legacyValue.store (plainValueOf (legacyParameter), std::memory_order_relaxed);
        comboBox.onChange = [this] {
            if (! updatingSelection && comboBox.getSelectedItemIndex() >= 0)
                writeModel (comboBox.getSelectedItemIndex());
        };
        // Selecting without a notification keeps the mere opening of the control from writing the
        // model, which would take over from the legacy value.
        if (comboBox.getSelectedItemIndex() != getPairedIndex())
            comboBox.setSelectedItemIndex (getPairedIndex(), juce::dontSendNotification);
    }
    else
    {
        attachment = std::make_unique<FrameComboBoxAttachment> (*parameter, comboBox, state.undoManager);
    }
}

ChoiceControl::~ChoiceControl()
{
    if (legacyParameter != nullptr || pairsNoiseModel || pairsFilterModel)
    {
        // parameterChanged can be called from any thread and stores into members, so the listeners
        // go before anything else is torn down.
        parameterState.removeParameterListener (parameterId, this);
        parameterState.removeParameterListener (pairsNoiseModel ? "noise_type" : "filter_type", this);
    }
    comboBox.onChange = nullptr;
    comboBox.removeMouseListener (this);
    comboBox.setLookAndFeel (nullptr);
    attachment.reset();
}

void ChoiceControl::parameterChanged (const juce::String& id, float newValue)
{
    const auto value = std::isfinite (newValue) ? (int) std::lround (juce::jlimit (-1000.0f, 1000.0f, newValue)) : 0;
    if (id == parameterId)
        modelValue.store (value, std::memory_order_relaxed);
    else
        legacyValue.store (value, std::memory_order_relaxed);
}

// Noise model 3 gives index 2; model 0 with legacy 1 gives index 1. Filter legacy values go
// through a table instead, as their order differs from the list's. The two loads are independent,
// so a frame may pair a new value with an old one; the next frame puts that right.
int ChoiceControl::getPairedIndex() const noexcept
{
    const auto model = modelValue.load (std::memory_order_relaxed);
    const auto legacy = legacyValue.load (std::memory_order_relaxed);
    if (pairsNoiseModel)
        return model > 0 ? juce::jmin (model, noiseTypes) - 1 : juce::jlimit (0, 2, legacy);
    if (pairsFilterModel)
        return model > 0 ? juce::jmin (model, filterTypes) - 1
                         : parameters::filter_expansion::FilterExpansionState::synthLegacyToVisible[(size_t) juce::jlimit (0, 4, legacy)];
    return comboBox.getSelectedItemIndex();
}

void ChoiceControl::writeModel (int itemIndex)
{
    if (parameter == nullptr)
        return;
    // Item 0 is stored as 1, since 0 leaves the legacy parameter in force; a choice made here
    // therefore takes over from it.
    const auto value = juce::jmin (itemIndex, pairsNoiseModel ? noiseTypes - 1 : filterTypes - 1) + 1;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    parameter->endChangeGesture();
}

void ChoiceControl::refreshUiFrame (double)
{
    if (attachment != nullptr)
        attachment->applyPendingChange();
    if (pairsNoiseModel || pairsFilterModel)
    {
        // Only a change of the paired value re-selects: an index the list
        // cannot show would otherwise be set again (and allocate) every frame.
        const auto index = getPairedIndex();
        // shownPairedIndex starts at -2, which no pair yields, so the first frame counts as a
        // change.
        const auto changed = index != shownPairedIndex;
        shownPairedIndex = index;
        if (changed && index != comboBox.getSelectedItemIndex())
        {
            const juce::ScopedValueSetter<bool> updating (updatingSelection, true);
            comboBox.setSelectedItemIndex (index, juce::dontSendNotification);
            repaint();
        }
    }
    if (compactCycle)
    {
        const auto hover = isMouseOver (true);
        if (comboBox.getText() != shownText || hover != shownHover)
        {
            shownText = comboBox.getText();
            shownHover = hover;
            repaint();
        }
    }
}

void ChoiceControl::enableCompactCycleStyle (bool semiBold)
{
    if (compactCycle && compactSemiBold == semiBold)
        return;
    compactCycle = true;
    compactSemiBold = semiBold;
    comboBox.setVisible (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The style can change without a change of size, so the layout is run by hand.
    resized();
    repaint();
}

void ChoiceControl::enableInlineTextStyle()
{
    const auto hadInlineText = hasInlineText();
    compactCaption = true;
    enableCompactCycleStyle (false);
    // If the regular compact style was already on, the call above returned early without
    // repainting, though the caption look is new.
    if (! hadInlineText)
        repaint();
}

void ChoiceControl::paint (juce::Graphics& g)
{
    if (! compactCycle)
        return;
    const auto hovered = isMouseOver (true);
    const auto w = getWidth(), h = getHeight();
    if (compactCaption)
    {
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.5f));
        g.setColour (textColour.withAlpha (hovered ? 0.98f : 0.82f));
        g.drawText (comboBox.getText().toUpperCase(), getLocalBounds(), juce::Justification::centred, false);
        return;
    }
    const auto font = compactSemiBold ? MarlumeFonts::makeFont (MarlumeFonts::interSemiBoldTypeface(), 12.5f)
                                      : MarlumeFonts::interRegular (12.5f);
    const juce::Colour ink (0xff151517);
    const auto textWidth = measureTextWidth (font, comboBox.getText());
    g.setFont (font);
    g.setColour (ink.withAlpha (hovered ? 1.0f : 0.88f));
    g.drawText (comboBox.getText(), 0, 0, w, juce::jmax (h - 2, 0), juce::Justification::centred, false);
    // The line is as wide as the word but stays within the control: with a width of 100 and a word
    // of 40 it runs from 30 to 70.
    const auto underline = (float) juce::jmin (textWidth, w - 2);
    g.setColour (ink.withAlpha (hovered ? 0.82f : 0.52f));
    g.fillRect ((float) w * 0.5f - underline * 0.5f, (float) (h - 1), underline, 1.0f);
}

void ChoiceControl::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (compactCycle)
    {
        captionLabel.setVisible (false);
        comboBox.setVisible (false);
        return;
    }
    comboBox.setVisible (true);
    // At 400 x 80 the caption is 20 high, the box starts at 8 + 20 + 5 = 33 and is 26 high.
    // Smaller controls drop the caption and give the box all the room.
    if (w > 360 || h > 70)
    {
        const auto captionHeight = juce::jmax (0, juce::jmin (h - 16, 20));
        captionLabel.setVisible (true);
        captionLabel.setBounds (8, 8, juce::jmax (0, w - 16), captionHeight);
        const auto top = 8 + captionHeight + juce::jmin (5, juce::jmax (0, h - 16 - captionHeight));
        comboBox.setBounds (8, top, juce::jmax (0, w - 16), juce::jmax (0, juce::jmin (26, h - top)));
    }
    else
    {
        captionLabel.setVisible (false);
        comboBox.setBounds (getLocalBounds());
    }
}

void ChoiceControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        host.showMidiLearnMenu (parameterId, &comboBox);
        return;
    }
    // In the normal style the combo box handles its own clicks, so the ones heard through the
    // listener end here.
    if (! compactCycle || parameter == nullptr || comboBox.getNumItems() == 0)
        return;

    const auto selected = comboBox.getSelectedItemIndex();
    // Wraps after the last item: with 7 items, index 6 goes to 0. No selection (-1) counts as the
    // first item, so the click goes to index 1.
    const auto next = ((selected > 0 ? selected : 0) + 1) % comboBox.getNumItems();
    // A paired model stores the index plus 1, a single parameter the index itself. The selection
    // is not touched here; it follows through the attachment or, for a pair, at the next frame.
    const auto value = pairsNoiseModel ? juce::jmin (next, noiseTypes - 1) + 1
                     : pairsFilterModel ? juce::jmin (next, filterTypes - 1) + 1
                                        : next;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    parameter->endChangeGesture();
    repaint();
}
} // namespace marlume::ui

#include "ui/PluginEditor.h"

#include "dsp/synth/DspEngine.h"

#include "plugin/PluginProcessor.h"

MARLUMEAudioProcessorEditor::MARLUMEAudioProcessorEditor (MARLUMEAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processor (processorToEdit)
{
    // Read the stored size first: setting the limits resizes the editor, and
    // resized() writes the size back into the processor.
    const auto width = processor.editorWidth.load();
    const auto height = processor.editorHeight.load();

    setResizable (true, true);
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / designHeight);

    if (width > 0 && height > 0)
        setSize (width, height);
    else
        setSize (designWidth, designHeight);

    processor.getEngine().setUiTelemetryEnabled (true);
}

MARLUMEAudioProcessorEditor::~MARLUMEAudioProcessorEditor()
{
    processor.getEngine().setUiTelemetryEnabled (false);
}

void MARLUMEAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colour (0xffd8dde6));
    g.setFont (juce::Font (28.0f * getHeight() / designHeight, juce::Font::bold));
    g.drawText ("MARLUME", getLocalBounds(), juce::Justification::centred);
}

void MARLUMEAudioProcessorEditor::resized()
{
    processor.editorWidth.store (getWidth());
    processor.editorHeight.store (getHeight());
}

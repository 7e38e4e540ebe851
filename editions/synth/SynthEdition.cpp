// The synthesiser edition's shell: where the processor meets its editor and
// the host's factory meets the processor. The processor's layer sits below
// the editor's, so the one function that joins them lives here, above both.

#include "editions/synth/SynthEditorComposition.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/shell/DesktopWarmUp.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "resources/BandedPngDecoder.h"

#include <BinaryData.h>

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    marlume::ui::DesktopWarmUp::takeOver();

    // The page backgrounds are embedded; ImageCache keeps each decoded once
    // per process (the SYNTH artwork decoded band by band on several
    // threads) and a picture that fails to decode leaves the flat drawing.
    // The NUVRA ARP and FX pictures wait until their page is first drawn.
    const auto embedded = [] (const char* data, int size) {
        return marlume::resources::CompactImage (std::function<juce::Image()> ([data, size] {
            return marlume::resources::BandedPngDecoder::embedded (data, size);
        }));
    };
    // What the first frame surely draws, the SYNTH page's artwork and its
    // knobs' strips, decodes on worker threads while the controls are built;
    // the first paint waits for what is not ready yet.
    auto synthPicture = embedded (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
    synthPicture.decodeInBackground();
    // The knob strips the SYNTH page draws decode beside them, one worker each.
    using Look = marlume::ui::MarlumeRotaryLookAndFeel;
    for (const auto strip : { Look::wave, Look::knob24, Look::knob36, Look::knob50, Look::topSection, Look::knob42, Look::outputLevel })
        marlume::ui::getMarlumeRotaryLookAndFeel().decodeStripInBackground (strip);

    return new MARLUMEAudioProcessorEditor (
        *this, marlume::product::synthEditorComposition(),
        std::make_unique<marlume::ui::BackgroundComponent> (
            std::move (synthPicture),
            marlume::ui::BackgroundComponent::PagePictures { embedded (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize),
                                                             embedded (BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize) }));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The desktop the editor will need is made while the plug-in loads.
    marlume::ui::DesktopWarmUp::schedule();
    return new MARLUMEAudioProcessor();
}

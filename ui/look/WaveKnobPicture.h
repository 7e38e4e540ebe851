#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    What the rotary look draws inside an oscillator wave knob: the live wave
    picture and, while a sample is the oscillator's source, the sample's
    artwork. The look itself knows nothing of wavetables; the edition that
    has oscillators puts one of these into the knob's slider properties
    (propertyId), and a slider without one draws an empty face.

    Reference counted, held by the slider's property set. Message thread only.
*/
class WaveKnobPicture : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveKnobPicture>;

    static inline const juce::Identifier propertyId { "waveKnobPicture" };

    /** The picture the slider carries, or null. */
    static WaveKnobPicture* findIn (const juce::NamedValueSet& properties)
    {
        return dynamic_cast<WaveKnobPicture*> (properties[propertyId].getObject());
    }

    /** Strokes the wave into the area (clipped to its disc), in the colour
        and line thickness given, with a soft glow when asked. */
    virtual void paintWave (juce::Graphics& g, juce::Rectangle<float> area, juce::Slider& slider, juce::Colour colour,
                            float thickness, bool glow) = 0;

    /** The artwork of sample source 1..6; a null image draws nothing. */
    virtual juce::Image getSamplePicture (int sampleSourceIndex) const = 0;
};
} // namespace marlume::ui

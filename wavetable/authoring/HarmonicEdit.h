#pragma once

#include "wavetable/authoring/Document.h"

namespace marlume::wavetable::authoring
{
/**
    One harmonic edit of the wavetable editor, from the graph (amplitude
    only) or from one of the two harmonic sliders.

    The value the user did not touch comes from the frame's analysis as it
    is, not from the other slider, whose display is rounded (0.1 %, whole
    degrees) and capped at 100 %: a phase-only edit keeps the amplitude.
    Analysed values can lie just outside what Document::setHarmonic accepts
    (a negative-real bin reports the float nearest pi, which is above pi; a
    full-scale square's fundamental is 4 / pi), so the phase is limited to
    -pi .. pi in double and an amplitude above 1 is written as 1, which the
    status line then says.

    Plain value, message thread.
*/
struct HarmonicEdit
{
    double amplitude = 0.0; // peak in sample units, 0 .. 1 once made
    double phase = 0.0;     // radians, -pi .. pi once made
    bool amplitudeLimited = false;

    /** The graph: a new amplitude, the analysed phase kept. */
    static HarmonicEdit fromGraph (const Harmonic& analysed, double newAmplitude);

    /** The amplitude slider (percent) moved: the analysed phase kept. */
    static HarmonicEdit fromAmplitudeSlider (const Harmonic& analysed, double percent);

    /** The phase slider (degrees) moved: the analysed amplitude kept. */
    static HarmonicEdit fromPhaseSlider (const Harmonic& analysed, double degrees);

    juce::Result applyTo (Document& document, int frame, int harmonic) const;

    /** "Edited draft", with a note when the amplitude was limited, or the
        failed call's message. */
    juce::String statusText (const juce::Result& result) const;

private:
    static HarmonicEdit make (double amplitude, double phase);
};
} // namespace marlume::wavetable::authoring

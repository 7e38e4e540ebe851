/*
 * Turns a gesture on the graph or a slider into an amplitude and phase pair. All three factories
 * go through make, which applies the limits; applyTo then hands the pair to the Document, and
 * statusText words the result of that call.
 */
#include "wavetable/authoring/HarmonicEdit.h"

#include <cmath>

namespace marlume::wavetable::authoring
{
HarmonicEdit HarmonicEdit::make (double amplitude, double phase)
{
    constexpr auto pi = juce::MathConstants<double>::pi;
    HarmonicEdit edit;
    // Recorded before the value is cut, for statusText. A phase edit can set it too, when the
    // analysed amplitude it carries over is above 1, such as 1.27.
    edit.amplitudeLimited = amplitude > 1.0;
    // Not-finite values stay so and are refused by the Document.
    edit.amplitude = edit.amplitudeLimited ? 1.0 : (amplitude < 0.0 ? 0.0 : amplitude);
    edit.phase = std::isfinite (phase) ? juce::jlimit (-pi, pi, phase) : phase;
    return edit;
}

HarmonicEdit HarmonicEdit::fromGraph (const Harmonic& analysed, double newAmplitude)
{
    return make (newAmplitude, (double) analysed.phase);
}

HarmonicEdit HarmonicEdit::fromAmplitudeSlider (const Harmonic& analysed, double percent)
{
    return make (percent / 100.0, (double) analysed.phase);
}

HarmonicEdit HarmonicEdit::fromPhaseSlider (const Harmonic& analysed, double degrees)
{
    // Degrees become radians before make limits them, so -90 gives -pi / 2.
    return make ((double) analysed.amplitude, degrees * juce::MathConstants<double>::pi / 180.0);
}

juce::Result HarmonicEdit::applyTo (Document& document, int frame, int harmonic) const
{
    return document.setHarmonic (frame, harmonic, amplitude, phase);
}

juce::String HarmonicEdit::statusText (const juce::Result& result) const
{
    // The failure message takes precedence over the note about the limit.
    if (result.failed())
        return result.getErrorMessage();
    return amplitudeLimited ? "Edited draft; the harmonic's amplitude was limited to 100 %." : "Edited draft";
}
} // namespace marlume::wavetable::authoring

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/*
    Normalisable ranges whose mapping is not JUCE's linear-with-skew, and the two text formats
    that differ from JUCE's defaults. All functions are pure and may run on any thread; JUCE calls
    the range functions wherever it normalises a value (host automation, editor controls).
*/
namespace marlume::parameters
{
/** Envelope time 0..maximum seconds: linear up to firstKnot (at 11/58 of the travel), then
    log-linear to middleKnot (at 1/2) and on to maximum. Snaps to 0.00001 s.
    Requires 0 < firstKnot < middleKnot < maximum. */
juce::NormalisableRange<float> makeEnvelopeTimeRange (float firstKnot, float middleKnot, float maximum);

/** Voice filter cutoff 8..20000 Hz along the shared cutoff knob curve. Snaps to 0.01 Hz. */
juce::NormalisableRange<float> makeFilterCutoffRange();

/** Exponential range minimum..maximum (both > 0). Snaps to multiples of step when step > 0. */
juce::NormalisableRange<float> makeLogRange (float minimum, float maximum, float step);

/** Linear range with the given interval whose skew puts centre at normalised 0.5 when it lies
    strictly inside the range; any other centre leaves the skew at 1. */
juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum, float interval, float centre);

/** Semitones: a whole number without decimals when within 0.005 of one, otherwise two decimals. */
juce::String semitoneText (float value);

/** Percent: one decimal place followed by "%". */
juce::String percentText (float value);

/** A text-to-value function that never leaves the range: it reads the text's leading number
    (a trailing unit such as "%" is ignored), turns NaN into the fallback and clamps everything
    else (infinities included) to the range's ends. */
std::function<float (const juce::String&)> makeClampedValueFromText (juce::NormalisableRange<float> range, float fallback);
} // namespace marlume::parameters

#pragma once

#include "parameters/Layout.h"

/*
    The builders every parameter family uses. Each creates one JUCE parameter with the identity
    from makeParameterID and hands it to Layout::add. Float parameters always get a text-to-value
    function that stays inside the range (see makeClampedValueFromText), so no host text, however
    malformed, can set a value outside the parameter's range or a NaN. Message thread, while the
    processor is being constructed.
*/
namespace marlume::parameters::building
{
void addChoice (Layout&, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex);
void addInt (Layout&, const char* id, const juce::String& name, int minimum, int maximum, int defaultValue);
void addBool (Layout&, const char* id, const juce::String& name, bool defaultValue);

/** Linear range with that interval; skewed so that centre sits at normalised 0.5 when it lies
    strictly inside the range. An empty unit means no label. */
void addFloat (Layout&, const char* id, const juce::String& name, float minimum, float maximum,
               float defaultValue, float interval, const char* unit, float centre);

void addFloat (Layout&, const char* id, const juce::String& name, juce::NormalisableRange<float> range,
               float defaultValue, const char* unit);

/** As addFloat, named "Legacy " + name, meta and not automatable. */
void addLegacyFloat (Layout&, const char* id, const juce::String& name, float minimum, float maximum,
                     float defaultValue, float interval, const char* unit, float centre);

/** As addChoice, named "Legacy " + name, meta and not automatable. */
void addLegacyChoice (Layout&, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex);

/** As addChoice, meta and not automatable. */
void addMetaChoice (Layout&, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex);

/** Continuous -48..48 semitones, default 0, label "st", whole numbers shown without decimals. */
void addSemitoneFloat (Layout&, const char* id, const juce::String& name);

/** A float with a ready range and attributes; the clamped text-to-value is added unless the
    attributes bring their own text-to-value function. */
void addFloatWithAttributes (Layout&, const char* id, const juce::String& name, juce::NormalisableRange<float> range,
                             float defaultValue, juce::AudioParameterFloatAttributes attributes);
} // namespace marlume::parameters::building

/*
 * Turns short descriptions of a parameter into JUCE parameter objects and gives each to the
 * Layout, which also supplies its identity. The float builders differ only in range, label and
 * flags and all end in addFloatWithAttributes, the one place where the clamped text reader is
 * attached. The choice, int and bool builders add their parameter directly. Nothing is kept
 * between calls, so the order in which callers add parameters is the order in which the Layout
 * receives them.
 */
#include "parameters/ParameterBuilders.h"

#include "parameters/ParameterRanges.h"

namespace marlume::parameters::building
{
namespace
{
    juce::AudioParameterFloatAttributes labelled (const char* unit)
    {
        return juce::AudioParameterFloatAttributes().withLabel (unit);
    }

    // Changes the displayed name only; the id passed beside it stays as the caller wrote it.
    juce::String legacyName (const juce::String& name)
    {
        return "Legacy " + name;
    }
} // namespace

void addFloatWithAttributes (Layout& layout, const char* id, const juce::String& name, juce::NormalisableRange<float> range,
                             float defaultValue, juce::AudioParameterFloatAttributes attributes)
{
    // A reader already present in the attributes wins. Otherwise the range is copied into one
    // here, which has to happen before the next statement moves the range into the parameter. The
    // default value doubles as the result for text that reads as NaN.
    if (attributes.getValueFromStringFunction() == nullptr)
        attributes = attributes.withValueFromStringFunction (makeClampedValueFromText (range, defaultValue));

    layout.add (std::make_unique<juce::AudioParameterFloat> (layout.makeParameterID (id), name, std::move (range), defaultValue,
                                                             std::move (attributes)));
}

void addChoice (Layout& layout, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (layout.makeParameterID (id), name, choices, defaultIndex));
}

void addInt (Layout& layout, const char* id, const juce::String& name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (layout.makeParameterID (id), name, minimum, maximum, defaultValue));
}

void addBool (Layout& layout, const char* id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (layout.makeParameterID (id), name, defaultValue));
}

void addFloat (Layout& layout, const char* id, const juce::String& name, float minimum, float maximum,
               float defaultValue, float interval, const char* unit, float centre)
{
    addFloatWithAttributes (layout, id, name, makeSkewedRange (minimum, maximum, interval, centre), defaultValue, labelled (unit));
}

void addFloat (Layout& layout, const char* id, const juce::String& name, juce::NormalisableRange<float> range,
               float defaultValue, const char* unit)
{
    addFloatWithAttributes (layout, id, name, std::move (range), defaultValue, labelled (unit));
}

void addLegacyFloat (Layout& layout, const char* id, const juce::String& name, float minimum, float maximum,
                     float defaultValue, float interval, const char* unit, float centre)
{
    // Both flags are set here because addFloat has no way to pass them; the range and the text
    // reader are the same as for an ordinary float.
    addFloatWithAttributes (layout, id, legacyName (name), makeSkewedRange (minimum, maximum, interval, centre), defaultValue,
                            labelled (unit).withMeta (true).withAutomatable (false));
}

void addLegacyChoice (Layout& layout, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    // The flags come from addMetaChoice, so a change there also reaches every legacy choice.
    addMetaChoice (layout, id, legacyName (name), choices, defaultIndex);
}

void addMetaChoice (Layout& layout, const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        layout.makeParameterID (id), name, choices, defaultIndex,
        juce::AudioParameterChoiceAttributes().withMeta (true).withAutomatable (false)));
}

void addSemitoneFloat (Layout& layout, const char* id, const juce::String& name)
{
    // No interval is given, so values between whole semitones are kept. Only the text is
    // shortened: 12.004 shows as "12" and 7.5 as "7.50". Typed text still goes through the clamped
    // reader, so "60" becomes 48.
    addFloatWithAttributes (layout, id, name, juce::NormalisableRange<float> (-48.0f, 48.0f), 0.0f,
                            labelled ("st").withStringFromValueFunction ([] (float value, int) { return semitoneText (value); }));
}
} // namespace marlume::parameters::building

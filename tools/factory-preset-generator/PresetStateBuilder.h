#pragma once

#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"
#include "modulation/CustomLfoShape.h"
#include "modulation/EnvelopeLoopSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace marlume::tools
{
/**
    Builds one preset's state tree the way the plug-in stores it: a parameter
    state made from the product's own layout (so every value is snapped to its
    parameter's range and step exactly as the processor would store it), the
    state metadata of the current schema, the effects rack, the routes and the
    stored modulation settings, each written by the product's own state code.

    Every edit checks its input against the layout and throws
    std::invalid_argument on an unknown parameter, a value outside the
    parameter's range or a choice the parameter does not offer, so a typo in a
    design fails the build instead of shipping a preset that silently differs
    from its design.

    Everything that would be random in a live session (rack instance ids, the
    effects' seeds) is derived from the preset's identity key instead, so the
    same design always gives the same bytes.

    Message thread (the generator's only thread).
*/
class PresetStateBuilder
{
public:
    /** Whose state: the synthesiser's full layout (tree type "MARLUME") or
        the effect edition's subset (tree type "MARLUME_FX"). */
    enum class Edition
    {
        synthesiser,
        effect
    };

    /** `identityKey` names the preset (pack and name); it seeds the derived ids. */
    explicit PresetStateBuilder (const juce::String& identityKey, Edition edition = Edition::synthesiser);
    ~PresetStateBuilder();

    /** Sets a parameter to a plain value (a bool as 0 or 1, a choice by index). */
    PresetStateBuilder& set (const juce::String& parameterId, float plainValue);

    /** Sets a choice parameter to the entry with this text. */
    PresetStateBuilder& choose (const juce::String& parameterId, const juce::String& choiceText);

    /** Adds a route from `source` (0 to 29) to the target that the parameter
        names, `amount` normalised (-1 to 1) as the routes store it. */
    PresetStateBuilder& route (int source, const juce::String& targetParameterId, float amount, bool bipolar = false);

    /** Puts an effect into the next free rack slot, after every effect added
        before it, in the given lane (which plays only while parallel routing
        is on), and returns the slot number (1 to 16). */
    int addEffect (const juce::String& effectType, fx::ParallelFxBranch branch = fx::ParallelFxBranch::A);

    /** Sets "fx_slot_NN_" + suffix of the given slot. */
    PresetStateBuilder& setSlot (int slot, const juce::String& suffix, float plainValue);
    PresetStateBuilder& chooseSlot (int slot, const juce::String& suffix, const juce::String& choiceText);

    PresetStateBuilder& setParallelRouting (const fx::ParallelFxSettings& settings);
    PresetStateBuilder& setCustomLfoShape (int lfoIndex, const modulation::CustomLfoShape& shape);
    PresetStateBuilder& setEnvelopeLoop (int envelopeIndex, const modulation::EnvelopeLoopSettings& loop);
    PresetStateBuilder& nameMacro (int macroIndex, const juce::String& name);

    /** The finished state: every rack slot's instance id derived from the
        identity key, the metadata attributes not yet set. */
    juce::ValueTree createState() const;

    juce::AudioProcessorValueTreeState& getParameterState();

    /** 32 lower-case hexadecimal digits derived from `text` (SHA-256, shaped
        as a name-based UUID): the same text always gives the same id. */
    static juce::String derivedUuid (const juce::String& text);

private:
    class Host;
    juce::RangedAudioParameter& parameter (const juce::String& parameterId) const;

    juce::String identityKey;
    std::unique_ptr<Host> host;
    int effectCount = 0;
};
} // namespace marlume::tools

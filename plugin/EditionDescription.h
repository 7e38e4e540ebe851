#pragma once

#include "dsp/EditionEngine.h"
#include "modulation/ModulationOffer.h"
#include "plugin/ModulationAssignmentPublisher.h"
#include "parameters/Layout.h"
#include "presets/PresetPolicy.h"
#include "presets/authoring/AuthoringPolicy.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::wavetable::authoring
{
class Document;
}

namespace marlume::product
{
/**
    Everything in which the two editions' processors differ. There is one
    processor class; each edition fills a description and hands it to the
    constructor, and the processor asks it instead of asking which edition it
    is. The synthesiser's comes from makeSynthEditionDescription, the effect
    edition's from its own shell.
*/
/** One audio bus, in the order the host sees them. */
struct EditionBus
{
    juce::String name;
    juce::AudioChannelSet layout;
    bool enabledByDefault = true;
};

struct EditionDescription
{
    /** getName, and the product word of the state. */
    juce::String name;

    /** The parameter state's tree type; a state or preset of any other type is refused. */
    juce::Identifier stateTreeType;

    std::vector<EditionBus> inputBuses, outputBuses;
    bool (*supportsBusesLayout) (const juce::AudioProcessor::BusesLayout& layout) = nullptr;

    parameters::building::LayoutRules layoutRules;

    /** Brings every restored state and loaded preset (already sanitised) up to date. */
    void (*migrateState) (juce::ValueTree& state, const fx::FxRegistry& registry) = nullptr;

    /** Which routes the compiled snapshot may hold; null admits every valid route. */
    ModulationAssignmentPublisher::RouteAdmission routeAdmission = nullptr;

    /** Whether snapshot publication hands the oscillators' user wavetables on. */
    bool publishesUserWavetables = true;

    presets::PresetPolicy presetPolicy;

    /** The block path: the engine the processor owns and drives. */
    std::function<std::unique_ptr<dsp::EditionEngine>()> createEngine;

    /** An editable copy of built-in table `tableIndex`; unset where the
        edition has no built-in wavetables. */
    std::function<juce::Result (int tableIndex, wavetable::authoring::Document& out)> copyBuiltInWavetable;

    /** The sources and targets the editors offer and accept; the default
        offers everything the synthesiser edition has. */
    modulation::ModulationOffer modulationOffer;

    /** What preset authoring may vary, capture and accept beyond the shared rules. */
    presets::authoring::AuthoringPolicy authoringPolicy;
};

/** The synthesiser edition's description. */
EditionDescription makeSynthEditionDescription();
} // namespace marlume::product

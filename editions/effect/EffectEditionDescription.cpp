/*
 * Fills in the description that makes the shared processor the effect edition. Most entries are
 * functions or flags that the processor receives as data, so the edition's rules stay in their own
 * files.
 */
#include "editions/effect/EffectEditionDescription.h"

#include "editions/effect/EffectEngine.h"
#include "editions/effect/EffectParameterRules.h"
#include "editions/effect/EffectStateMigration.h"

namespace marlume::product
{
bool supportsEffectBuses (const juce::AudioProcessor::BusesLayout& layout)
{
    const auto output = layout.getMainOutputChannelSet();
    // A mono or surround output is refused before the input is looked at.
    if (output != juce::AudioChannelSet::stereo())
        return false;

    // The output is stereo by now, so a mono or disabled input is refused as well.
    return layout.getMainInputChannelSet() == output;
}

EditionDescription makeEffectEditionDescription()
{
    EditionDescription description;
    description.name = "MARLUME FX";
    description.stateTreeType = effectStateTreeType;
    description.inputBuses = {{"Input", juce::AudioChannelSet::stereo(), true}};
    description.outputBuses = {{"Output", juce::AudioChannelSet::stereo(), true}};
    description.supportsBusesLayout = supportsEffectBuses;
    description.layoutRules = {supportsParameter, isEffectOutputOrMacroParameter, true};
    description.migrateState = EffectStateMigration::migrate;
    description.routeAdmission = admitsEffectRoute;
    description.publishesUserWavetables = false;
    description.modulationOffer = {offersEffectSource, offersEffectTarget};
    description.authoringPolicy = {supportsParameter, true};

    description.presetPolicy.productFolder = "MARLUME FX";
    description.presetPolicy.factoryPacks = presets::PresetPolicy::FactoryPacks::packsNamedByManifest;
    description.presetPolicy.manifestProduct = "MARLUME FX";
    description.presetPolicy.parameterLeftOutOfPresets = {};

    // Each call makes a new engine that the caller owns; the description itself holds none.
    description.createEngine = []
    { return std::make_unique<dsp::EffectEngine>(); };
    return description;
}
} // namespace marlume::product

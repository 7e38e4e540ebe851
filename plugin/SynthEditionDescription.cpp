// The synthesiser edition's description, and the processor's entry points
// that only it has. Nothing of the effect edition reaches this file, so the
// effect's plug-in module never links the synthesiser's engine through it.

#include "dsp/synth/SynthEditionEngine.h"
#include "plugin/EditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateMigration.h"
#include "wavetable/WavetableBank.h"
#include "wavetable/authoring/BuiltInTableCopy.h"

namespace marlume::product
{
namespace
{
bool supportsSynthBuses (const juce::AudioProcessor::BusesLayout& layout)
{
    return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
} // namespace

EditionDescription makeSynthEditionDescription()
{
    EditionDescription description;
    description.name = "MARLUME";
    description.stateTreeType = MARLUMEAudioProcessor::stateTreeType;
    description.outputBuses = {{"Output", juce::AudioChannelSet::stereo(), true}};
    description.supportsBusesLayout = supportsSynthBuses;
    description.migrateState = StateMigration::migrateLegacyState;
    description.createEngine = []
    { return std::make_unique<dsp::SynthEditionEngine>(); };
    description.copyBuiltInWavetable = [] (int tableIndex, wavetable::authoring::Document& out)
    { return wavetable::authoring::built_in_table_copy::create (wavetable::WavetableBank::getShared(), tableIndex, out); };
    return description;
}
} // namespace marlume::product

MARLUMEAudioProcessor::MARLUMEAudioProcessor()
    : MARLUMEAudioProcessor (marlume::product::makeSynthEditionDescription())
{
}

marlume::dsp::DspEngine& MARLUMEAudioProcessor::getEngine() noexcept
{
    // Only the synthesiser edition has this engine; its editor and tests ask.
    auto* synth = dynamic_cast<marlume::dsp::SynthEditionEngine*> (engine.get());
    jassert (synth != nullptr);
    return synth->getDspEngine();
}

void MARLUMEAudioProcessor::setSynthAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept
{
    getEngine().setSynthAsymmetricStereoFilterBatchEnabledForDebug (enabled);
}

void MARLUMEAudioProcessor::setSynthFusedStereoModulationEnabledForDebug (bool enabled) noexcept
{
    getEngine().setSynthFusedStereoModulationEnabledForDebug (enabled);
}

#include "presets/PresetManager.h"

namespace marlume::presets
{
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parametersToUse,
                              juce::File user, juce::File packs, juce::File bundledPacks)
    : parameters (parametersToUse),
      userFolder (std::move (user)),
      packsFolder (std::move (packs)),
      bundledPacksFolder (std::move (bundledPacks))
{
}
} // namespace marlume::presets

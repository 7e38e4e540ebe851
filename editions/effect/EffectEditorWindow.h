#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::product
{
/** The effect edition's editor for now: a plain window that names the
    plug-in. The host's generic controls reach every parameter meanwhile. */
class EffectEditorWindow final : public juce::AudioProcessorEditor
{
public:
    explicit EffectEditorWindow (juce::AudioProcessor& processor);

    void paint (juce::Graphics& g) override;
};
} // namespace marlume::product

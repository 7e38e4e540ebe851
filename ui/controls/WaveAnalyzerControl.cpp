/*
 * Stores what identifies one oscillator's wavetable view, and leaves drawing and mouse handling to
 * its transparent, click-through base.
 */
#include "ui/controls/WaveAnalyzerControl.h"

namespace marlume::ui
{
WaveAnalyzerControl::WaveAnalyzerControl (MARLUMEAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                          const juce::String& positionId, const juce::String& titleText, bool second)
    : PendingComponent ("WaveAnalyzerControl"), processor (owner), parameterState (state), positionParameterId (positionId),
      title (titleText), secondOscillator (second)
{
    // Counts as a use of these private fields, which quiets compilers that warn about unread ones.
    juce::ignoreUnused (processor, parameterState, userTableShown);
}
} // namespace marlume::ui

/*
 * Gathers the parameters of one of two filters into a DisplayTarget and keeps a separate displayed
 * state. Changing the filter flag affects later snapshots only: the displayed state keeps its
 * values until setDisplayedState replaces them.
 */
#include "ui/controls/FilterAnalyzerControl.h"

#include <cmath>

namespace marlume::ui
{
FilterAnalyzerControl::FilterAnalyzerControl (MARLUMEAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : PendingComponent ("FilterAnalyzerControl"), processor (owner), parameterState (state)
{
    juce::ignoreUnused (processor);
    // The flag is still false here, so the first displayed state comes from the "filter_"
    // parameters.
    displayed = getTargetSnapshot();
}

void FilterAnalyzerControl::refreshDisplay (double) {}

void FilterAnalyzerControl::setShowFilter2 (bool shouldShowFilter2)
{
    showFilter2 = shouldShowFilter2;
}

FilterAnalyzerControl::DisplayTarget FilterAnalyzerControl::getTargetSnapshot() const
{
    const auto read = [this] (const char* id) {
        const auto* value = parameterState.getRawParameterValue (id);
        const auto v = value != nullptr ? value->load() : 0.0f;
        return std::isfinite (v) ? v : 0.0f;
    };

    DisplayTarget target;
    target.filter2 = showFilter2;
    // Raw values are plain, not normalised, so the cast yields the model's number directly: 2.0
    // becomes 2.
    target.model = (int) read (showFilter2 ? "filter2_type" : "filter_model");
    target.cutoff = read (showFilter2 ? "filter2_cutoff" : "filter_cutoff");
    target.resonance = read (showFilter2 ? "filter2_resonance" : "filter_resonance");
    target.drive = read (showFilter2 ? "filter2_drive" : "filter_drive");
    return target;
}
} // namespace marlume::ui

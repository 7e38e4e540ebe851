#pragma once

#include "modulation/ModulationTypes.h"
#include "modulation/RouteExpression.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace marlume::ui
{
/** Where one route puts a knob, as proportions of the knob's travel. */
struct ModulationVisualState
{
    float base = 0.0f;       // the knob's own position
    float rangeStart = 0.0f; // the route's reach
    float rangeEnd = 0.0f;
    float live = 0.0f;       // where the route puts the knob now
    bool bipolar = false;
    bool highlighted = false;
};

/**
    The display model of one route on a knob: the route's expression
    compiled for its target when it shapes anything (via source, remap,
    pitch quantiser), null for a plain route, and whether a coarse-pitch
    route lands on whole semitones. All maths of the arcs, dots and live
    refresh go through `ModulationMatrix` and the compiled expression, as the
    engine's do. Message thread; copied by value.
*/
class ModulationRouteDisplay
{
public:
    ModulationRouteDisplay() = default;
    ModulationRouteDisplay (modulation::RouteExpression expression, modulation::TargetID target);

    std::shared_ptr<const modulation::CompiledRouteExpression> compiled;
    bool semitoneStep = false;

    int getViaSource() const noexcept { return compiled != nullptr ? compiled->getExpression().viaSource : -1; }

    /** The route's reach and live position on the slider's travel for a
        source value (0..1) and a via value (1 without via source). */
    static ModulationVisualState makeVisualState (juce::Slider& slider, modulation::TargetID target, float amount, int polarity,
                                                  float sourceValue, bool highlighted, const ModulationRouteDisplay* display,
                                                  float viaValue);

    /** The route's contribution in target units for a source value. */
    float evaluate (float sourceValue, float viaValue, float scaledAmount, bool bipolar) const noexcept;

    /** The source's display value as the controls read it: clamped to 0..1,
        non-finite as 0. */
    static float sanitiseSourceValue (float value) noexcept;
};

/** Layout of the pill row under a knob: at most four pills that shrink,
    then overlap at a fixed pitch, always 2 pixels in from the knob's edges. */
struct BadgePillRow
{
    static std::vector<juce::Rectangle<int>> compute (juce::Rectangle<int> sliderBounds, int width, int height,
                                                      const std::vector<int>& sourceIds, bool compact, bool allowTwoRows);

    /** The width the first four pills want side by side (0 without any). */
    static int preferredWidth (const std::vector<int>& sourceIds, bool compact);

    static juce::Font font (bool compact);
};
} // namespace marlume::ui

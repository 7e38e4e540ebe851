#pragma once

#include "modulation/ModulationTypes.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/KnobControl.h"
#include "ui/sections/EnvelopeAnalyzerControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace marlume::ui
{
/** The modulation targets of one envelope's knobs. */
struct EnvelopeTargetSet
{
    modulation::TargetID attack, hold, decay, sustain, release, velocity, depth;
};

/**
    One envelope's page: the attack, hold, decay, sustain and release knobs
    in two staggered rows with their captions above them, the depth and
    velocity knobs, and the envelope graph, which alone edits the three
    curves. Each caption is its knob's external caption, so a dragged knob
    writes its value into it. The loop bracket is drawn over the children,
    above the graph. Coordinates are the page's own (the panel's bounds).
    Message thread only.
*/
class EnvelopePage final : public juce::Component
{
public:
    /** One knob of the page: parameter suffix, knob name, caption, whether it
        takes the 24 px strip (else the 36 px one), knob and caption bounds,
        and its modulation target in an EnvelopeTargetSet. */
    struct KnobPlace
    {
        const char* suffix;
        const char* name;
        const char* caption;
        bool small;
        juce::Rectangle<int> knobBounds, captionBounds;
        modulation::TargetID EnvelopeTargetSet::*target;
    };

    static constexpr int knobCount = 7;
    static const std::array<KnobPlace, knobCount> knobPlaces;
    static juce::Rectangle<int> graphBounds() noexcept { return { 15, 202, 394, 114 }; }

    /** The knobs' modulation targets of envelope 0..3. */
    static EnvelopeTargetSet targetsForEnvelope (int envelope);

    EnvelopePage (juce::AudioProcessorValueTreeState& state, ControlHost& host, EnvelopeFeed feed, int envelope);
    ~EnvelopePage() override;

    EnvelopeAnalyzerControl& getGraph() noexcept { return *graph; }
    KnobControl& getKnob (int index) { return *knobs[(size_t) juce::jlimit (0, knobCount - 1, index)]; }
    juce::Label& getCaption (int index) { return *captions[(size_t) juce::jlimit (0, knobCount - 1, index)]; }

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    std::unique_ptr<EnvelopeAnalyzerControl> graph;
    std::vector<std::unique_ptr<KnobControl>> knobs;
    std::vector<std::unique_ptr<juce::Label>> captions;
};
} // namespace marlume::ui

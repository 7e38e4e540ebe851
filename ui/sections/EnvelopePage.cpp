/*
 * Builds one envelope's page from a table of knob places, so each knob, its caption, parameter and
 * modulation target share one table index. The constructor creates the graph, then the knobs, then
 * the captions that the knobs write into. The layout is fixed and comes from the same table, and
 * the loop bracket is painted last, over everything.
 */
#include "ui/sections/EnvelopePage.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
// The order is also the index taken by getKnob and getCaption, and resized relies on depth and
// velocity being 5 and 6. Captions are centred on their knobs: attack has its centre at 30 + 18 =
// 15 + 33 = 48. The two small knobs have their captions 4 px below them.
const std::array<EnvelopePage::KnobPlace, EnvelopePage::knobCount> EnvelopePage::knobPlaces { {
    { "attack", "Attack", "Attack", false, { 30, 85, 36, 36 }, { 15, 62, 66, 14 }, &EnvelopeTargetSet::attack },
    { "hold", "Hold", "Hold", false, { 94, 125, 36, 36 }, { 79, 102, 66, 14 }, &EnvelopeTargetSet::hold },
    { "decay", "Decay", "Decay", false, { 158, 85, 36, 36 }, { 143, 62, 66, 14 }, &EnvelopeTargetSet::decay },
    { "sustain", "Sustain", "Sustain", false, { 222, 125, 36, 36 }, { 207, 102, 66, 14 }, &EnvelopeTargetSet::sustain },
    { "release", "Release", "Release", false, { 286, 85, 36, 36 }, { 271, 62, 66, 14 }, &EnvelopeTargetSet::release },
    { "depth", "Depth", "Depth", true, { 344, 128, 24, 24 }, { 337, 156, 38, 14 }, &EnvelopeTargetSet::depth },
    { "velocity", "Velocity", "Velo", true, { 386, 128, 24, 24 }, { 379, 156, 38, 14 }, &EnvelopeTargetSet::velocity },
} };

// Attack, decay, sustain, release and velocity lie in blocks of five per envelope, while hold and
// depth have runs of their own with one id per envelope. Envelope 2 gets attack 38, decay 39,
// sustain 40, release 41, velocity 42, hold 78 and depth 103.
EnvelopeTargetSet EnvelopePage::targetsForEnvelope (int envelope)
{
    const auto k = juce::jlimit (0, 3, envelope);
    using modulation::TargetID;
    return { .attack = TargetID (28 + 5 * k), .hold = TargetID (76 + k), .decay = TargetID (29 + 5 * k),
             .sustain = TargetID (30 + 5 * k), .release = TargetID (31 + 5 * k), .velocity = TargetID (32 + 5 * k),
             .depth = TargetID (101 + k) };
}

EnvelopePage::EnvelopePage (juce::AudioProcessorValueTreeState& state, ControlHost& host, EnvelopeFeed feed, int envelope)
{
    const auto index = juce::jlimit (0, 3, envelope);
    const auto prefix = "env" + juce::String (index + 1) + "_";
    setComponentID ("envelope_page_" + juce::String (index + 1));
    setInterceptsMouseClicks (false, true); // the panel's empty parts are background

    graph = std::make_unique<EnvelopeAnalyzerControl> (state, host, std::move (feed), EnvelopeAnalyzerControl::idsForEnvelope (index));
    addAndMakeVisible (*graph);

    const auto targets = targetsForEnvelope (index);
    for (size_t i = 0; i < knobPlaces.size(); ++i)
    {
        // The table holds a pointer to member, which picks this knob's id out of the set. The
        // parameter id is the prefix plus the suffix, such as "env1_attack" for index 0.
        auto knob = std::make_unique<KnobControl> (state, prefix + knobPlaces[i].suffix, knobPlaces[i].name, host, true, targets.*knobPlaces[i].target);
        addAndMakeVisible (*knob);
        knobs.push_back (std::move (knob));
    }
    for (size_t i = 0; i < knobPlaces.size(); ++i)
    {
        auto label = std::make_unique<juce::Label> (juce::String(), knobPlaces[i].caption);
        label->setFont (MarlumeFonts::interRegular (12.5f));
        label->setColour (juce::Label::textColourId, juce::Colour (0xff151517));
        label->setJustificationType (juce::Justification::centred);
        label->setBorderSize ({});
        label->setInterceptsMouseClicks (false, false);
        label->setBounds (knobPlaces[i].captionBounds);
        addAndMakeVisible (*label);
        // The knob gets a bare pointer; the label itself stays owned by captions.
        knobs[i]->setExternalValueLabel (label.get(), knobPlaces[i].caption);
        captions.push_back (std::move (label));
    }
    for (size_t i = 0; i < knobPlaces.size(); ++i)
    {
        if (knobPlaces[i].small)
            knobs[i]->enableSynth24FilmstripStyle();
        else
            knobs[i]->enableSynth36FilmstripStyle();
    }
}

// Members are destroyed in reverse order of declaration, which would take the captions first
// without this explicit clear.
EnvelopePage::~EnvelopePage()
{
    // The captions outlive the knobs that write into them.
    knobs.clear();
}

void EnvelopePage::resized()
{
    // A resize that comes before all knobs exist has nothing complete to lay out.
    if (knobs.size() < knobPlaces.size())
        return;
    for (size_t i = 0; i < knobPlaces.size(); ++i)
        knobs[i]->setLayoutBounds (knobPlaces[i].knobBounds);
    knobs[5]->setVisible (true);
    knobs[6]->setVisible (true);
    graph->setBounds (graphBounds());
    for (auto& caption : captions)
        caption->toFront (false);
}

// The graphics origin here is the page's, and the drawing is not clipped to the graph's bounds as
// the graph's own paint would be.
void EnvelopePage::paintOverChildren (juce::Graphics& g)
{
    graph->paintLoopBracket (g);
}
} // namespace marlume::ui

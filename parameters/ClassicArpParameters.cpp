/*
 * Adds the arpeggiator engine switch and the classic arpeggiator's parameters to the layout: first
 * the settings for the whole pattern, then five parameters for each step, then one late choice.
 * Choice defaults are indices into the list beside them, so reordering or inserting a text changes
 * what a stored index means. The step count, the id arrays and the pattern length list all rest on
 * ids::numClassicArpSteps.
 */
#include "arp/ClassicArpAccents.h"
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterIds.h"

namespace marlume::parameters::building
{
namespace
{
    // Entry n reads as n + 1 steps, so index 0 is "1 Steps" and a reader of the choice has to add
    // one.
    juce::StringArray makeStepCountChoices()
    {
        juce::StringArray choices;

        for (int steps = 1; steps <= ids::numClassicArpSteps; ++steps)
            choices.add (juce::String (steps) + " Steps");

        return choices;
    }
} // namespace

void addArpeggiatorChoiceAndClassicArpParameters (Layout& layout)
{
    addChoice (layout, "arp_mode", "ARP Engine", { "NUVRA ARP", "CLASSIC ARP" }, 0);

    addChoice (layout, "classic_arp_order", "ARP Note Order",
               { "Up", "Down", "Up / Down", "Down / Up", "Up / Down (Repeat Ends)", "Down / Up (Repeat Ends)", "As Played",
                 "Chord", "Random", "Repeat Each x2", "Repeat Each x4", "Outside In", "Inside Out", "In then Out",
                 "Out then In", "Stepwise Up", "Stepwise Down", "Stepwise Up / Down", "Stepwise Down / Up" },
               0);
    // Default 10 is "1/16". Dotted comes before triplet here, the reverse of the delay effects'
    // division list, so an index must not be carried from one list to the other.
    addChoice (layout, "classic_arp_rate", "ARP Sync Rate",
               { "1/1", "1/2", "1/2D", "1/2T", "1/4", "1/4D", "1/4T", "1/8", "1/8D", "1/8T", "1/16", "1/16D", "1/16T",
                 "1/32", "1/32T", "1/64T" },
               10);
    addBool (layout, "classic_arp_rate_sync", "ARP Rate Sync", true);
    // Registered whatever the sync switch says, so the synced and the free rate each keep their
    // own value.
    addFloat (layout, "classic_arp_rate_hz", "ARP Free Rate", 0.25f, 32.0f, 4.0f, 0.01f, "Hz", 0.0f);
    // Default 15 is "16 Steps", which needs numClassicArpSteps to be at least 16.
    addChoice (layout, "classic_arp_steps", "ARP Pattern Length", makeStepCountChoices(), 15);
    addChoice (layout, "classic_arp_start", "ARP Pattern Start", { "Legato", "Note", "Song Position" }, 1);
    addChoice (layout, "classic_arp_play", "ARP Play Mode", { "Loop", "Once", "Random Steps" }, 0);
    addBool (layout, "classic_arp_latch", "ARP Latch", false);
    addFloat (layout, "classic_arp_length", "ARP Length", 1.0f, 100.0f, 82.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "classic_arp_swing", "ARP Swing", 0.0f, 100.0f, 0.0f, 0.01f, "%", 0.0f);
    addInt (layout, "classic_arp_octave", "ARP Octave", 1, 4, 2);
    addFloat (layout, "classic_arp_humanity", "ARP Humanity", 0.0f, 100.0f, 0.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "classic_arp_life", "ARP Life", 0.0f, 100.0f, 0.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "classic_arp_key_velocity", "ARP Key Velocity", 0.0f, 100.0f, 50.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "classic_arp_groove", "ARP Groove", 0.0f, 100.0f, 100.0f, 0.01f, "%", 0.0f);

    for (int step = 0; step < ids::numClassicArpSteps; ++step)
    {
        const auto index = (size_t) step;
        const auto name = "ARP Step " + juce::String (step + 1);
        // The accent table repeats when there are more steps than accents, so it may be shorter
        // than the pattern but must not be empty. With 16 accents, step index 16 would take accent
        // 0 again.
        const auto accent = arp::classic::accents[index % arp::classic::accents.size()];

        // The accent serves as the default velocity and so has to lie within 1..127.
        addInt (layout, ids::classicArp::velocities[index], name + " Velocity", 1, 127, accent);
        addFloat (layout, ids::classicArp::gates[index], name + " Length", 0.05f, 1.0f, 0.82f, 0.001f, "", 0.0f);
        addBool (layout, ids::classicArp::enabled[index], name + " Enabled", true);
        addBool (layout, ids::classicArp::ties[index], name + " Tie", false);
        addFloat (layout, ids::classicArp::grooves[index], name + " Groove Offset", -0.45f, 0.45f, 0.0f, 0.0001f, "", 0.0f);
    }

    // Added after all the steps and not beside "classic_arp_humanity"; moving it up would change
    // the order in which parameters are added.
    addChoice (layout, "classic_arp_humanity_mode", "ARP Humanity Target", { "Timing", "Velocity", "Timing + Velocity" }, 0);
}
} // namespace marlume::parameters::building

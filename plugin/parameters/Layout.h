#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/*
    How the host order comes about.

    createParameterLayout creates the 2,798 parameters family by family in one fixed order. Most
    of them go straight into the main run, whose order is frozen: hosts identify automation by
    the version hint, and the hint of a main-run parameter is its position. Three families were
    added after that order was fixed, so they are held back while the families are created and
    appended at the end, each in its own creation order:

        main run        1,477   hints 1..1477 (the frozen identity table)
        FX slots 09-16  1,128   hint 1478
        arpeggiators      177   hint 1479 ("arp_mode" and "classic_arp_*")
        output gains       16   hint 1480 ("fx_slot_NN_output_gain")

    Layout files each new parameter by its id and performs that final assembly. It lives only
    for one createParameterLayout call on the message thread.
*/
namespace marlume::parameters::building
{
/** The parameter id with its version hint: 1480 for slot output gains, 1479 for "arp_mode" and
    "classic_arp_*", the frozen table's position for a listed id, otherwise 1478. */
juce::ParameterID makeParameterID (const char* id);

class Layout
{
public:
    Layout() = default;
    ~Layout();

    Layout (const Layout&) = delete;
    Layout& operator= (const Layout&) = delete;

    /** Takes ownership and files the parameter in its run (see the essay above). */
    void add (std::unique_ptr<juce::AudioParameterFloat> parameter);
    void add (std::unique_ptr<juce::AudioParameterInt> parameter);
    void add (std::unique_ptr<juce::AudioParameterBool> parameter);
    void add (std::unique_ptr<juce::AudioParameterChoice> parameter);

    /** Appends the late-slot, arpeggiator and output-gain runs, in that order, to the main run
        and hands it over. The held-back runs are empty afterwards. */
    juce::AudioProcessorValueTreeState::ParameterLayout finish();

private:
    template <typename Parameter>
    void file (std::unique_ptr<Parameter> parameter);

    using Run = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    juce::AudioProcessorValueTreeState::ParameterLayout mainRun;
    Run lateSlotRun, arpeggiatorRun, outputGainRun;
};
} // namespace marlume::parameters::building

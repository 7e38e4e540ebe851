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

/**
    What an edition changes in the one layout builder. The synthesiser's rules
    are the defaults: every parameter is kept and the output parameters keep
    their places in the main run.
*/
struct LayoutRules
{
    using IdRule = bool (*) (const juce::String& id);

    /** The admission rule: a parameter it refuses is destroyed as soon as it
        is built. Null keeps every parameter. */
    IdRule supports = nullptr;

    /** When set, the parameters it holds for form a run of their own right
        after the main run, with the version hint 1475. */
    IdRule outputOrMacro = nullptr;

    /** "master_volume" as "Output Volume", a linear gain of 0 to 2 with unity
        as default, in place of the synthesiser's skewed "Master Volume". */
    bool linearOutputVolume = false;
};

class Layout
{
public:
    Layout() = default;
    explicit Layout (LayoutRules rulesToUse) : rules (rulesToUse) {}
    ~Layout();

    const LayoutRules& getRules() const noexcept { return rules; }

    /** makeParameterID under this layout's rules: the output-and-macro run's
        hint where the rules give that run. */
    juce::ParameterID makeParameterID (const char* id) const;

    Layout (const Layout&) = delete;
    Layout& operator= (const Layout&) = delete;

    /** Takes ownership and files the parameter in its run (see the essay above). */
    void add (std::unique_ptr<juce::AudioParameterFloat> parameter);
    void add (std::unique_ptr<juce::AudioParameterInt> parameter);
    void add (std::unique_ptr<juce::AudioParameterBool> parameter);
    void add (std::unique_ptr<juce::AudioParameterChoice> parameter);

    /** Appends the output-and-macro (when the rules have it), late-slot, arpeggiator and
        output-gain runs, in that order, to the main run and hands it over. The held-back runs are
        empty afterwards. */
    juce::AudioProcessorValueTreeState::ParameterLayout finish();

private:
    template <typename Parameter>
    void file (std::unique_ptr<Parameter> parameter);

    using Run = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    LayoutRules rules;
    juce::AudioProcessorValueTreeState::ParameterLayout mainRun;
    Run outputAndMacroRun, lateSlotRun, arpeggiatorRun, outputGainRun;
};
} // namespace marlume::parameters::building

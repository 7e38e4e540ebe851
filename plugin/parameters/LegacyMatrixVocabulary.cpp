/*
 * Builds source and target labels as two flat lists in which a label's position is its index. Both
 * lists are appended block by block in a fixed sequence, so adding, dropping or moving one label
 * shifts the labels behind it. targetLabels takes fixed texts from the two tables and per-slot
 * texts from addSlotBlock, while isBipolarSource depends on the positions that sourceLabels gives
 * the LFOs.
 */
#include "plugin/parameters/LegacyMatrixVocabulary.h"

#include <initializer_list>

namespace marlume::parameters::building
{
namespace
{
    // Scales every slot block: a ninth slot would lengthen the first block by 7 labels and so move
    // all targets from 164 on.
    constexpr int numLegacySlots = 8;

    // Targets 0..107: the synth's own targets.
    constexpr const char* synthTargetLabels[] = {
        "Amp Level", "Master Coarse", "Master Fine", "Glide Time", "Pitch Bend Range", "VCO I Coarse", "VCO I Fine",
        "VCO I Phase", "VCO II Coarse", "VCO II Fine", "VCO II Phase", "VCO I Wave", "VCO II Wave", "VCO I Level",
        "VCO II Level", "VCO I Drift", "VCO II Drift", "VCO Balance", "Mixer Drive", "Mixer Trim (Legacy)", "Noise Level",
        "Noise Tone", "Noise Pan", "Filter Cutoff", "Filter Resonance", "Filter Drive", "Filter Key Track",
        "Filter Trim (Legacy)",
        "ENV 1 Attack", "ENV 1 Decay", "ENV 1 Sustain", "ENV 1 Release", "ENV 1 Velocity",
        "ENV 2 Attack", "ENV 2 Decay", "ENV 2 Sustain", "ENV 2 Release", "ENV 2 Velocity",
        "ENV 3 Attack", "ENV 3 Decay", "ENV 3 Sustain", "ENV 3 Release", "ENV 3 Velocity",
        "ENV 4 Attack", "ENV 4 Decay", "ENV 4 Sustain", "ENV 4 Release", "ENV 4 Velocity",
        "LFO 1 Rate", "LFO 1 Depth", "LFO 1 Phase", "LFO 1 LR Phase", "LFO 1 Fade", "LFO 1 Delay", "LFO 1 Smooth",
        "LFO 2 Rate", "LFO 2 Depth", "LFO 2 Phase", "LFO 2 LR Phase", "LFO 2 Fade", "LFO 2 Delay", "LFO 2 Smooth",
        "LFO 3 Rate", "LFO 3 Depth", "LFO 3 Phase", "LFO 3 LR Phase", "LFO 3 Fade", "LFO 3 Delay", "LFO 3 Smooth",
        "LFO 4 Rate", "LFO 4 Depth", "LFO 4 Phase", "LFO 4 LR Phase", "LFO 4 Fade", "LFO 4 Delay", "LFO 4 Smooth",
        "ENV 1 Hold", "ENV 2 Hold", "ENV 3 Hold", "ENV 4 Hold",
        "LFO 1 Wave", "LFO 2 Wave", "LFO 3 Wave", "LFO 4 Wave",
        "VCO 1 Unison Detune", "VCO 1 Unison Spread", "VCO 1 Unison Blend",
        "VCO 2 Unison Detune", "VCO 2 Unison Spread", "VCO 2 Unison Blend",
        "NUVRA ARP Rate", "NUVRA ARP Density", "NUVRA ARP Gate", "NUVRA ARP Octave", "NUVRA ARP Scatter",
        "NUVRA ARP Velocity", "NUVRA ARP Original Key", "NUVRA ARP Timing Amount",
        "VCO 1 Unison Voices", "VCO 2 Unison Voices", "Master Volume",
        "ENV 1 Depth", "ENV 2 Depth", "ENV 3 Depth", "ENV 4 Depth",
        "VCO I Pan", "VCO II Pan", "Stereo Width"
    };

    // Targets 236..238, between the reverb and stereo-delay slot blocks.
    constexpr const char* subTargetLabels[] = { "SUB Octave", "SUB Phase", "SUB Level" };

    /** One effect block over slots 1 to 8: "FX Slot <n> <label>" for each label, slot by slot. */
    void addSlotBlock (juce::StringArray& labels, std::initializer_list<const char*> blockLabels)
    {
        // Slots are the outer loop, so a label's offset in its block is (slot - 1) * labels per
        // slot + label position. Slot 3 "Reverb Decay", third of nine labels, sits at 2 * 9 + 2 =
        // 20.
        for (int slot = 1; slot <= numLegacySlots; ++slot)
            for (const auto* label : blockLabels)
                labels.add ("FX Slot " + juce::String (slot) + " " + label);
    }
} // namespace

juce::StringArray LegacyMatrixVocabulary::sourceLabels()
{
    juce::StringArray labels { "ENV 1", "ENV 2", "ENV 3", "ENV 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4" };

    // Sources 8..15; the text counts from 1, so source 8 reads "Macro 1".
    for (int macro = 1; macro <= 8; ++macro)
        labels.add ("Macro " + juce::String (macro));

    // Sources 16..23, which brings the list to 24.
    labels.addArray (juce::StringArray { "Velocity", "Key Track", "Mod Wheel", "Aftertouch", "MPE Y", "MPE Z", "XY Pad X", "XY Pad Y" });
    // Checks the count in debug builds only; two swapped labels would pass unnoticed.
    jassert (labels.size() == numSources);
    return labels;
}

bool LegacyMatrixVocabulary::isBipolarSource (int sourceIndex) noexcept
{
    // These are the positions of "LFO 1" to "LFO 4" in sourceLabels, so the two must change
    // together. Other indices, negative ones included, give false.
    return sourceIndex >= 4 && sourceIndex <= 7;
}

juce::StringArray LegacyMatrixVocabulary::targetLabels()
{
    juce::StringArray labels;

    for (const auto* label : synthTargetLabels)
        labels.add (label);

    // Targets 108..163: 7 labels for each of 8 slots.
    addSlotBlock (labels, { "Mix", "Size", "Decay", "Shimmer", "Diffusion", "Tone", "Motion" });
    // Targets 164..235, which puts slot 3 "Reverb Decay" at 164 + 20 = 184.
    addSlotBlock (labels, { "Reverb Mix", "Reverb Size", "Reverb Decay", "Reverb Diffusion", "Reverb Damping",
                            "Reverb Modulation", "Reverb Pre-Delay", "Reverb Low Cut", "Reverb High Cut" });

    for (const auto* label : subTargetLabels)
        labels.add (label);

    // Targets 239..318, directly after the three sub targets.
    addSlotBlock (labels, { "Delay Mix", "Delay Feedback", "Delay Cross Feedback", "Delay Left Time", "Delay Right Time",
                            "Delay Time", "Delay Low Cut", "Delay High Cut", "Delay Width", "Delay Duck" });
    // Targets 319..326. Moving this label into the first block would renumber everything from 115
    // on.
    addSlotBlock (labels, { "Shimmer Shift" });
    // Targets 327..398.
    addSlotBlock (labels, { "Distortion Drive", "Distortion Bias", "Distortion Tone", "Distortion Dynamics", "Distortion Mix",
                            "Distortion Pre Cutoff", "Distortion Pre Q", "Distortion Post Cutoff", "Distortion Post Q" });
    // Targets 399..406, one per slot.
    addSlotBlock (labels, { "Character" });
    // Targets 407..494.
    addSlotBlock (labels, { "Micro Grain Activity", "Micro Grain Repeats", "Micro Grain Shape", "Micro Grain Time",
                            "Micro Grain Mix", "Micro Grain Mod Rate", "Micro Grain Mod Depth", "Micro Grain Space",
                            "Micro Grain Cutoff", "Micro Grain Resonance", "Micro Grain Sensitivity" });
    // Targets 495..534. The slot prefix keeps "FX Slot 1 Filter Cutoff" distinct from the synth's
    // own "Filter Cutoff" at 23.
    addSlotBlock (labels, { "Filter Cutoff", "Filter Resonance", "Filter Drive", "Filter Key Track", "Filter Mix" });

    jassert (labels.size() == numTargets);
    return labels;
}
} // namespace marlume::parameters::building

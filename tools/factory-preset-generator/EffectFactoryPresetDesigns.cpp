#include "tools/factory-preset-generator/FactoryPresetDesigns.h"

#include "tools/factory-preset-generator/PresetStateBuilder.h"

/*
    The effect edition's factory pack, "Workbench": a few chains that show
    the rack on an input signal: a plate, a tape echo, a driven speaker and a
    moving filter, each with a macro or an LFO on its main control. Every
    design starts from the edition's default state (an empty rack at unity
    output) and sets only what the chain needs.
*/

namespace marlume::tools
{
namespace
{
using B = PresetStateBuilder;

constexpr int lfo1 = 4, macro1 = 8, macro2 = 9;

void quietPlate (B& b)
{
    const auto s = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (s, "reverb_mode", "Plate").setSlot (s, "reverb_mix", 0.28f).setSlot (s, "reverb_size", 0.5f);
    b.setSlot (s, "reverb_decay", 2.1f).setSlot (s, "reverb_damping", 0.5f);
    b.route (macro1, "fx_slot_01_reverb_mix", 0.5f).nameMacro (0, "Wet");
}

void copperEcho (B& b)
{
    const auto echo = b.addEffect ("stereo_delay");
    b.chooseSlot (echo, "delay_time_mode", "Sync").chooseSlot (echo, "delay_sync_division_left", "1/8D");
    b.chooseSlot (echo, "delay_sync_division_right", "1/4").setSlot (echo, "delay_mix", 0.3f);
    b.setSlot (echo, "delay_feedback", 0.42f).setSlot (echo, "delay_high_cut", 5200.0f).setSlot (echo, "delay_low_cut", 180.0f);

    const auto tape = b.addEffect ("cassette");
    b.setSlot (tape, "cassette_drive", 0.3f).setSlot (tape, "cassette_wow", 0.25f).setSlot (tape, "cassette_flutter", 0.2f);
    b.setSlot (tape, "cassette_noise", 0.04f).setSlot (tape, "cassette_mix", 0.7f);
    b.route (macro1, "fx_slot_01_delay_feedback", 0.35f).nameMacro (0, "Repeats");
}

void rustedCone (B& b)
{
    const auto drive = b.addEffect ("flexible_distortion");
    b.chooseSlot (drive, "distortion_mode", "Tube").setSlot (drive, "distortion_drive", 0.45f);
    b.setSlot (drive, "distortion_mix", 0.8f).setSlot (drive, "distortion_tone", -0.2f);

    const auto band = b.addEffect ("multimode_filter");
    b.chooseSlot (band, "filter_model", "BP").setSlot (band, "filter_cutoff", 1600.0f).setSlot (band, "filter_resonance", 0.3f);
    b.route (macro1, "fx_slot_01_distortion_drive", 0.4f).route (macro2, "fx_slot_02_filter_cutoff", 0.3f, true);
    b.nameMacro (0, "Drive").nameMacro (1, "Tone");
}

void tidalSweep (B& b)
{
    const auto sweep = b.addEffect ("multimode_filter");
    b.chooseSlot (sweep, "filter_model", "Formant").setSlot (sweep, "filter_cutoff", 900.0f);
    b.setSlot (sweep, "filter_resonance", 0.35f);
    b.set ("lfo1_depth", 0.6f);
    b.route (lfo1, "fx_slot_01_filter_cutoff", 0.45f, true);

    const auto wide = b.addEffect ("bbd_chorus");
    b.setSlot (wide, "bbd_mode_i", 1.0f).setSlot (wide, "bbd_mode_ii", 0.0f).setSlot (wide, "bbd_mix", 0.35f);
}
} // namespace

const std::vector<FactoryPackDesign>& effectFactoryPacks()
{
    static const std::vector<FactoryPackDesign> packs{
        {"Workbench", "Workbench", 1, "Plates, tape echoes, driven speakers and moving filters for any input",
         juce::Colour (0xff8fb070), juce::Colour (0xff2a3026)},
    };
    return packs;
}

const std::vector<FactoryPresetDesign>& effectFactoryPresets()
{
    static const std::vector<FactoryPresetDesign> presets{
        {"Workbench", "Quiet Plate", "Reverb", {"Plate", "Subtle"}, quietPlate},
        {"Workbench", "Copper Echo", "Delay", {"Tape", "Sync"}, copperEcho},
        {"Workbench", "Rusted Cone", "Distortion", {"Drive", "Lo-Fi"}, rustedCone},
        {"Workbench", "Tidal Sweep", "Filter", {"Moving", "Wide"}, tidalSweep},
    };
    return presets;
}
} // namespace marlume::tools

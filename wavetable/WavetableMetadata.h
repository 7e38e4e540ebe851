#pragma once

#include <array>
#include <string_view>

namespace marlume::wavetable
{
/** A built-in continuous wavetable, 0 to 24, in catalogue order. */
using WavetableID = int;

inline constexpr int numBuiltInWavetables = 25;

/** One row of the built-in wavetable catalogue. */
struct WavetableMetadata
{
    WavetableID id;
    std::string_view category;    // browser category, such as "ANALOG"
    std::string_view displayName; // also the choice text of the oscillators' wavetable parameters
    std::string_view assetName;   // file stem of the table's asset, such as "analog_basic_1"
    std::string_view description; // one line for the browser
};

/**
    The 25 built-in continuous wavetables in WavetableID order. The oscillators' wavetable
    choice index i selects row i, so the order is part of the saved state: never reorder.
*/
inline constexpr std::array<WavetableMetadata, numBuiltInWavetables> metadata { {
    { 0, "ANALOG", "Analog Basic 1", "analog_basic_1", "Balanced analog morph" },
    { 1, "ANALOG", "Analog Basic 2", "analog_basic_2", "Rounded vintage morph" },
    { 2, "ANALOG", "Analog Basic 3", "analog_basic_3", "Bright analog pulse morph" },
    { 3, "ANALOG", "Analog Basic 4", "analog_basic_4", "Dense analog pulse morph" },
    { 4, "PULSE", "Wide to Thin", "wide_to_thin", "Centred analog pulse-width sweep" },
    { 5, "PULSE", "Dual Pulse", "dual_pulse", "Two moving pulse components" },
    { 6, "PULSE", "Offset Square", "offset_square", "Fundamental and octave-square stack" },
    { 7, "PULSE", "Hollow Width", "hollow_width", "Pulse-width sweep with a moving notch" },
    { 8, "PARTIALS", "Odd Rise", "odd_rise", "Progressively introduced odd harmonics" },
    { 9, "PARTIALS", "Even Rise", "even_rise", "Fundamental with rising even harmonics" },
    { 10, "PARTIALS", "Hollow Stack", "hollow_stack", "Odd spectrum with a travelling notch" },
    { 11, "PARTIALS", "Organ Stack", "organ_stack", "Integer-harmonic organ registrations" },
    { 12, "VOWEL", "Open Vowels", "open_vowels", "AH to UH to AW to OH formants" },
    { 13, "VOWEL", "Closed Vowels", "closed_vowels", "EE to IH to EH to OO formants" },
    { 14, "VOWEL", "Nasal Shift", "nasal_shift", "Vowel spectrum with nasal pole and anti-formants" },
    { 15, "VOWEL", "Breath Tone", "breath_tone", "Deterministic high-harmonic breath texture" },
    { 16, "EDGE", "Fold Sweep", "fold_sweep", "Oversampled sine-fold progression" },
    { 17, "EDGE", "Phase Teeth", "phase_teeth", "Integer phase-distortion anchors" },
    { 18, "EDGE", "Glass Ring", "glass_ring", "Tonal integer ring spectra" },
    { 19, "EDGE", "Metal Cut", "metal_cut", "Sparse metallic harmonic combs" },
    { 20, "COMPLEX", "Split Spectrum", "split_spectrum", "Independent low and high spectral bodies" },
    { 21, "COMPLEX", "Air Layer", "air_layer", "Stable body with increasing high-frequency sheen" },
    { 22, "COMPLEX", "Noise Harmonics", "noise_harmonics", "Deterministic noise-like harmonic bins" },
    { 23, "COMPLEX", "Cross Morph", "cross_morph", "Additive, pulse, fold and comb progression" },
    { 24, "HARDWARE", "Discrete Six", "discrete_continuum", "Continuous discrete-analog hardware sweep" },
} };

/** Tabs of the wavetable browser, in order: the seven categories of the table
    catalogue, then the sample layer's samples. */
inline constexpr std::array<std::string_view, 8> categories { "ANALOG", "PULSE",   "PARTIALS", "VOWEL",
                                                              "EDGE",   "COMPLEX", "HARDWARE", "NUVRA ARP SAMPLES" };

namespace catalog
{
/** The sample layer's samples as the browser's last tab lists them. */
inline constexpr std::array<std::string_view, 6> sampleNames { "NUVRA ARP 1", "NUVRA ARP 2", "NUVRA ARP 3",
                                                               "NUVRA ARP 4", "NUVRA ARP 5", "NUVRA ARP 6" };
} // namespace catalog

namespace discreteAsset
{
/** A built-in discrete waveform bank, 0 to 4, in catalogue order. */
using BankID = int;

inline constexpr int numBanks = 5;

/** One row of the discrete waveform catalogue. */
struct Metadata
{
    BankID id;
    std::string_view assetName;   // file stem of the bank's asset, such as "dds_core"
    std::string_view displayName; // such as "DDS CORE"
    int selectionCount;           // single-cycle waveforms in the bank
};

/**
    The five discrete banks in BankID order, 47 waveforms in all. The asset
    of a bank must hold exactly its selection count of waveforms.
*/
inline constexpr std::array<Metadata, numBanks> metadata { {
    { 0, "dds_core", "DDS CORE", 4 },
    { 1, "dds_alt_a", "DDS ALT A", 16 },
    { 2, "dds_alt_b", "DDS ALT B", 16 },
    { 3, "vco_921", "921 VCO", 4 },
    { 4, "poly_3340", "3340 POLY", 7 },
} };
} // namespace discreteAsset
} // namespace marlume::wavetable

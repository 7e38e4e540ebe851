#pragma once

#include <array>
#include <cstdint>

namespace marlume::synth
{
struct VcoParameters
{
    std::int32_t wavetable = 0;      // built-in table 0..24
    std::int32_t discreteSource = 0; // 0..5
    float wavePosition = 0.0f;       // 0..1
    float coarse = 0.0f;             // semitones, -96..96
    float fine = 0.0f;               // cents, -200..200
    float level = 1.0f;              // 0..1
    float pan = 0.0f;                // -1..1
    float phase = 0.0f;              // degrees, up to 360
    bool randomPhase = true;
    float drift = 0.0f;              // 0..1
    float frequencyAmount = 0.0f;    // 0..100; the engine always sends 0
    std::int32_t unisonVoices = 1;   // 1..8
    float unisonDetune = 0.0f;       // 0..50
    float unisonSpread = 0.0f;       // 0..1
    float unisonBlend = 0.0f;        // 0..1
    std::int32_t sampleSource = 0;   // 0..6
};

struct SubParameters
{
    bool enabled = false;
    std::int32_t octave = -1;
    std::int32_t shape = 0; // 0..3
    float phase = 0.0f;
    float level = 0.0f;
    float coarse = 0.0f;
    float fine = 0.0f;
};

struct NoiseParameters
{
    std::int32_t type = 0; // 0..6
    float level = 0.0f;
    float tone = 20000.0f; // Hz
    float pan = 0.0f;
    bool pitchKeyTracking = false;
};

struct OscillatorMixerParameters
{
    float vco1Level = 1.0f;
    float vco2Level = 1.0f;
    float vcoBalance = 0.0f;
    float drive = 0.0f;
    float output = 1.0f;
};

struct FilterParameters
{
    std::int32_t type = 0; // 0..8
    float cutoffHz = 20000.0f;
    float resonance = 0.0f;
    float drive = 0.0f;
    float keyTracking = 0.0f;
    float output = 1.0f;
    float vowel = 0.0f;
    bool analog = false;
};

struct FilterInputRoutingParameters
{
    bool sub = true;
    bool vco1 = true;
    bool vco2 = true;
    bool noise = true;
};

struct SynthFilterSectionParameters
{
    bool filter2Enabled = false;
    bool serial = true;
    float filter1Mix = 1.0f;
    float filter2Mix = 1.0f;
};

/** The plain block of synth parameters the DSP engine hands the synth engine
    once per block. Built on the audio thread's stack. */
struct SynthControlBlock
{
    double tempoBpm = 120.0;
    std::int32_t voiceMode = 0;
    std::int32_t notePriority = 0;
    std::int32_t voiceCount = 8;
    bool mpeEnabled = false;
    float masterCoarse = 0.0f;
    float masterFine = 0.0f;
    float glideMs = 0.0f;
    bool glideLegato = false;
    std::int32_t bendUpSemitones = 2;
    std::int32_t bendDownSemitones = 2;
    std::array<float, 8> macros {};
    float xyPadX = 0.5f;
    float xyPadY = 0.5f;
    std::array<VcoParameters, 2> vco {};
    float pmAmount = 0.0f;
    SubParameters sub {};
    NoiseParameters noise {};
    OscillatorMixerParameters mixer {};
    FilterParameters filter1 {};
    FilterInputRoutingParameters filter1Inputs {};
    FilterParameters filter2 {};
    FilterInputRoutingParameters filter2Inputs {};
    SynthFilterSectionParameters section {};
};
} // namespace marlume::synth

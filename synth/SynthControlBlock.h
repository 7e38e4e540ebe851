#pragma once

#include "modulation/EnvelopeParameters.h"
#include "modulation/LfoParameters.h"

#include <array>
#include <cstdint>

/*
    The plain per-block record of synth settings that the DSP engine fills on the
    audio thread's stack and hands to MarlumeSynthEngine::applyControlBlock once per
    block. Plain values only: no pointers except the LFOs' custom shape tables, which
    the engine keeps alive for the block.

    The member defaults are the values every block starts from. The readers then
    overwrite every field (a missing parameter reads as its own fallback), except
    filter 2 and its inputs while filter 2 is off, which keep these defaults. The
    envelope and LFO defaults are the sets the readers fall back to field by field.
*/
namespace marlume::synth
{
/** Menu position of the voice filter kinds ("LP 12", "LP 18", "LP 24", "LP 36",
    "HP", "BP", "Notch", "Comb", "Formant") -> the filter type number the voice
    filter implements. */
inline constexpr std::array<std::int32_t, 9> filterTypesInProductOrder { 0, 5, 1, 6, 2, 3, 4, 7, 8 };

struct VcoParameters
{
    std::int32_t wavetableIndex = 0; // built-in table; the synth clamps to 0..24
    std::int32_t discreteSource = 0; // 0..5
    float wavePosition = 0.5909f;    // 0..1
    float coarseSemitones = 0.0f;    // incl. master coarse, -96..96
    float fineCents = 0.0f;          // incl. master fine, -200..200
    float level = 1.0f;              // 0..1
    float pan = 0.0f;                // -1..1
    float phaseDegrees = 0.0f;       // 0..360
    bool randomPhase = true;         // each note starts every unison voice at a random phase
    float drift = 0.02f;             // 0..1
    float tuningOffsetCents = 0.0f;  // -100..100; the engine always sends 0
    std::int32_t unisonVoices = 1;   // 1..8
    float unisonDetuneCents = 12.0f; // 0..50
    float unisonSpread = 0.75f;      // 0..1
    float unisonBlend = 1.0f;        // 0..1
    std::int32_t sampleSource = 0;   // 0 wavetable, 1..6 sample layers
};

struct SubParameters
{
    bool enabled = false;
    std::int32_t octave = -1;  // -2..0
    std::int32_t shape = 0;    // 0..3
    float phaseDegrees = 0.0f;
    float level = 1.0f;        // 0..1
    float semitoneOffset = 0.0f; // master coarse
    float centOffset = 0.0f;     // master fine
};

struct NoiseParameters
{
    std::int32_t type = 0;     // 0..6
    float level = 0.0f;        // 0..1
    float toneHz = 8000.0f;
    float pan = 0.0f;          // -1..1
    bool pitchKeyTracking = false;
};

struct OscillatorMixerParameters
{
    float vco1Level = 1.0f;
    float vco2Level = 0.0f;
    float balance = 0.0f;      // -1..1
    float driveDb = 0.0f;
    float outputLevel = 0.85f; // 0..1
};

struct FilterParameters
{
    std::int32_t type = 1;     // filter type 0..8 (see filterTypesInProductOrder)
    float cutoffHz = 20000.0f;
    float resonance = 0.1f;
    float driveDb = 0.0f;
    float keyTracking = 0.0f;  // 0..1
    float output = 0.85f;      // 0..1
    float vowel = 0.0f;        // 0..4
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

/** Envelope 1 shapes the amplifier: full sustain, short release, half velocity. */
inline constexpr modulation::EnvelopeParameters defaultAmpEnvelope {
    .attack = 0.0005f, .hold = 0.0f, .decay = 0.2f, .sustain = 1.0f, .release = 0.001f, .velocity = 0.5f, .depth = 1.0f
};

inline constexpr modulation::EnvelopeParameters defaultModulationEnvelope {
    .attack = 0.0005f, .hold = 0.0f, .decay = 0.25f, .sustain = 0.0f, .release = 0.2f, .velocity = 0.0f, .depth = 1.0f
};

/** LFOs 1 and 2 run free by default; LFOs 3 and 4 restart with each note. */
inline constexpr modulation::LfoParameters defaultFreeLfo { .retrigger = false };
inline constexpr modulation::LfoParameters defaultRetriggeredLfo { .retrigger = true };

/** One block of synth settings, built on the audio thread's stack. */
struct SynthControlBlock
{
    static constexpr int numEnvelopes = 4;
    static constexpr int numLfos = 4;

    double tempoBpm = 120.0;
    std::int32_t voiceMode = 0;      // 0 poly, 1 mono, 2 legato
    std::int32_t notePriority = 0;   // 0 latest, 1 lowest, 2 highest
    std::int32_t voiceCount = 16;
    bool mpeEnabled = false;
    float masterCoarse = 0.0f;       // semitones
    float masterFine = 0.0f;         // cents
    float glideTimeMs = 0.0f;
    bool glideLegatoOnly = false;
    std::int32_t pitchBendUpSemitones = 2;
    std::int32_t pitchBendDownSemitones = 2;
    std::array<float, 8> macros {};
    std::array<float, 2> xyPad { 0.5f, 0.5f };   // x, y
    VcoParameters vco1 {};
    VcoParameters vco2 { .wavetableIndex = 1, .wavePosition = 0.0f, .level = 0.0f };
    float pmAmount = 0.0f;           // 0..1
    SubParameters sub {};
    NoiseParameters noise {};
    OscillatorMixerParameters mixer {};
    FilterParameters filter1 {};
    FilterInputRoutingParameters filter1Input {};
    FilterParameters filter2 {};
    FilterInputRoutingParameters filter2Input {};
    SynthFilterSectionParameters filterSection {};
    std::array<modulation::EnvelopeParameters, numEnvelopes> envelopes { defaultAmpEnvelope, defaultModulationEnvelope,
                                                                          defaultModulationEnvelope, defaultModulationEnvelope };
    std::array<modulation::LfoParameters, numLfos> lfos { defaultFreeLfo, defaultFreeLfo,
                                                          defaultRetriggeredLfo, defaultRetriggeredLfo };
};
} // namespace marlume::synth

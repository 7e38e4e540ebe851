#pragma once

#include "modulation/CustomLfoTable.h"

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** One LFO's settings as read from the host parameters once per block. The
    values arrive unclamped; ModulationLFO::setParameters clamps them:
    rate 0.01..20 Hz, depth 0..1, waveform 0..6, syncRate 0..13, phase and
    lrPhase 0..360 degrees, fade and delay 0..10 s, smooth 0..1.
*/
struct LfoParameters
{
    std::int32_t mode = 0;          // 0 "Mono" (shared), 1 "Poly" (per voice)
    float rate = 1.0f;              // Hz, free-running
    float depth = 1.0f;
    std::int32_t waveform = 0;      // LfoWaveform
    bool sync = false;
    std::int32_t syncRate = 4;      // index into lfoSyncDivisions, 4 = "1/4"
    float phase = 0.0f;             // start phase, degrees
    float lrPhase = 0.0f;           // distance between left and right, degrees
    float fade = 0.0f;              // fade-in after the delay, s
    float delay = 0.0f;             // silence after a note on, s
    bool retrigger = true;
    bool oneShot = false;
    float smooth = 0.0f;
    const CustomLfoTable* customShape = nullptr; // read only inside setParameters
    std::uint64_t customShapeGeneration = 0;
};

/** Built-in waveforms; the names are the choice texts of the waveform
    parameter.
*/
enum class LfoWaveform : std::int32_t
{
    sine = 0,           // "Sine"
    triangle = 1,       // "Triangle"
    sawUp = 2,          // "Saw Up"
    sawDown = 3,        // "Saw Down"
    square = 4,         // "Square"
    sampleAndHold = 5,  // "Sample & Hold"
    smoothRandom = 6    // "Smooth Random"
};

/** Which LFOs a frame advances: all, only "Mono" ones (the synth engine's
    shared block) or only "Poly" ones (a voice). Any other value acts as all.
*/
enum class LfoRenderScope : std::int32_t
{
    all = 0,
    monoOnly = 1,
    polyOnly = 2
};

struct LfoSyncDivision
{
    const char* label;
    double beats; // beats per LFO cycle
};

/** Tempo-sync divisions, index = syncRate 0..13. The labels are the choice
    texts of the sync-rate parameter. A synced LFO runs at
    (tempo / 60) / beats cycles per second.
*/
inline constexpr std::array<LfoSyncDivision, 14> lfoSyncDivisions {{
    { "4 Bar", 16.0 },
    { "2 Bar", 8.0 },
    { "1 Bar", 4.0 },
    { "1/2", 2.0 },
    { "1/4", 1.0 },
    { "1/8", 0.5 },
    { "1/16", 0.25 },
    { "1/32", 0.125 },
    { "1/4D", 1.5 },
    { "1/8D", 0.75 },
    { "1/16D", 0.375 },
    { "1/4T", 2.0 / 3.0 },
    { "1/8T", 1.0 / 3.0 },
    { "1/16T", 1.0 / 6.0 },
}};

} // namespace marlume::modulation

#pragma once

#include "arp/ClassicArpAccents.h"

#include <array>
#include <cstdint>

namespace marlume::arp::classic
{
struct StepSettings
{
    float velocity = 96.0f;     // MIDI velocity 1..127
    float gate = 0.82f;         // fraction of the step, 0.05..1
    float grooveOffset = 0.0f;  // timing offset in steps, -0.45..0.45
    bool enabled = true;
    bool tie = false;

    friend bool operator== (const StepSettings&, const StepSettings&) = default;
};

/** The classic arpeggiator's settings for one block, written field by field
    by the DSP engine. A default-constructed record holds the values the
    router receives while the classic arpeggiator is not both selected and
    powered. */
struct Settings
{
    std::int32_t order = 0;         // note order choice 0..18
    std::int32_t steps = 16;        // pattern length in steps, 1..32
    std::int32_t start = 1;         // 0 legato, 1 note, 2 song position
    std::int32_t play = 0;          // 0 loop, 1 once, 2 random steps
    std::int32_t octave = 2;        // 1..4
    std::int32_t rate = 10;         // synced rate choice 0..15 (10 = 1/16)
    std::int32_t humanityMode = 0;  // 0 timing, 1 velocity, 2 both
    float rateHz = 4.0f;            // free rate, 0.25..32 Hz
    float length = 82.0f;           // percent, 1..100
    float swing = 0.0f;             // percent
    float humanity = 0.0f;          // percent
    float life = 0.0f;              // percent
    float keyVelocity = 50.0f;      // percent
    float groove = 100.0f;          // percent
    bool rateSync = true;
    bool latch = false;
    std::array<StepSettings, 32> stepSettings {};

    friend bool operator== (const Settings&, const Settings&) = default;
};
} // namespace marlume::arp::classic

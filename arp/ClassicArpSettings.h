#pragma once

#include "arp/ClassicArpAccents.h"

#include <array>
#include <cstdint>

namespace marlume::arp::classic
{
struct Step
{
    float velocity = 100.0f;
    float gate = 0.5f;
    float groove = 0.0f;
    bool on = true;
    bool tie = false;
};

/** The classic arpeggiator's settings for one block, written field by field
    by the DSP engine. */
struct Settings
{
    std::int32_t order = 0;
    std::int32_t steps = 16;
    std::int32_t start = 0;
    std::int32_t play = 0;
    std::int32_t octave = 1;
    std::int32_t rateIndex = 0;
    std::int32_t humanityMode = 0;
    float rateHz = 8.0f;
    float length = 1.0f;
    float swing = 0.0f;
    float humanity = 0.0f;
    float life = 0.0f;
    float keyVelocity = 0.0f;
    float grooveAmount = 0.0f;
    bool rateSync = true;
    bool latch = false;
    std::array<Step, 32> stepSettings {};
};
} // namespace marlume::arp::classic

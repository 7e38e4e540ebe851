#pragma once

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>

namespace marlume::synth::filtercore
{
/** The rate the comb and formant cores compute with: the rate they run at,
    so they stay in tune at every host rate (44,100 Hz when not a positive
    number). Limited to 8 kHz .. 768 kHz, which holds every rate a host uses
    and bounds the comb's delay memory. */
inline double combFormantSampleRate (double sampleRate) noexcept
{
    return std::clamp (sanitiseSampleRate (sampleRate), 8000.0, 768000.0);
}
} // namespace marlume::synth::filtercore

#pragma once

#include <array>

namespace marlume::arp::classic
{
/** One synced step length of the classic arpeggiator: the name the rate
    choice shows and the step's length in beats (quarter notes). */
struct Rate
{
    const char* name;
    double beats;
};

/** Indexed by Settings::rateIndex; index 10 ("1/16") is the default. */
inline constexpr std::array<Rate, 16> rateBeats{{
    {"1/1", 4.0},
    {"1/2", 2.0},
    {"1/2D", 3.0},
    {"1/2T", 4.0 / 3.0},
    {"1/4", 1.0},
    {"1/4D", 1.5},
    {"1/4T", 2.0 / 3.0},
    {"1/8", 0.5},
    {"1/8D", 0.75},
    {"1/8T", 1.0 / 3.0},
    {"1/16", 0.25},
    {"1/16D", 0.375},
    {"1/16T", 1.0 / 6.0},
    {"1/32", 0.125},
    {"1/32T", 1.0 / 12.0},
    {"1/64T", 1.0 / 24.0},
}};
} // namespace marlume::arp::classic

#pragma once

#include <array>
#include <cstddef>

/*
    Id tables of the parameter families that other parts of the plug-in address by index:
    the macros, the legacy matrix rows, the classic arpeggiator's steps and the 142
    parameters of each of the 16 FX slots.

    Every entry points at a string literal with static storage, so its address never
    changes for the life of the process. The audio thread's parameter cache is keyed by
    that address: always pass these pointers (not copies of the text) to the engine's
    parameter reader. The tables are constant data, safe to read from any thread.
*/
namespace marlume::parameters::ids
{
inline constexpr int numFxSlots = 16;
inline constexpr int numMacros = 8;
inline constexpr int numLegacyMatrixRows = 16;
inline constexpr int numClassicArpSteps = 32;

/** 16 rows (slot 1 first) of N ids in the effect group's parameter order. */
template <std::size_t N>
using FxSlotIdTable = std::array<std::array<const char*, N>, numFxSlots>;

/** "macro1" to "macro8". */
extern const std::array<const char*, numMacros> macro;

namespace matrix
{
    /** "matrix_row1_enabled" ... "matrix_row16_amount", one table per row field, in row order. */
    extern const std::array<const char*, numLegacyMatrixRows> enabled;
    extern const std::array<const char*, numLegacyMatrixRows> source;
    extern const std::array<const char*, numLegacyMatrixRows> polarity;
    extern const std::array<const char*, numLegacyMatrixRows> target;
    extern const std::array<const char*, numLegacyMatrixRows> amount;
} // namespace matrix

namespace classicArp
{
    /** "classic_arp_01_velocity" ... "classic_arp_32_groove", one table per step field, in step order. */
    extern const std::array<const char*, numClassicArpSteps> velocities;
    extern const std::array<const char*, numClassicArpSteps> gates;
    extern const std::array<const char*, numClassicArpSteps> enabled;
    extern const std::array<const char*, numClassicArpSteps> ties;
    extern const std::array<const char*, numClassicArpSteps> grooves;
} // namespace classicArp

/** Per-slot ids; together the 19 tables hold every one of the 16 x 142 slot parameters once. */
namespace fxRack
{
    extern const FxSlotIdTable<10> shimmer;
    extern const FxSlotIdTable<11> algorithmicReverb;
    extern const FxSlotIdTable<17> stereoDelay;
    extern const FxSlotIdTable<1> shimmerShiftSemitones;
    extern const FxSlotIdTable<13> flexibleDistortion;
    extern const FxSlotIdTable<1> stereoDelayCharacter;
    extern const FxSlotIdTable<1> algorithmicReverbCharacter;
    extern const FxSlotIdTable<1> shimmerCharacter;
    extern const FxSlotIdTable<1> fxCharacterAmount;
    extern const FxSlotIdTable<1> fxNoisePolicy;
    extern const FxSlotIdTable<18> microGrain;
    extern const FxSlotIdTable<8> multimodeFilter;
    extern const FxSlotIdTable<13> pingPongDelay;
    extern const FxSlotIdTable<25> ott;
    extern const FxSlotIdTable<5> bbdChorus;
    extern const FxSlotIdTable<5> rotary;
    extern const FxSlotIdTable<9> cassette;
    extern const FxSlotIdTable<1> multimodeFilterModel;
    extern const FxSlotIdTable<1> outputGain;
} // namespace fxRack
} // namespace marlume::parameters::ids

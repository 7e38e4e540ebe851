#pragma once

#include "synth/filter/FormantBandMemo.h"

#include <array>
#include <cstdint>
#include <memory>

namespace marlume::synth
{
class FilterControlMemo;
class FilterCutoffRampRunMemo;

/**
    A memo of transcendental results shared by the filters of one synth engine.

    Many voices ask for the same tangents and powers (same cutoff, same
    resonance), so five direct-mapped tables of 128 entries remember the last
    result per slot: tangent (double), exponential (double), exponential
    (float), power (double) and power (float). An entry hits only when its key
    is bit-identical to the request, so signed zeros and NaN payloads are
    different keys, and a cached result is always the very value the direct
    computation gives: a filter behaves the same with or without a cache. A
    request that misses overwrites its slot.

    The power tables compute as their callers do: double powers use exp2 for
    base 2 and pow otherwise; float powers use a plain product for exponent 2,
    exp2f of twice the exponent for base 4, exp10f for base 10 and powf
    otherwise.

    It also holds the engine's FormantBandMemo, the formant filters' builds
    by setting, its FilterControlMemo, the voice filters' control refreshes
    by their inputs, and its FilterCutoffRampRunMemo, their cutoff ramp
    plans by their inputs (both on the heap, made with the cache), which
    invalidate clears with the tables.

    Threads: audio thread only, no lock (the voices of one engine render one
    after another). The owning engine invalidates it in its prepare while no
    voice renders. Callers without a cache use the static free functions below,
    which give the same values.
*/
class FilterMathCache
{
public:
    static constexpr std::uint32_t tableSize = 128;

    FilterMathCache();
    ~FilterMathCache();

    double tangent (double argument) noexcept;
    double exponential (double argument) noexcept;
    float exponential (float argument) noexcept;
    double power (double base, double exponent) noexcept;
    float power (float base, float exponent) noexcept;

    /** Marks every entry of every table invalid. */
    void invalidate() noexcept;

    FormantBandMemo& getFormantBandMemo() noexcept { return formantBands; }
    const FormantBandMemo& getFormantBandMemo() const noexcept { return formantBands; }

    FilterControlMemo& getControlMemo() noexcept { return *controlMemo; }
    const FilterControlMemo& getControlMemo() const noexcept { return *controlMemo; }
    FilterCutoffRampRunMemo& getCutoffRampRunMemo() noexcept { return *cutoffRampRunMemo; }

    /** Counters since construction: per kind (tangent, exponential, power; double
        and float counted together) the lookups that hit and those that had to
        compute (misses and evictions). */
    enum Statistic : std::size_t
    {
        tangentHits = 0,
        tangentComputations,
        exponentialHits,
        exponentialComputations,
        powerHits,
        powerComputations,
        numStatistics
    };
    const std::array<std::uint64_t, numStatistics>& getStatistics() const noexcept { return statistics; }

    /** Lookups that had to compute since construction (misses and evictions). */
    std::uint64_t getComputationCount() const noexcept
    {
        return statistics[tangentComputations] + statistics[exponentialComputations] + statistics[powerComputations];
    }

    /** The direct computations the tables memoise. */
    static double directTangent (double argument) noexcept;
    static double directExponential (double argument) noexcept;
    static float directExponential (float argument) noexcept;
    static double directPower (double base, double exponent) noexcept;
    static float directPower (float base, float exponent) noexcept;

    /** Slot of a key, from its bit pattern (see the .cpp). */
    static std::uint32_t slotIndex (double key) noexcept;
    static std::uint32_t slotIndex (float key) noexcept;
    static std::uint32_t slotIndex (double base, double exponent) noexcept;
    static std::uint32_t slotIndex (float base, float exponent) noexcept;

private:
    template <typename Value>
    struct OneKeyEntry
    {
        Value argument{};
        Value value{};
        bool valid = false;
    };

    template <typename Value>
    struct TwoKeyEntry
    {
        Value base{};
        Value exponent{};
        Value value{};
        bool valid = false;
    };

    std::array<OneKeyEntry<double>, tableSize> tangents{};
    std::array<OneKeyEntry<double>, tableSize> exponentials{};
    std::array<OneKeyEntry<float>, tableSize> floatExponentials{};
    std::array<TwoKeyEntry<double>, tableSize> powers{};
    std::array<TwoKeyEntry<float>, tableSize> floatPowers{};
    std::array<std::uint64_t, numStatistics> statistics{};
    FormantBandMemo formantBands;
    std::unique_ptr<FilterControlMemo> controlMemo;
    std::unique_ptr<FilterCutoffRampRunMemo> cutoffRampRunMemo;
};

/** The cached value when a cache is given, else the direct one (identical). */
inline double filterTangent (FilterMathCache* cache, double argument) noexcept
{
    return cache != nullptr ? cache->tangent (argument) : FilterMathCache::directTangent (argument);
}

inline double filterExponential (FilterMathCache* cache, double argument) noexcept
{
    return cache != nullptr ? cache->exponential (argument) : FilterMathCache::directExponential (argument);
}

inline float filterExponential (FilterMathCache* cache, float argument) noexcept
{
    return cache != nullptr ? cache->exponential (argument) : FilterMathCache::directExponential (argument);
}

inline double filterPower (FilterMathCache* cache, double base, double exponent) noexcept
{
    return cache != nullptr ? cache->power (base, exponent) : FilterMathCache::directPower (base, exponent);
}

inline float filterPower (FilterMathCache* cache, float base, float exponent) noexcept
{
    return cache != nullptr ? cache->power (base, exponent) : FilterMathCache::directPower (base, exponent);
}
} // namespace marlume::synth

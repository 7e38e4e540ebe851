/*
 * Memoises tan, exp and pow in tables where the argument's bits pick a single slot. A slot holding
 * the same bits returns its stored value; otherwise the matching direct function computes it and
 * the slot is overwritten, so colliding keys cost time but never change a result. Lookups write
 * entries and counters, so one instance must not be used by two threads at once.
 */
#include "synth/filter/FilterMathCache.h"

#include "synth/filter/FilterControlMemo.h"
#include "synth/filter/FilterCutoffRampRunMemo.h"

#include <cmath>
#include <cstring>
#include <math.h>

namespace marlume::synth
{
namespace
{
std::uint64_t bitsOf (double value) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

std::uint64_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// Bits instead of ==: +0 and -0 stay separate keys, and a NaN can match its own entry, which ==
// would never allow.
template <typename Value>
bool sameBits (Value a, Value b) noexcept
{
    return bitsOf (a) == bitsOf (b);
}

// Folds the high bits of a key into its low 32 bits.
std::uint32_t foldKey (std::uint64_t bits) noexcept
{
    return static_cast<std::uint32_t> (bits ^ (bits >> 29));
}

std::uint32_t oneKeySlot (std::uint64_t bits) noexcept
{
    // The mask keeps the index below tableSize, and reaches every slot only while tableSize is a
    // power of two.
    const auto s = foldKey (bits);
    return (s ^ ((s << 6) + (s >> 2) + 21u)) & (FilterMathCache::tableSize - 1);
}

// Only the exponent's low 32 bits enter. The doubles 0.5 and 2.0 have zeros there, so for one base
// they share a slot, and lookUpTwo's full comparison tells them apart.
std::uint32_t twoKeySlot (std::uint64_t baseBits, std::uint64_t exponentBits) noexcept
{
    const auto s = foldKey (baseBits);
    const auto e = static_cast<std::uint32_t> (exponentBits);
    return (s ^ ((s << 6) + e + (s >> 2) + 21u)) & (FilterMathCache::tableSize - 1);
}

// counts points at a hit counter whose miss counter must be the next element of statistics.
template <typename Entry, typename Value, typename Compute>
Value lookUpOne (Entry& entry, Value argument, std::uint64_t* counts, Compute&& compute) noexcept
{
    if (entry.valid && sameBits (entry.argument, argument))
    {
        ++counts[0];
        return entry.value;
    }

    ++counts[1];
    entry.argument = argument;
    entry.value = compute (argument);
    entry.valid = true;
    return entry.value;
}

template <typename Entry, typename Value, typename Compute>
Value lookUpTwo (Entry& entry, Value base, Value exponent, std::uint64_t* counts, Compute&& compute) noexcept
{
    if (entry.valid && sameBits (entry.base, base) && sameBits (entry.exponent, exponent))
    {
        ++counts[0];
        return entry.value;
    }

    ++counts[1];
    entry.base = base;
    entry.exponent = exponent;
    entry.value = compute (base, exponent);
    entry.valid = true;
    return entry.value;
}
} // namespace

// Both memos must exist before the body runs, because invalidate dereferences them.
FilterMathCache::FilterMathCache()
    : controlMemo (std::make_unique<FilterControlMemo>())
    , cutoffRampRunMemo (std::make_unique<FilterCutoffRampRunMemo>())
{
    invalidate();
}

// Defaulted here, where the includes make both memo types complete, as unique_ptr needs to delete
// them.
FilterMathCache::~FilterMathCache() = default;

double FilterMathCache::directTangent (double argument) noexcept
{
    return std::tan (argument);
}
double FilterMathCache::directExponential (double argument) noexcept
{
    return std::exp (argument);
}
float FilterMathCache::directExponential (float argument) noexcept
{
    return ::expf (argument);
}

double FilterMathCache::directPower (double base, double exponent) noexcept
{
    return base == 2.0 ? std::exp2 (exponent) : std::pow (base, exponent);
}

// The order of the tests matters: an exponent of 2 is squared whatever the base, so 4 and 10 get
// there first too. Otherwise base 4 uses 4^e = 2^(2e), for example 4^1.5 = 2^3 = 8. The branches
// may round differently from powf, so code that needs equal bits must call this function.
float FilterMathCache::directPower (float base, float exponent) noexcept
{
    if (exponent == 2.0f)
        return base * base;
    if (base == 4.0f)
        return ::exp2f (2.0f * exponent);
    if (base == 10.0f)
        return ::exp10f (exponent);
    return ::powf (base, exponent);
}

std::uint32_t FilterMathCache::slotIndex (double key) noexcept
{
    return oneKeySlot (bitsOf (key));
}
std::uint32_t FilterMathCache::slotIndex (float key) noexcept
{
    return oneKeySlot (bitsOf (key));
}

std::uint32_t FilterMathCache::slotIndex (double base, double exponent) noexcept
{
    return twoKeySlot (bitsOf (base), bitsOf (exponent));
}

std::uint32_t FilterMathCache::slotIndex (float base, float exponent) noexcept
{
    return twoKeySlot (bitsOf (base), bitsOf (exponent));
}

double FilterMathCache::tangent (double argument) noexcept
{
    return lookUpOne (tangents[slotIndex (argument)], argument, &statistics[tangentHits],
                      [] (double x)
                      { return directTangent (x); });
}

double FilterMathCache::exponential (double argument) noexcept
{
    return lookUpOne (exponentials[slotIndex (argument)], argument, &statistics[exponentialHits],
                      [] (double x)
                      { return directExponential (x); });
}

// Has its own table because float and double results differ in rounding, but shares its hit and
// miss counters with the double overload.
float FilterMathCache::exponential (float argument) noexcept
{
    return lookUpOne (floatExponentials[slotIndex (argument)], argument, &statistics[exponentialHits],
                      [] (float x)
                      { return directExponential (x); });
}

double FilterMathCache::power (double base, double exponent) noexcept
{
    return lookUpTwo (powers[slotIndex (base, exponent)], base, exponent, &statistics[powerHits],
                      [] (double b, double e)
                      { return directPower (b, e); });
}

float FilterMathCache::power (float base, float exponent) noexcept
{
    return lookUpTwo (floatPowers[slotIndex (base, exponent)], base, exponent, &statistics[powerHits],
                      [] (float b, float e)
                      { return directPower (b, e); });
}

// Clearing valid is enough, since lookups test it before the key; old keys and values stay in
// place unread. The hit and miss counts are not reset here.
void FilterMathCache::invalidate() noexcept
{
    for (auto& entry : tangents)
        entry.valid = false;
    for (auto& entry : exponentials)
        entry.valid = false;
    for (auto& entry : floatExponentials)
        entry.valid = false;
    for (auto& entry : powers)
        entry.valid = false;
    for (auto& entry : floatPowers)
        entry.valid = false;
    formantBands.invalidate();
    controlMemo->invalidate();
    cutoffRampRunMemo->invalidate();
}
} // namespace marlume::synth

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::dsp
{

/** The audio thread's parameter lookup.

    The engine reads hundreds of host parameters per block by id text. Each id
    is resolved once through the parameter state and then kept in a fixed table
    of 4,096 entries keyed by the *address* of the id text: the engine always
    passes the same static texts (literals and the id tables), so after the
    first blocks a read is one multiplicative hash of a pointer and, normally,
    one probe: no string is built, compared or allocated. Two texts with the
    same content at different addresses simply take two entries that resolve to
    the same parameter. A missing parameter is cached as a null pointer and
    reads as the caller's fallback. When the table is full, a new id is resolved
    through the parameter state on every read without being stored.

    Next to the value pointer an entry keeps the parameter object, so that
    readClamped can hold a value to the parameter's own range without a second
    lookup: values written behind JUCE's back (a raw store, a corrupt restore)
    never leave that range or reach the engine as NaN or infinity.

    The table (Cache) is owned by the engine, zeroed at construction and never
    cleared: the parameter state keeps its parameters, and therefore the cached
    value pointers, for the engine's lifetime. A ParameterReader is a light view
    built at the start of each block over the state and the table.

    Threads: audio thread only. Values are read with relaxed loads; the message
    thread writes them through JUCE's parameter objects.
*/
class ParameterReader
{
public:
    static constexpr std::size_t cacheSize = 4096;

    struct Entry
    {
        const char* id = nullptr;             // null: entry empty
        std::atomic<float>* value = nullptr;  // null: the state has no such parameter
        const juce::RangedAudioParameter* parameter = nullptr; // range source; null with value
    };

    struct Cache
    {
        std::array<Entry, cacheSize> entries {};
    };

    ParameterReader (const juce::AudioProcessorValueTreeState& parameterState, Cache& lookupCache) noexcept
        : state (parameterState), cache (lookupCache)
    {
    }

    /** The entry a probe for this id address starts at. */
    static std::size_t slotFor (const char* id) noexcept
    {
        const auto key = static_cast<std::uint64_t> (reinterpret_cast<std::uintptr_t> (id)) >> 3;
        return static_cast<std::size_t> (((key * 0x0E3779B97F4A7C15ull) >> 48) & 0xFFFu);
    }

    /** The parameter's raw-value pointer, or null when there is no such parameter. */
    std::atomic<float>* lookup (const char* id) const noexcept
    {
        // A warm id sits at its first probe: that read stays inline.
        if (const auto* entry = findAtFirstProbe (id))
            return entry->value;

        return lookupBeyondFirstProbe (id);
    }

    /** The parameter's value in its plain units, held to the parameter's range;
        the fallback when missing or when the stored value is not finite. */
    float readClamped (const char* id, float fallback) const noexcept;

    /** The parameter's value in its plain units, or the fallback when missing. */
    float readFloat (const char* id, float fallback) const noexcept
    {
        const auto* value = lookup (id);
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }

    /** On at 0.5 or more (a NaN reads off); the fallback when missing. */
    bool readBool (const char* id, bool fallback) const noexcept
    {
        const auto* value = lookup (id);
        return value != nullptr ? value->load (std::memory_order_relaxed) >= 0.5f : fallback;
    }

    /** The value rounded to the nearest integer, halves away from zero (choice
        indices and counts); the fallback when missing. */
    int readNearest (const char* id, int fallback) const noexcept
    {
        const auto* value = lookup (id);
        return value != nullptr ? nearest (value->load (std::memory_order_relaxed)) : fallback;
    }

    /** Nearest integer, halves away from zero. NaN gives 0; values beyond the
        int range saturate. */
    static int nearest (double value) noexcept;

    /** Nearest integer, halves to even, whatever the host's rounding mode;
        saturates at the int range, NaN gives 0. Used on modulated values. */
    static int nearestEven (double value) noexcept;

private:
    /** The entry of an id the table holds at the first probe of its address;
        null otherwise (including a null id). */
    const Entry* findAtFirstProbe (const char* id) const noexcept
    {
        const auto& entry = cache.entries[slotFor (id)];
        return entry.id == id && id != nullptr ? &entry : nullptr;
    }

    std::atomic<float>* lookupBeyondFirstProbe (const char* id) const noexcept;
    const Entry* lookupEntry (const char* id, Entry& uncached) const noexcept;

    const juce::AudioProcessorValueTreeState& state;
    Cache& cache;
};

} // namespace marlume::dsp

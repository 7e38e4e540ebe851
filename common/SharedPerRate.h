#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace marlume::common
{
/**
    Read-only data that depends only on a sample rate, built once per rate
    and shared by every instance in the process that runs at that rate (each
    plug-in instance would otherwise build and hold its own copy).

    `get` answers the data of a rate, building it when no instance holds it
    any more; two instances asking at once build it once. Only holders keep
    the data alive: when the last one lets go, its memory goes too. Small
    values that should outlive their holders use `keep` instead.

    Any thread but the audio thread (it takes a lock and may build).
*/
template <typename Value>
class SharedPerRate
{
public:
    template <typename Build>
    std::shared_ptr<const Value> get (double sampleRate, Build&& build)
    {
        const std::lock_guard lock (mutex);

        for (auto& entry : entries)
            if (entry.sampleRate == sampleRate)
                if (auto held = entry.value.lock())
                    return held;

        std::erase_if (entries, [] (const Entry& entry) { return entry.value.expired(); });
        std::shared_ptr<const Value> made = build();
        entries.push_back ({ sampleRate, made });
        return made;
    }

    /** The value of a rate, computed once and kept for the process's life
        (the last `maximumKept` rates). */
    template <typename Build>
    Value keep (double sampleRate, Build&& build)
    {
        const std::lock_guard lock (mutex);

        for (const auto& entry : kept)
            if (entry.first == sampleRate)
                return entry.second;

        if (kept.size() >= maximumKept)
            kept.erase (kept.begin());
        kept.emplace_back (sampleRate, build());
        return kept.back().second;
    }

private:
    static constexpr size_t maximumKept = 8;

    struct Entry
    {
        double sampleRate;
        std::weak_ptr<const Value> value;
    };

    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::pair<double, Value>> kept;
};
} // namespace marlume::common

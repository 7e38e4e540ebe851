#pragma once

#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationTypes.h"

#include <array>
#include <cstdint>
#include <span>

namespace marlume::synth
{
/**
    A voice plan's plain routes (no route expressions) made ready for the
    voice's sources once per call: each route points straight at the value it
    reads in the voice's envelope frame, LFO frame, macros or performance
    sources, so a sample's evaluation walks short arrays instead of looking
    every source up by its kind.

    The arithmetic is the plan's own, in its order: the modulated slots set
    to 0, each route's clamped and shaped source times its amount added to
    its slot, each slot clamped to its target's range (a NaN passes through).

    A run of samples whose envelope and LFO values are known ahead is
    evaluated slot by slot in one vector loop (evaluateRun): each slot's
    routes in plan order, each lane the same float operations as evaluate()
    on that sample.

    Threads: audio thread only, one per voice. No allocation, no lock.
*/
class VoiceRouteProgram
{
public:
    using TargetArray = modulation::VoiceTargetStateArray<float>;
    static constexpr int maxRecords = 64;
    /** The longest run evaluateRun takes, and the most slots it evaluates. */
    static constexpr int runChunk = 64;
    static constexpr int maxRunSlots = 8;
    using RunValues = std::array<std::array<float, runChunk>, maxRunSlots>;

    /** Where the voice keeps the values its routes read; the arrays must outlive the program. */
    struct Sources
    {
        const modulation::EnvelopeValues* envelopes = nullptr;
        const modulation::LfoValues* lfos = nullptr;
        const modulation::MacroValues* macros = nullptr;
        const modulation::PerformanceValues* performance = nullptr;
    };

    /** Takes the routes and targets (each in plan order) of a plan without
        route expressions; false (and nothing to run) when they do not fit. */
    bool compile (std::span<const modulation::CompiledRoute> routes, std::span<const modulation::CompiledTarget> targets,
                  const Sources& sources) noexcept;
    void clear() noexcept { ready = false; }
    bool isReady() const noexcept { return ready; }

    /** The routes' values for the sources as they are now, into their slots. */
    [[gnu::always_inline]] void evaluate (TargetArray& values) const noexcept
    {
        for (int k = 0; k < targetCount; ++k)
            values[targetRecords[(std::size_t) k].slot] = 0.0f;
        for (int k = 0; k < routeCount; ++k)
        {
            const auto& r = routeRecords[(std::size_t) k];
            const auto s = *r.source;
            const auto x = s < 0.0f ? 0.0f : (1.0f < s ? 1.0f : s);
            values[r.slot] += (r.bipolar ? 2.0f * x - 1.0f : x) * r.amount;
        }
        for (int k = 0; k < targetCount; ++k)
        {
            const auto& t = targetRecords[(std::size_t) k];
            const auto v = values[t.slot];
            values[t.slot] = v < t.min ? t.min : (t.max < v ? t.max : v);
        }
    }

    //==============================================================================
    // Runs
    /** The program's slots fit a run (at most maxRunSlots of them). */
    bool fitsRun() const noexcept { return ready && targetCount <= maxRunSlots; }
    /** The envelopes and the LFOs the routes read, one bit each. */
    unsigned envelopeMask() const noexcept { return envelopesRead; }
    unsigned lfoMask() const noexcept { return lfosRead; }
    int slotCount() const noexcept { return targetCount; }
    std::uint8_t slot (int k) const noexcept { return targetRecords[(std::size_t) k].slot; }
    /** n (1..runChunk) samples of every slot into out[k] (slot slot (k)):
        envelopes[j] and lfos[j] point at the n values of envelope j and LFO
        j for those of envelopeMask() and lfoMask(). */
    void evaluateRun (const std::array<const float*, 4>& envelopes, const std::array<const float*, 4>& lfos, int n,
                      RunValues& out) const noexcept;

private:
    enum class Kind : std::uint8_t
    {
        envelope,
        lfo,
        fixed // macros, performance sources, absent sources: still for a call
    };
    struct Route
    {
        const float* source = nullptr;
        float amount = 0.0f;
        std::uint8_t slot = 0;
        bool bipolar = false;
        Kind kind = Kind::fixed;
        std::uint8_t index = 0;
    };
    struct Target
    {
        float min = 0.0f;
        float max = 0.0f;
        std::uint8_t slot = 0;
    };

    std::array<Route, maxRecords> routeRecords{};
    std::array<Target, maxRecords> targetRecords{};
    int routeCount = 0;
    int targetCount = 0;
    bool ready = false;
    unsigned envelopesRead = 0;
    unsigned lfosRead = 0;
};
} // namespace marlume::synth

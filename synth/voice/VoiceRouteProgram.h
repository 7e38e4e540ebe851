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

    For a run of samples the program splits in two: the slots whose routes
    read no envelope (LFOs, macros, performance sources) are evaluated for
    the whole run in one vector loop from the LFOs' values of each sample
    (evaluateRun), the other slots sample by sample (evaluateResidual). Each
    slot's arithmetic is the same either way: its routes in plan order, each
    lane the same float operations.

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
    /** Splits the compiled program into run slots (routes reading no
        envelope) and the rest; false when no slot runs, more slots than
        maxRunSlots would, or a route left to the samples reads an LFO. */
    bool prepareRun() noexcept;
    /** The LFOs the run's routes read, one bit each. */
    unsigned runLfoMask() const noexcept { return runLfos; }
    int runSlotCount() const noexcept { return runTargetCount; }
    std::uint8_t runSlot (int k) const noexcept { return targetRecords[(std::size_t) runTargets[(std::size_t) k]].slot; }
    /** n (1..runChunk) samples of every run slot into out[k] (slot runSlot (k)),
        lfos[j] pointing at LFO j's n values for the LFOs of runLfoMask(). */
    void evaluateRun (const std::array<const float*, 4>& lfos, int n, RunValues& out) const noexcept;
    /** The slots the run leaves out, for the sources as they are now. */
    [[gnu::always_inline]] void evaluateResidual (TargetArray& values) const noexcept
    {
        evaluateRecords (values, residualTargets.data(), residualTargetCount, residualRoutes.data(), residualRouteCount);
    }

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

    [[gnu::always_inline]] void evaluateRecords (TargetArray& values, const std::uint8_t* targets, int numTargets,
                                                 const std::uint8_t* routes, int numRoutes) const noexcept
    {
        for (int k = 0; k < numTargets; ++k)
            values[targetRecords[targets[k]].slot] = 0.0f;
        for (int k = 0; k < numRoutes; ++k)
        {
            const auto& r = routeRecords[routes[k]];
            const auto s = *r.source;
            const auto x = s < 0.0f ? 0.0f : (1.0f < s ? 1.0f : s);
            values[r.slot] += (r.bipolar ? 2.0f * x - 1.0f : x) * r.amount;
        }
        for (int k = 0; k < numTargets; ++k)
        {
            const auto& t = targetRecords[targets[k]];
            const auto v = values[t.slot];
            values[t.slot] = v < t.min ? t.min : (t.max < v ? t.max : v);
        }
    }

    std::array<Route, maxRecords> routeRecords{};
    std::array<Target, maxRecords> targetRecords{};
    int routeCount = 0;
    int targetCount = 0;
    bool ready = false;

    // The run's slots (indices of target records) and what is left to the samples (indices of records).
    std::array<std::uint8_t, maxRunSlots> runTargets{};
    int runTargetCount = 0;
    unsigned runLfos = 0;
    std::array<std::uint8_t, maxRecords> residualTargets{};
    std::array<std::uint8_t, maxRecords> residualRoutes{};
    int residualTargetCount = 0;
    int residualRouteCount = 0;
};
} // namespace marlume::synth

/*
 * Works out a cutoff ramp's steps ahead of time and rebuilds the ramp wherever the run stops.
 * makeInputs brings the targets into one canonical form, so that sameInputs can compare two runs
 * bit by bit. plan and settle both go through step, so a replay of the steps taken reaches the
 * same ramp as the plan did. The inputs must stay unchanged from plan to settle.
 */
#include "synth/filter/FilterCutoffRampRun.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
/** Entry b: all bits set in lane i where bit i of b is set, else none. */
alignas (16) constexpr auto laneMasks = []
{
    // Bits 5, for example, sets lanes 0 and 2. Each row is 16 bytes, so the table's alignment
    // holds for every row, as the aligned load in makeInputs needs.
    std::array<std::array<std::int32_t, 4>, 16> masks{};
    for (std::size_t bits = 0; bits < 16; ++bits)
        for (std::size_t lane = 0; lane < 4; ++lane)
            masks[bits][lane] = ((bits >> lane) & 1u) != 0 ? -1 : 0;
    return masks;
}();

bool sameBits (float a, float b) noexcept
{
    // Unlike ==, this tells +0 from -0 and lets a NaN match itself.
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}
} // namespace

// Inline: plan's loop takes it on every step.
inline FilterCutoffRampRun::Step FilterCutoffRampRun::step (State& state, bool hasTarget, float targetHz, float ceilingHz,
                                                            float fallbackHz) noexcept
{
    Step result;
    if (hasTarget)
    {
        // NaN is replaced before the clamp, which would let it through; the fallback is clamped as
        // well.
        const auto cutoff = std::clamp (std::isnan (targetHz) ? fallbackHz : targetHz, 8.0f, ceilingHz);
        if (cutoff != state.storedHz)
        {
            state.storedHz = cutoff;
            result.retargeted = true;
            state.ramp.setTargetValue (cutoff);
            state.ramping = state.ramp.isSmoothing();
            // A ramp that does not move skips the block below, so its value has to be read here.
            if (!state.ramping)
                state.value = state.ramp.getCurrentValue();
        }
    }
    if (state.ramping)
    {
        state.value = state.ramp.getNextValue();
        state.ramping = state.ramp.isSmoothing();
    }
    // On the step that ends the ramp, value is already the last one while ramping is false.
    result.value = state.value;
    result.storedHz = state.storedHz;
    result.ramping = state.ramping;
    return result;
}

FilterCutoffRampRun::Inputs FilterCutoffRampRun::makeInputs (const State& start, const float* targetsHz, std::uint64_t targetMask, int n,
                                                             float ceilingHz, float fallbackHz) noexcept
{
    Inputs inputs;
    // Length stays 0 here, so a plan of these inputs is never active.
    if (n <= 0 || n > maxSteps)
        return inputs;
    inputs.start = start;
    // Shifting by 64 is undefined, so a full run takes the mask whole; for n = 3 the kept bits are
    // 7.
    inputs.mask = n < 64 ? targetMask & ((std::uint64_t{1} << n) - 1) : targetMask;
    // Four steps at a time: a step's target where its mask bit is set, else
    // the 0 it holds; the last n % 4 steps one by one.
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // Targets without a mask bit become 0, so leftover values in the caller's array cannot
        // make equal runs differ. With n = 10 this loop covers steps 0 to 7 and the next one 8 and
        // 9.
        const auto* laneMask = laneMasks[(inputs.mask >> k) & 15u].data();
        _mm_storeu_ps (inputs.targets.data() + k, _mm_and_ps (_mm_loadu_ps (targetsHz + k), _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (laneMask)))));
    }
    for (; k < n; ++k)
        if (((inputs.mask >> k) & 1u) != 0)
            inputs.targets[(std::size_t) k] = targetsHz[k];
    inputs.ceilingHz = ceilingHz;
    inputs.fallbackHz = fallbackHz;
    inputs.length = n;
    return inputs;
}

bool FilterCutoffRampRun::sameInputs (const Inputs& a, const Inputs& b) noexcept
{
    // Three floats and two ints, no padding: compared as bytes.
    static_assert (sizeof (dsp::LinearRamp) == 5 * sizeof (float));
    if (a.length != b.length || a.mask != b.mask || !sameBits (a.ceilingHz, b.ceilingHz) || !sameBits (a.fallbackHz, b.fallbackHz))
        return false;
    if (!sameBits (a.start.storedHz, b.start.storedHz) || !sameBits (a.start.value, b.start.value) || a.start.ramping != b.start.ramping
        || std::memcmp (&a.start.ramp, &b.start.ramp, sizeof (dsp::LinearRamp)) != 0)
        return false;
    return std::memcmp (a.targets.data(), b.targets.data(), sizeof (float) * (std::size_t) a.length) == 0;
}

void FilterCutoffRampRun::plan (const Inputs& newInputs) noexcept
{
    inputs = newInputs;
    next = 0;
    // Stepping a copy leaves inputs.start as it was, for settle to replay from.
    auto state = inputs.start;
    for (int k = 0; k < inputs.length; ++k)
        steps[(std::size_t) k] = step (state, ((inputs.mask >> k) & 1u) != 0, inputs.targets[(std::size_t) k], inputs.ceilingHz, inputs.fallbackHz);
    end = state.ramp;
}

dsp::LinearRamp FilterCutoffRampRun::settle() noexcept
{
    auto ramp = end;
    if (next < inputs.length)
    {
        // Ended early: the steps taken, again from the start.
        auto state = inputs.start;
        // After 10 of 64 steps, this repeats steps 0 to 9 for the ramp alone; their results were
        // already handed out by take.
        for (int k = 0; k < next; ++k)
            step (state, ((inputs.mask >> k) & 1u) != 0, inputs.targets[(std::size_t) k], inputs.ceilingHz, inputs.fallbackHz);
        ramp = state.ramp;
    }
    // Clearing zeroes next and length, so it must follow the replay that reads them.
    clear();
    return ramp;
}
} // namespace marlume::synth

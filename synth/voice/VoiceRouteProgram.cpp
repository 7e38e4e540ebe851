/*
 * Flattens modulation routes into small records, then works out the modulation of a run of
 * samples, four at a time. compile() resolves each route's source to a pointer and collects which
 * envelopes and LFOs are read; evaluateRun() sums the routes of a target and clamps the sum to its
 * range. The records point into the arrays given as Sources, so those must stay alive while the
 * program is in use. Envelopes and LFOs vary per sample through the buffers passed in, whereas
 * other sources are held constant over the run.
 */
#include "synth/voice/VoiceRouteProgram.h"

#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
// What a route reads when its source does not exist.
constexpr float absentSource = 0.0f;
} // namespace

bool VoiceRouteProgram::compile (std::span<const modulation::CompiledRoute> routes, std::span<const modulation::CompiledTarget> targets,
                                 const Sources& sources) noexcept
{
    using modulation::SourceKind;
    // Cleared before the checks, so a rejected compile leaves an empty program that is not ready.
    ready = false;
    routeCount = targetCount = 0;
    if (routes.size() > (std::size_t) maxRecords || targets.size() > (std::size_t) maxRecords || sources.envelopes == nullptr
        || sources.lfos == nullptr || sources.macros == nullptr || sources.performance == nullptr)
        return false;

    // A target with an invalid slot is dropped without leaving a gap, so out[j] in evaluateRun()
    // follows the kept targets, not the input's index.
    for (const auto& t : targets)
        if (t.voiceSlot < modulation::numVoiceSlots)
            targetRecords[(std::size_t) targetCount++] = {t.min, t.max, t.voiceSlot};

    for (const auto& r : routes)
    {
        if (r.voiceSlot >= modulation::numVoiceSlots)
            continue;
        // A route whose source cannot be resolved stays in and reads 0. If bipolar with amount
        // 0.5, it still adds -0.5.
        const float* source = &absentSource;
        auto kind = Kind::fixed;
        switch (static_cast<SourceKind> (r.sourceKind))
        {
            // The mask wraps the index into four entries, so 5 reads entry 1; performance sources
            // below are range-checked instead.
            case SourceKind::envelope: source = &(*sources.envelopes)[r.sourceIndex & 3u]; kind = Kind::envelope; break;
            case SourceKind::lfo: source = &(*sources.lfos)[r.sourceIndex & 3u]; kind = Kind::lfo; break;
            case SourceKind::macro: source = &(*sources.macros)[r.sourceIndex & 7u]; break;
            case SourceKind::performance:
                if (r.sourceIndex < modulation::numPerformanceSources)
                    source = &(*sources.performance)[r.sourceIndex];
                break;
        }
        routeRecords[(std::size_t) routeCount++] = {source, r.amount, r.voiceSlot, r.polarity == 1, kind,
                                                     static_cast<std::uint8_t> (r.sourceIndex & 3u)};
    }
    // One bit per source: reading envelopes 0 and 2 gives 5.
    envelopesRead = lfosRead = 0;
    for (int k = 0; k < routeCount; ++k)
    {
        const auto& r = routeRecords[(std::size_t) k];
        if (r.kind == Kind::envelope)
            envelopesRead |= 1u << r.index;
        else if (r.kind == Kind::lfo)
            lfosRead |= 1u << r.index;
    }
    ready = true;
    return true;
}

void VoiceRouteProgram::evaluateRun (const std::array<const float*, 4>& envelopes, const std::array<const float*, 4>& lfos, int n,
                                     RunValues& out) const noexcept
{
    // Lane for lane what evaluate() does for one sample: max (0, s) is
    // s < 0 ? 0 : s (a NaN passes), min (1, x) is 1 < x ? 1 : x, and the
    // target clamp selects by the same comparisons.
    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
    for (int j = 0; j < targetCount && j < maxRunSlots; ++j)
    {
        const auto& t = targetRecords[(std::size_t) j];
        auto* acc = out[(std::size_t) j].data();
        for (int s = 0; s < n; ++s)
            acc[s] = 0.0f;

        for (int k = 0; k < routeCount; ++k)
        {
            const auto& r = routeRecords[(std::size_t) k];
            if (r.slot != t.slot)
                continue;
            const float* source = r.kind == Kind::lfo ? lfos[r.index] : (r.kind == Kind::envelope ? envelopes[r.index] : nullptr);
            const auto fixed = *r.source;
            const auto amount = _mm_set1_ps (r.amount);
            int s = 0;
            for (; s + 4 <= n; s += 4)
            {
                const auto v = source != nullptr ? _mm_loadu_ps (source + s) : _mm_set1_ps (fixed);
                // Operand order matters: SSE min and max return the second operand when either is
                // NaN, so swapping them would replace a NaN with a bound and differ from the
                // scalar tail.
                auto x = _mm_min_ps (one, _mm_max_ps (zero, v));
                // Maps 0 to 1 onto -1 to 1: 0.25 becomes -0.5, and an amount of 0.4 then adds
                // -0.2.
                if (r.bipolar)
                    x = _mm_sub_ps (_mm_mul_ps (two, x), one);
                _mm_storeu_ps (acc + s, _mm_add_ps (_mm_loadu_ps (acc + s), _mm_mul_ps (x, amount)));
            }
            // Takes the samples left over from the blocks of four: with n = 10, the last two.
            for (; s < n; ++s)
            {
                const auto v = source != nullptr ? source[s] : fixed;
                const auto x = v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
                acc[s] += (r.bipolar ? 2.0f * x - 1.0f : x) * r.amount;
            }
        }

        const auto lo = _mm_set1_ps (t.min), hi = _mm_set1_ps (t.max);
        int s = 0;
        for (; s + 4 <= n; s += 4)
        {
            const auto v = _mm_loadu_ps (acc + s);
            // The mask picks lo where the sum is below it and the upper-clamped value elsewhere.
            // With a range of 0 to 1, -0.2 gives 0 and 1.3 gives 1.
            const auto below = _mm_cmplt_ps (v, lo);
            const auto inner = _mm_min_ps (hi, v); // t.max < v ? t.max : v
            _mm_storeu_ps (acc + s, _mm_or_ps (_mm_and_ps (below, lo), _mm_andnot_ps (below, inner)));
        }
        for (; s < n; ++s)
        {
            const auto v = acc[s];
            acc[s] = v < t.min ? t.min : (t.max < v ? t.max : v);
        }
    }
}
} // namespace marlume::synth

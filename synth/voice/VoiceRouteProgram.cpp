#include "synth/voice/VoiceRouteProgram.h"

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
    ready = false;
    routeCount = targetCount = 0;
    if (routes.size() > (std::size_t) maxRecords || targets.size() > (std::size_t) maxRecords || sources.envelopes == nullptr
        || sources.lfos == nullptr || sources.macros == nullptr || sources.performance == nullptr)
        return false;

    for (const auto& t : targets)
        if (t.voiceSlot < modulation::numVoiceSlots)
            targetRecords[(std::size_t) targetCount++] = {t.min, t.max, t.voiceSlot};

    for (const auto& r : routes)
    {
        if (r.voiceSlot >= modulation::numVoiceSlots)
            continue;
        const float* source = &absentSource;
        switch (static_cast<SourceKind> (r.sourceKind))
        {
            case SourceKind::envelope: source = &(*sources.envelopes)[r.sourceIndex & 3u]; break;
            case SourceKind::lfo: source = &(*sources.lfos)[r.sourceIndex & 3u]; break;
            case SourceKind::macro: source = &(*sources.macros)[r.sourceIndex & 7u]; break;
            case SourceKind::performance:
                if (r.sourceIndex < modulation::numPerformanceSources)
                    source = &(*sources.performance)[r.sourceIndex];
                break;
        }
        routeRecords[(std::size_t) routeCount++] = {source, r.amount, r.voiceSlot, r.polarity == 1};
    }
    ready = true;
    return true;
}
} // namespace marlume::synth

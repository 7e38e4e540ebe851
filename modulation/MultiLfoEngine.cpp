#include "modulation/MultiLfoEngine.h"

#include "modulation/ParameterSetApplication.h"

#include <algorithm>

namespace marlume::modulation
{

void MultiLfoEngine::prepare (double sampleRate) noexcept
{
    for (auto& lfo : lfos)
    {
        lfo.setSampleRate (sampleRate);
        lfo.updateCachedControlValues();
    }
}

bool MultiLfoEngine::setsEqual (const LfoParameters& a, const LfoParameters& b) noexcept
{
    return a.mode == b.mode && a.rate == b.rate && a.depth == b.depth && a.waveform == b.waveform
        && a.sync == b.sync && a.syncRate == b.syncRate && a.phase == b.phase && a.lrPhase == b.lrPhase
        && a.fade == b.fade && a.delay == b.delay && a.retrigger == b.retrigger && a.oneShot == b.oneShot
        && a.smooth == b.smooth && a.customShapeGeneration == b.customShapeGeneration;
}

bool MultiLfoEngine::parameterSetsEqual (const std::array<LfoParameters, 4>& a,
                                         const std::array<LfoParameters, 4>& b) noexcept
{
    return allParameterSetsEqual (a, b, setsEqual);
}

void MultiLfoEngine::setParameters (const std::array<LfoParameters, 4>& sets) noexcept
{
    setParametersMasked (sets, 0x0Fu);
}

void MultiLfoEngine::setParametersMasked (const std::array<LfoParameters, 4>& sets, unsigned mask) noexcept
{
    applyChangedParameterSets (parameters, parametersApplied, lfos, sets, mask, setsEqual);
}

void MultiLfoEngine::setTempoBpm (double bpm) noexcept
{
    const auto tempo = std::clamp (bpm > 0.0 ? bpm : 120.0, 20.0, 300.0);

    for (auto& lfo : lfos)
        if (lfo.getTempoBpm() != tempo)
            lfo.setTempoBpm (tempo);
}

void MultiLfoEngine::reset() noexcept
{
    for (auto& lfo : lfos)
        lfo.reset();

    frame = {};
}

void MultiLfoEngine::noteOn() noexcept
{
    for (auto& lfo : lfos)
        lfo.noteOn();
}

bool MultiLfoEngine::isInScope (int index, LfoRenderScope scope) const noexcept
{
    const auto poly = parameters[(size_t) index].mode == 1;

    switch (scope)
    {
        case LfoRenderScope::monoOnly: return ! poly;
        case LfoRenderScope::polyOnly: return poly;
        case LfoRenderScope::all:
        default:                       return true;
    }
}

MultiLfoFrame MultiLfoEngine::getNextFrame (LfoRenderScope scope, std::uint8_t mask) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        if (! isInScope (i, scope))
            continue;

        auto& lfo = lfos[(size_t) i];

        if ((mask & (1u << i)) != 0)
        {
            const auto out = lfo.getNextOutput();
            frame.values[(size_t) i] = out.centre;
            frame.left[(size_t) i] = out.left;
            frame.right[(size_t) i] = out.right;
        }
        else
        {
            lfo.advanceWithoutOutput();
        }
    }

    return frame;
}

} // namespace marlume::modulation

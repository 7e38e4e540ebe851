/*
 * Runs four LFOs and postpones the work of those whose output is not being read. Skipped samples
 * collect in a counter per LFO, and settle replays them before that LFO's output is read or its
 * state changed, so the result matches stepping it every sample. The scope picks LFOs by their
 * stored mode, and the mask picks which of those write to the shared frame. Code added here must
 * settle an LFO before touching its state.
 */
#include "modulation/MultiLfoEngine.h"

#include "modulation/ParameterSetApplication.h"

#include <algorithm>

namespace marlume::modulation
{

// Const, so that the const getLfo can catch up as well; it changes only the mutable members.
// Clearing the count makes a second call do nothing.
void MultiLfoEngine::settle (std::size_t index) const noexcept
{
    if (owedSamples[index] > 0)
    {
        lfos[index].advanceWithoutOutput (owedSamples[index]);
        owedSamples[index] = 0;
    }
}

void MultiLfoEngine::settleAll() const noexcept
{
    for (std::size_t i = 0; i < 4; ++i)
        settle (i);
}

void MultiLfoEngine::owe (std::size_t index, std::int64_t numSamples) noexcept
{
    owedSamples[index] += numSamples;

    // With 8191 samples owed, one more reaches the limit and the whole count is replayed at once.
    // The count is therefore below the limit whenever this returns.
    if (owedSamples[index] >= maximumOwedSamples)
        settle (index);
}

ModulationLFO& MultiLfoEngine::getLfo (int index) noexcept
{
    // The caller may read or change the LFO through the reference, so it must be up to date. A
    // reference kept across later frame calls can fall behind again, so fetch it anew. The index
    // wraps: 5 gives LFO 1.
    settle ((size_t) (index & 3));
    return lfos[(size_t) (index & 3)];
}

const ModulationLFO& MultiLfoEngine::getLfo (int index) const noexcept
{
    settle ((size_t) (index & 3));
    return lfos[(size_t) (index & 3)];
}

void MultiLfoEngine::prepare (double sampleRate) noexcept
{
    // The owed samples passed at the old sample rate and must be replayed before the new one is
    // set.
    settleAll();

    for (auto& lfo : lfos)
    {
        lfo.setSampleRate (sampleRate);
        lfo.updateCachedControlValues();
    }
}

bool MultiLfoEngine::setsEqual (const LfoParameters& a, const LfoParameters& b) noexcept
{
    // The custom shape is compared by its generation number alone, so new table contents are
    // noticed only when that number changes.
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
    // Only the LFOs about to change need their owed samples first.
    for (std::size_t i = 0; i < 4; ++i)
        if (! parametersApplied || ((mask & (1u << i)) != 0 && ! setsEqual (parameters[i], sets[i])))
            settle (i);

    // This must follow the settling loop: owed samples belong to the old settings, and that loop
    // needs the old stored sets to see which LFOs will change.
    applyChangedParameterSets (parameters, parametersApplied, lfos, sets, mask, setsEqual);
}

void MultiLfoEngine::setTempoBpm (double bpm) noexcept
{
    // Zero, negative and NaN tempos fail the comparison and become 120, while 10 becomes 20 and
    // 400 becomes 300.
    const auto tempo = std::clamp (bpm > 0.0 ? bpm : 120.0, 20.0, 300.0);

    for (std::size_t i = 0; i < 4; ++i)
    {
        // An unchanged tempo leaves the owed samples deferred, so calling this often does not
        // force a catch-up.
        if (lfos[i].getTempoBpm() != tempo)
        {
            settle (i);
            lfos[i].setTempoBpm (tempo);
        }
    }
}

void MultiLfoEngine::reset() noexcept
{
    // The wraps of the owed samples draw from the random generators, whose
    // sequence the reset's fresh values continue.
    settleAll();

    for (auto& lfo : lfos)
        lfo.reset();

    frame = {};
}

void MultiLfoEngine::noteOn() noexcept
{
    // Owed samples came before the note, so they are replayed before noteOn can alter the LFO
    // state.
    settleAll();

    for (auto& lfo : lfos)
        lfo.noteOn();
}

bool MultiLfoEngine::isInScope (int index, LfoRenderScope scope) const noexcept
{
    // Mode 1 alone counts as poly; every other value is treated as mono.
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
        // An LFO out of scope stands still: it owes nothing for this sample and its frame entry
        // stays as it was.
        if (! isInScope (i, scope))
            continue;

        auto& lfo = lfos[(size_t) i];

        if ((mask & (1u << i)) != 0)
        {
            settle ((size_t) i);
            const auto out = lfo.getNextOutput();
            frame.values[(size_t) i] = out.centre;
            frame.left[(size_t) i] = out.left;
            frame.right[(size_t) i] = out.right;
        }
        else if (lfo.advancesWithOutput() && owedSamples[(size_t) i] == 0)
        {
            lfo.advanceWithoutOutput(); // deferring would save nothing
        }
        else
        {
            // An LFO that already owes samples also lands here, even if it advances with output,
            // because the new sample has to queue behind the older ones.
            owe ((size_t) i, 1);
        }
    }

    return frame;
}

void MultiLfoEngine::getNextFrames (LfoRenderScope scope, std::uint8_t mask, int numSamples, const FrameSpan& span) noexcept
{
    if (numSamples <= 0)
        return;

    // The LFOs do not read one another: each may run its samples alone.
    for (int i = 0; i < 4; ++i)
    {
        if (! isInScope (i, scope))
            continue;

        const auto index = (size_t) i;
        auto& lfo = lfos[index];

        if ((mask & (1u << i)) != 0)
        {
            settle (index);
            // The samples go straight into the span buffers, and the returned output updates the
            // frame once for the whole run.
            const auto out = lfo.getNextOutputs (numSamples, span.centre[index], span.left[index], span.right[index]);
            frame.values[index] = out.centre;
            frame.left[index] = out.left;
            frame.right[index] = out.right;
        }
        else if (lfo.advancesWithOutput() && owedSamples[index] == 0)
        {
            for (int k = 0; k < numSamples; ++k)
                lfo.advanceWithoutOutput();
        }
        else
        {
            // Owed samples replay exactly, however they are counted.
            owe (index, numSamples);
        }
    }
}

void MultiLfoEngine::advanceUnread (LfoRenderScope scope, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Every LFO in scope is deferred here, including those getNextFrame would step directly.
    // Replay is exact, so they end in the same state, and the frame is not touched.
    for (int i = 0; i < 4; ++i)
        if (isInScope (i, scope))
            owe ((size_t) i, numSamples);
}

} // namespace marlume::modulation

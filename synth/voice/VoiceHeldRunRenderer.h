#pragma once

#include "modulation/MultiEnvelopeEngine.h"
#include "modulation/MultiLfoEngine.h"
#include "synth/VoiceSignalPath.h"
#include "synth/voice/DeferredFilterRenderBlock.h"
#include "synth/voice/VoiceBlockPlanner.h"
#include "synth/voice/VoiceOutputWriter.h"

#include <cstdint>

namespace marlume::synth
{
/**
    The cheapest road of a voice whose filter 1 the synthesiser's batch runs:
    a call whose block plan holds every source but the VCOs it renders ahead
    (settled envelopes, fixed mixer frame and input gains, silent noise and
    sub, no phase modulation). The inputs are formed once; per sample only
    the VCO samples move. A voice that goes on takes whole runs of the
    samples rendered ahead, bus by bus and four samples to a register; one
    whose amplifier envelope is already idle takes groups of eight, sample by
    sample, and ends on the first. Both give the samples the per-sample road
    gives, bit for bit.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceHeldRunRenderer
{
public:
    struct Result
    {
        int next = 0;     // the next sample not rendered
        int rendered = 0; // samples written into the block
    };

    VoiceHeldRunRenderer (VoiceBlockPlanner& planner, VoiceOutputWriter& output, modulation::MultiEnvelopeEngine& envelopes,
                          modulation::MultiLfoEngine& lfos) noexcept
        : planner (planner)
        , output (output)
        , envelopes (envelopes)
        , lfos (lfos)
        , avx (hasAvx())
    {
    }

    /** Samples startSample to end (block index 0 = startSample) from in, whose
        VCO inputs the VCO samples replace, at the amplifier level; with
        perVoiceLfos the per-voice LFOs step once a sample unread. */
    Result render (int startSample, int end, DeferredFilterRenderBlock& block, const VoiceSignalPath::Inputs& in,
                   float amplifier, bool perVoiceLfos) noexcept
    {
        // Nothing in these loops moves envelope 1, so a voice that is not ending
        // now does not end inside them.
        const auto result = envelopes.getEnvelope (0).getStage() != modulation::EnvelopeStage::Idle
                                ? renderRuns (startSample, startSample, end, end, block, in, amplifier, nullptr, perVoiceLfos)
                                : renderEnding (startSample, end, block, in, amplifier, perVoiceLfos);
        heldSamples += static_cast<std::uint64_t> (result.rendered);
        return result;
    }

    /** As render, for a call whose envelopes move while everything else
        holds: a chunk at a time the envelopes of the plan step first
        (stopping after the sample on which envelope 1 ends, which ends the
        voice), then the chunk's samples take envelope 1's levels one by one.
        last gets the frame of the last sample stepped. */
    Result renderMoving (int startSample, int end, DeferredFilterRenderBlock& block, const VoiceSignalPath::Inputs& in,
                         std::uint8_t envelopeMask, bool perVoiceLfos, modulation::MultiEnvelopeFrame& last) noexcept;

    /** How many samples the held road rendered. */
    std::uint64_t getHeldSamplesForDebug() const noexcept { return heldSamples; }
    /** How many samples renderMoving rendered. */
    std::uint64_t getMovingSamplesForDebug() const noexcept { return movingSamples; }

private:
    static constexpr int aheadChunk = VoiceBlockPlanner::aheadChunk;

    /** The held samples startSample to end (block index 0 = blockStart), the
        VCOs' chunks rendered ahead towards aheadEnd, at the amplifier level or,
        with levels, at levels[i] on the (i + 1)-th sample. */
    Result renderRuns (int blockStart, int startSample, int end, int aheadEnd, DeferredFilterRenderBlock& block,
                       const VoiceSignalPath::Inputs& in, float amplifier, const float* levels, bool perVoiceLfos) noexcept;
    /** A bus's two VCO gains and its zero terms (the noise and sub products). */
    struct MonoBus
    {
        float fromVco1, fromVco2, noise, sub;
    };

    /** Whether each of count stereo pairs holds the same bits on both sides. */
    static bool sidesAreSameBits (const float* pairs, int count) noexcept;
    /** renderRuns' chunk without filter 2's inputs for VCO pairs whose sides
        hold the same bits: the left sides alone, each result on both sides.
        vco2Silent: x2 is the silence, +0 on every side. */
    void renderMonoChunk (const float* x1, const float* x2, bool vco2Silent, int count, DeferredFilterRenderBlock& block,
                          std::size_t offset, const VoiceSignalPath::Inputs& in, const MonoBus& toFilter, const MonoBus& toDry) noexcept;
    Result renderEnding (int startSample, int end, DeferredFilterRenderBlock& block, VoiceSignalPath::Inputs in,
                         float amplifier, bool perVoiceLfos) noexcept;
    static bool hasAvx() noexcept;
    /** VoiceSignalPath::driveRun over a bus in place, eight values to a register with AVX. */
    void drivePairs (VoiceSignalPath::Stereo* bus, int count, const VoiceSignalPath::Inputs& in) const noexcept;

    /** renderRuns' bus sums of a chunk whose VCO sides differ: every entry
        read is written first in the same chunk. A member, not a local, so
        that no call clears them. */
    struct ChunkBuses
    {
        VoiceSignalPath::Stereo f[aheadChunk], u[aheadChunk], e[aheadChunk], q[aheadChunk];
    };

    VoiceBlockPlanner& planner;
    VoiceOutputWriter& output;
    modulation::MultiEnvelopeEngine& envelopes;
    modulation::MultiLfoEngine& lfos;
    std::uint64_t heldSamples = 0;
    std::uint64_t movingSamples = 0;
    bool avx = false; // the runs take eight values to a register
    ChunkBuses buses;
};
} // namespace marlume::synth

/*
 * Renders the part of a call in which mixer levels, input gains and drive hold still, so that VCO
 * samples and the amplifier level are what still changes. Chunks come from the planner, are
 * weighted into bus sums, driven, joined by the noise and sub terms and written to the block's
 * planes. renderMoving feeds renderRuns with envelope levels run by run, while renderEnding works
 * in small groups and looks at envelope 1 after each sample. The planner's plan is shared state:
 * the chunk position and the samples owed by silent sources must move on with what is rendered
 * here. AVX helpers return how many samples they took, and SSE or scalar code does the rest.
 */
#include "synth/voice/VoiceHeldRunRenderer.h"

#include "synth/voice/HeldRunAvx.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <xmmintrin.h>

namespace marlume::synth
{
// Renders with one amplifier value and stops after the sample at which envelope 1 is found idle.
// The result then names end as the next sample, so that the caller has nothing left to render,
// while the second number keeps the true count: from 0 to 64 with the stop after sample 10, it is
// {64, 11}.
VoiceHeldRunRenderer::Result VoiceHeldRunRenderer::renderEnding (int startSample, int end, DeferredFilterRenderBlock& block,
                                                                 VoiceSignalPath::Inputs in, float amplifier,
                                                                 bool perVoiceLfos) noexcept
{
    const auto& frame = planner.plan().mixerFrame;
    const auto l1 = VoiceSignalPath::vcoScale * frame.vco1Gain;
    const auto l2 = VoiceSignalPath::vcoScale * frame.vco2Gain;
    int rendered = 0;
    const bool carved = in.filter2Inputs;

    // A group of samples at a time: their bus sums, the drive of each bus
    // over the group (the same values, four sides per division), then the
    // buses written one sample after the other. Nothing here changes the
    // mixer, the input gains or the drive, so their order is free.
    const bool parallel = carved && in.parallel;
    constexpr int group = 8;
    VoiceSignalPath::Stereo a[group], b[group], c[group], d[group];
    int s = startSample;
    while (s < end)
    {
        const int count = std::min (group, end - s);
        for (int j = 0; j < count; ++j)
        {
            // The argument counts the samples from this one to the end, so a new chunk does not
            // reach past it: with s = 8, j = 3 and end = 20 it is 9. The pointers lead into the
            // planner's buffer, which the next chunk overwrites, hence the copies made at once.
            const auto ahead = planner.takeAheadSamples (end - s - j);
            const auto o1 = ahead[0] != nullptr ? *ahead[0] : VcoStereoSample{};
            const auto o2 = ahead[1] != nullptr ? *ahead[1] : VcoStereoSample{};
            in.vco1 = {l1 * o1.left, l1 * o1.right};
            in.vco2 = {l2 * o2.left, l2 * o2.right};
            const auto m = VoiceSignalPath::premix (in);
            a[j] = m.a;
            b[j] = m.b;
            c[j] = m.c;
            d[j] = m.d;
        }

        // The third bus is driven only when filter 2 takes input and the fourth only in parallel;
        // otherwise they reach assemble as premix left them.
        drivePairs (a, count, in);
        drivePairs (b, count, in);
        if (carved)
            drivePairs (c, count, in);
        if (parallel)
            drivePairs (d, count, in);

        // s moves inside this loop, not after it, so each sample is written at its own place in
        // the block. If the voice ends here, the planner's chunk position may be up to seven
        // samples ahead of the last one written.
        for (int j = 0; j < count; ++j, ++s)
        {
            if (perVoiceLfos)
                lfos.advanceUnread (modulation::LfoRenderScope::polyOnly, 1);
            // The silent noise and sub are not read here; this count tells catchUpSilentSources
            // how far to move them later.
            ++planner.plan().silentSamplesOwed;

            output.writeDeferredSample (block, s - startSample, VoiceSignalPath::assemble (in, {a[j], b[j], c[j], d[j]}), amplifier);
            ++rendered;

            // Tested after the write, so the sample on which the envelope is found idle still
            // belongs to the voice.
            if (envelopes.getEnvelope (0).getStage() == modulation::EnvelopeStage::Idle)
            {
                block.endVoice = true;
                return {end, rendered};
            }
        }
    }
    return {s, rendered};
}

bool VoiceHeldRunRenderer::hasAvx() noexcept
{
    return juce::SystemStats::hasAVX();
}

// Drives the pairs in place. The AVX helper reports how many pairs it took, and driveRun continues
// from there; without AVX that number is 0 and driveRun takes them all.
void VoiceHeldRunRenderer::drivePairs (VoiceSignalPath::Stereo* bus, int count, const VoiceSignalPath::Inputs& in) const noexcept
{
    const int driven = avx ? HeldRunAvx::drivePairs (reinterpret_cast<float*> (bus), count, in.driveGain, in.outputGain) : 0;
    VoiceSignalPath::driveRun (bus + driven, bus + driven, count - driven, in.driveGain, in.outputGain);
}

namespace
{
// Compares bit patterns, not values: +0 and -0 differ, while two NaNs with the same bits match.
// _mm_set_ss clears the upper three lanes on both sides, so the full mask depends on the lowest
// lane alone.
bool sameBits (float a, float b) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (_mm_set_ss (a)), _mm_castps_si128 (_mm_set_ss (b)))) == 0xffff;
}
} // namespace

// Tells whether left and right agree bit for bit on all pairs; an empty run gives true. Value
// equality would not do, since a left of +0 beside a right of -0 would pass, and writing the
// left's result to both sides could change the sign of a zero.
bool VoiceHeldRunRenderer::sidesAreSameBits (const float* pairs, int count) noexcept
{
    auto differ = _mm_setzero_si128();
    int k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const auto v = _mm_castps_si128 (_mm_loadu_ps (pairs + 2 * k));
        // A register holds L0 R0 L1 R1 and the shuffle makes L0 L0 L1 L1, so the XOR leaves bits
        // only where a right side differs from its left. The OR gathers them over the run for one
        // test at the end.
        differ = _mm_or_si128 (differ, _mm_xor_si128 (v, _mm_shuffle_epi32 (v, _MM_SHUFFLE (2, 2, 0, 0))));
    }
    for (; k < count; ++k)
        if (!sameBits (pairs[2 * k], pairs[2 * k + 1]))
            return false;
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (differ, _mm_setzero_si128())) == 0xffff;
}

// Valid only when filter 2 takes no input and both VCOs' sides match in bits: the right sides are
// not read, and filter 2's planes are not written. x1 and x2 point to interleaved left and right
// values, and offset counts samples from the block's start. Gains, LFOs and the samples owed are
// left to the caller.
void VoiceHeldRunRenderer::renderMonoChunk (const float* x1, const float* x2, bool vco2Silent, int count,
                                            DeferredFilterRenderBlock& block, std::size_t offset, const VoiceSignalPath::Inputs& in,
                                            const MonoBus& toFilter, const MonoBus& toDry) noexcept
{
    // Both VCOs' sides hold the same bits on every sample, so every sum below
    // does too: renderRuns' operations on the left sides alone, four samples
    // to a register, each result written to both sides. Each group of four
    // goes through its sums, the drive (driveMonoRun's step: a group of zeros
    // keeps its signed zeros without the division) and the zero terms at
    // once, the rest one sample at a time as driveMonoRun takes them.
    const auto& frame = planner.plan().mixerFrame;
    // Scale and mixer gain are multiplied before the sample, as in the other paths; another
    // grouping could round differently and break the match in bits.
    const auto level1 = VoiceSignalPath::vcoScale * frame.vco1Gain;
    const auto level2 = VoiceSignalPath::vcoScale * frame.vco2Gain;
    const auto l1 = _mm_set1_ps (level1), l2 = _mm_set1_ps (level2);
    const auto f1 = _mm_set1_ps (toFilter.fromVco1), f2 = _mm_set1_ps (toFilter.fromVco2);
    const auto d1 = _mm_set1_ps (toDry.fromVco1), d2 = _mm_set1_ps (toDry.fromVco2);
    const auto fNoise = _mm_set1_ps (toFilter.noise), fSub = _mm_set1_ps (toFilter.sub);
    const auto uNoise = _mm_set1_ps (toDry.noise), uSub = _mm_set1_ps (toDry.sub);
    const auto driveGain = _mm_set1_ps (in.driveGain), outputGain = _mm_set1_ps (in.outputGain);

    auto* const filterLeft = block.filterLeft + offset;
    auto* const filterRight = block.filterRight + offset;
    auto* const dryLeft = block.dryLeft + offset;
    auto* const dryRight = block.dryRight + offset;
    int k = 0;
    // A silent VCO 2 is passed as null here, whereas the loops below read its zeros from x2. k
    // then starts after the samples the helper took.
    if (avx)
        k = HeldRunAvx::renderMono (x1, vco2Silent ? nullptr : x2, count,
                                    {level1, level2, toFilter.fromVco1, toFilter.fromVco2, toDry.fromVco1, toDry.fromVco2, toFilter.noise,
                                     toFilter.sub, toDry.noise, toDry.sub, in.driveGain, in.outputGain},
                                    filterLeft, filterRight, dryLeft, dryRight);
    for (; k + 4 <= count; k += 4)
    {
        // Two loads give L0 R0 L1 R1 and L2 R2 L3 R3; the shuffle keeps L0 L1 L2 L3.
        const auto lefts = [] (const float* x)
        { return _mm_shuffle_ps (_mm_loadu_ps (x), _mm_loadu_ps (x + 4), _MM_SHUFFLE (2, 0, 2, 0)); };
        const auto drive = [&] (__m128 x) { return _mm_mul_ps (VoiceSignalPath::driveFit (_mm_mul_ps (x, driveGain)), outputGain); };
        const auto v1 = _mm_mul_ps (l1, lefts (x1 + 2 * k));
        const auto v2 = _mm_mul_ps (l2, lefts (x2 + 2 * k));
        const auto f = drive (_mm_add_ps (_mm_mul_ps (f1, v1), _mm_mul_ps (f2, v2)));
        const auto u = drive (_mm_add_ps (_mm_mul_ps (d1, v1), _mm_mul_ps (d2, v2)));
        const auto filtered = _mm_add_ps (_mm_add_ps (f, fNoise), fSub);
        // Stands for the subtraction of filter 2's share, which is zero here. Subtracting +0
        // leaves a -0 as it is, where adding +0 would turn it into +0.
        const auto dry = _mm_sub_ps (_mm_add_ps (_mm_add_ps (u, uNoise), uSub), _mm_setzero_ps());
        _mm_storeu_ps (filterLeft + k, filtered);
        _mm_storeu_ps (filterRight + k, filtered);
        _mm_storeu_ps (dryLeft + k, dry);
        _mm_storeu_ps (dryRight + k, dry);
    }
    // At most three samples remain. Noise is added before sub as above, because the order of float
    // additions can change the rounding.
    for (; k < count; ++k)
    {
        const auto v1 = level1 * x1[2 * k];
        const auto v2 = level2 * x2[2 * k];
        const auto f = VoiceSignalPath::drive (toFilter.fromVco1 * v1 + toFilter.fromVco2 * v2, in.driveGain, in.outputGain);
        const auto u = VoiceSignalPath::drive (toDry.fromVco1 * v1 + toDry.fromVco2 * v2, in.driveGain, in.outputGain);
        filterLeft[k] = filterRight[k] = f + toFilter.noise + toFilter.sub;
        dryLeft[k] = dryRight[k] = u + toDry.noise + toDry.sub - 0.0f;
    }
}

// Alternates between two steps: take a run of envelope levels, then render as many samples with
// them. Without an end of the voice, 150 samples go as 64, 64 and 22. last receives the frame of
// the last envelope sample taken, and the result names end as the next sample when the voice ends
// early, as in renderEnding.
VoiceHeldRunRenderer::Result VoiceHeldRunRenderer::renderMoving (int startSample, int end, DeferredFilterRenderBlock& block,
                                                                 const VoiceSignalPath::Inputs& in, std::uint8_t envelopeMask,
                                                                 bool perVoiceLfos, modulation::MultiEnvelopeFrame& last) noexcept
{
    // The envelopes step ahead of the sources: nothing else reads them, and
    // the sources read nothing of theirs.
    static_assert (aheadChunk <= modulation::MultiEnvelopeEngine::maxFrameRun);
    // The planner needs somewhere to write the depth-scaled values; only levels goes on to the
    // renderer.
    std::array<std::array<float, aheadChunk>, 4> depthScaled;
    const std::array<float*, 4> depths{depthScaled[0].data(), depthScaled[1].data(), depthScaled[2].data(), depthScaled[3].data()};
    float levels[aheadChunk];
    int s = startSample;
    while (s < end)
    {
        // May return fewer than asked, since the run stops after the sample on which envelope 1
        // goes idle.
        const int n = planner.nextEnvelopeFrames (envelopeMask, std::min (aheadChunk, end - s), depths, levels, last);
        // A run without samples would leave s where it is and the loop would not end.
        if (n <= 0)
            break;
        // The VCO chunks may reach to end, past this envelope run; what is left of a chunk serves
        // the next one. The amplifier of 0 has no effect because levels is given.
        s = renderRuns (startSample, s, s + n, end, block, in, 0.0f, levels, perVoiceLfos).next;
        // One test per run is enough: an envelope that goes idle does so on the run's last sample,
        // which has been rendered by now.
        if (envelopes.getEnvelope (0).getStage() == modulation::EnvelopeStage::Idle)
        {
            block.endVoice = true;
            movingSamples += static_cast<std::uint64_t> (s - startSample);
            return {end, s - startSample};
        }
    }
    movingSamples += static_cast<std::uint64_t> (s - startSample);
    return {s, s - startSample};
}

// Four positions count differently. Planes and gains are indexed from blockStart, levels from
// startSample; rendering stops at end, while a fresh VCO chunk may reach to aheadEnd. With
// blockStart 100 and startSample 164, the first sample goes to plane index 64 and reads levels[0].
// A null levels means that amplifier holds for the whole run.
VoiceHeldRunRenderer::Result VoiceHeldRunRenderer::renderRuns (int blockStart, int startSample, int end, int aheadEnd,
                                                               DeferredFilterRenderBlock& block, const VoiceSignalPath::Inputs& in,
                                                               float amplifier, const float* levels, bool perVoiceLfos) noexcept
{
    // The held samples a run of VCO samples at a time: per sample the
    // bus sums F, U (and E, and P in parallel, when filter 2 takes input)
    // of the two VCOs, their drive, then the products of the noise and sub
    // gains with their zero inputs, which still decide the sign of a zero
    // sum. The same operations in the same order as route, two samples to a
    // register.
    const auto [gSub, gV1, gV2, gNoise] = in.filter1Gains;
    const auto [hSub, hV1, hV2, hNoise] = in.filter2Inputs ? in.filter2Gains : std::array<float, 4>{};
    const bool carved = in.filter2Inputs;
    const bool parallel = carved && in.parallel;
    const auto& frame = planner.plan().mixerFrame;
    const auto level1 = VoiceSignalPath::vcoScale * frame.vco1Gain;
    const auto level2 = VoiceSignalPath::vcoScale * frame.vco2Gain;
    const auto l1 = _mm_set1_ps (level1);
    const auto l2 = _mm_set1_ps (level2);

    // Each bus: its two VCO gains (as premix forms them) and its zero terms.
    struct Bus
    {
        __m128 fromVco1, fromVco2;
        float noise, sub;
    };
    // Only the left of the noise is read for both sides, so the run relies on a noise input with
    // equal sides, such as the zeros of a silent source. The terms matter even at zero: a sum of
    // -0 becomes +0 when +0 is added.
    const Bus toF{_mm_set1_ps (gV1), _mm_set1_ps (gV2), gNoise * in.noise.left, gSub * in.sub};
    const Bus toU{_mm_set1_ps (1.0f - gV1), _mm_set1_ps (1.0f - gV2), (1.0f - gNoise) * in.noise.left, (1.0f - gSub) * in.sub};
    const MonoBus toFilter{gV1, gV2, toF.noise, toF.sub};
    const MonoBus toDry{1.0f - gV1, 1.0f - gV2, toU.noise, toU.sub};
    // Filter 2's share is taken from what filter 1 leaves. With gV1 = 0.75 and hV1 = 0.5, filter 1
    // gets 0.75 of VCO 1, the rest is 0.25, this share is 0.125 and the dry bus keeps 0.125. The
    // parallel bus below takes 0.5 of the full source instead.
    const Bus toE{_mm_set1_ps (hV1 * (1.0f - gV1)), _mm_set1_ps (hV2 * (1.0f - gV2)), hNoise * (1.0f - gNoise) * in.noise.left,
                  hSub * (1.0f - gSub) * in.sub};
    const Bus toP{_mm_set1_ps (hV1), _mm_set1_ps (hV2), hNoise * in.noise.left, hSub * in.sub};

    // A NaN level fails x == x and becomes 0, since clamp would let it through.
    const auto clampLevel = [] (float x) { return x == x ? std::clamp (x, 0.0f, 1.0f) : 0.0f; };
    const auto level = clampLevel (amplifier);
    const auto slotGain = output.slotGain();
    float lastLevel = level;
    // count gains from the (first + 1)-th sample on, as writeDeferredSample forms them.
    const auto writeGains = [&] (float* gains, int first, int count)
    {
        if (levels == nullptr)
        {
            output.writeHeldGains (gains, count, level, slotGain);
            return;
        }
        for (int j = 0; j < count; ++j)
        {
            // The fade gain is fetched once for each sample, in order, and multiplied before the
            // slot gain. lastLevel leaves the loop with the last sample's clamped level, which the
            // block records at the end.
            lastLevel = clampLevel (levels[first + j]);
            gains[j] = output.nextNoteFadeGain() * lastLevel * slotGain;
        }
    };

    // An infinite gain times zero would be NaN and a negative one would flip the zero's sign; a
    // NaN gain fails the comparisons as well. In those cases zeros take the full drive.
    const bool zeroKeepsSign = in.driveGain > 0.0f && in.driveGain < INFINITY && in.outputGain > 0.0f && in.outputGain < INFINITY;
    const auto allZero = [] (const VoiceSignalPath::Stereo* bus, int count)
    {
        const auto* v = reinterpret_cast<const float*> (bus);
        int k = 0;
        int zero = 0xf;
        // Each lane that is not zero clears its bit for good. The comparison is by value, so -0
        // counts as zero and NaN does not.
        for (; k + 2 <= count; k += 2)
            zero &= _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (v + 2 * k), _mm_setzero_ps()));
        for (; k < count; ++k)
            if (!(bus[k].left == 0.0f && bus[k].right == 0.0f))
                return false;
        return zero == 0xf;
    };

    // Read in place of a VCO that is not rendered ahead, so the loops need no branch for it. Its
    // address also serves as a mark: o == silence proves equal sides without looking at the
    // samples.
    alignas (16) static constexpr VcoStereoSample silence[aheadChunk]{};
    auto* const f = buses.f;
    auto* const u = buses.u;
    auto* const e = buses.e;
    auto* const q = buses.q;
    auto& p = planner.plan();
    const bool ahead = p.vcoAhead[0] || p.vcoAhead[1];
    int s = startSample;
    while (s < end)
    {
        int count = std::min (aheadChunk, end - s);
        const VcoStereoSample* o1 = silence;
        const VcoStereoSample* o2 = silence;
        if (ahead)
        {
            // Asks for samples up to aheadEnd rather than end, so a chunk can outlive this call;
            // the next one picks it up at aheadNext.
            if (p.aheadNext >= p.aheadFilled)
                planner.renderAheadChunk (aheadEnd - s);
            // A run ends with the chunk or with the range, whichever comes first: at position 40
            // of a 64-sample chunk with 100 samples to go, it takes 24.
            count = std::min (p.aheadFilled - p.aheadNext, end - s);
            const auto i = static_cast<std::size_t> (p.aheadNext);
            if (p.vcoAhead[0])
                o1 = planner.aheadChunkSamples (0) + i;
            if (p.vcoAhead[1])
                o2 = planner.aheadChunkSamples (1) + i;
            p.aheadNext += count;
        }

        const auto* x1 = reinterpret_cast<const float*> (o1);
        const auto* x2 = reinterpret_cast<const float*> (o2);
        static_assert (sizeof (VcoStereoSample) == 2 * sizeof (float) && sizeof (VoiceSignalPath::Stereo) == 2 * sizeof (float));

        // The silence a VCO that is not rendered ahead reads is mono already,
        // and so is a chunk the planner knows was rendered with equal sides.
        const auto mono = [&] (const VcoStereoSample* o, const float* x, std::size_t k)
        { return o == silence || p.aheadSidesMatch[k] || sidesAreSameBits (x, count); };
        // Both VCOs must have equal sides, as one with differing sides makes the sums differ too.
        // The samples are compared last, only when neither the silence mark nor the planner's flag
        // has settled it.
        if (!carved && mono (o1, x1, 0) && mono (o2, x2, 1))
        {
            renderMonoChunk (x1, x2, o2 == silence, count, block, static_cast<std::size_t> (s - blockStart), in, toFilter, toDry);
            writeGains (block.gains + (s - blockStart), s - startSample, count);
            if (perVoiceLfos)
                for (int j = 0; j < count; ++j)
                    lfos.advanceUnread (modulation::LfoRenderScope::polyOnly, 1);
            // This path leaves through continue, so it moves gains, LFOs, the samples owed and s
            // on itself, as the end of the loop does for the other path.
            p.silentSamplesOwed += count;
            s += count;
            continue;
        }
        const auto sums = [&] (const Bus& bus, __m128 v1, __m128 v2)
        { return _mm_add_ps (_mm_mul_ps (bus.fromVco1, v1), _mm_mul_ps (bus.fromVco2, v2)); };
        int k = 0;
        for (; k + 2 <= count; k += 2)
        {
            const auto v1 = _mm_mul_ps (l1, _mm_loadu_ps (x1 + 2 * k));
            const auto v2 = _mm_mul_ps (l2, _mm_loadu_ps (x2 + 2 * k));
            _mm_storeu_ps (reinterpret_cast<float*> (f + k), sums (toF, v1, v2));
            _mm_storeu_ps (reinterpret_cast<float*> (u + k), sums (toU, v1, v2));
            if (carved)
                _mm_storeu_ps (reinterpret_cast<float*> (e + k), sums (toE, v1, v2));
            if (parallel)
                _mm_storeu_ps (reinterpret_cast<float*> (q + k), sums (toP, v1, v2));
        }
        // Takes the last sample of an odd count through premix, on a copy because in stays
        // unchanged for the run. All four buses are stored, though e and q are read only when
        // filter 2 takes input or runs in parallel.
        for (; k < count; ++k)
        {
            auto one = in;
            one.vco1 = {level1 * o1[k].left, level1 * o1[k].right};
            one.vco2 = {level2 * o2[k].left, level2 * o2[k].right};
            const auto m = VoiceSignalPath::premix (one);
            f[k] = m.a;
            u[k] = m.b;
            e[k] = m.c;
            q[k] = m.d;
        }

        // A bus whose sides are equal on every sample drives its left sides
        // alone, four to a register: drive (Stereo) gives the right the left's
        // result. On a bus of zeros that result is the left itself (a zero
        // keeps its sign through the drive while both gains are finite and
        // positive), so only the rights change.
        const auto drive = [&] (VoiceSignalPath::Stereo* bus)
        {
            if (zeroKeepsSign && allZero (bus, count))
            {
                for (int j = 0; j < count; ++j)
                    bus[j].right = bus[j].left;
                return;
            }
            if (!VoiceSignalPath::pairsAreMono (bus, count))
            {
                drivePairs (bus, count, in);
                return;
            }
            // Left sides are packed together for the drive, then each result is written back to
            // both sides of its pair.
            float sides[aheadChunk];
            for (int j = 0; j < count; ++j)
                sides[j] = bus[j].left;
            const int driven = avx ? HeldRunAvx::driveMono (sides, count, in.driveGain, in.outputGain) : 0;
            VoiceSignalPath::driveMonoRun (sides + driven, sides + driven, count - driven, in.driveGain, in.outputGain);
            for (int j = 0; j < count; ++j)
                bus[j] = {sides[j], sides[j]};
        };
        // Each bus chooses its own way. With both filter 1 gains at 1, for example, the dry
        // weights are 0, so finite VCO samples give a bus of zeros that skips the drive, while the
        // filter bus is still driven.
        drive (f);
        drive (u);
        if (carved)
            drive (e);
        if (parallel)
            drive (q);

        // assemble and writeDeferredSample for each sample: four samples at a
        // time, sides apart, the same sums in the same order.
        const auto offset = static_cast<std::size_t> (s - blockStart);
        auto* const filterLeft = block.filterLeft + offset;
        auto* const filterRight = block.filterRight + offset;
        auto* const dryLeft = block.dryLeft + offset;
        auto* const dryRight = block.dryRight + offset;
        const auto sidesOf = [] (const VoiceSignalPath::Stereo* bus, const Bus& terms, __m128& left, __m128& right)
        {
            const auto a = _mm_loadu_ps (reinterpret_cast<const float*> (bus));
            const auto b = _mm_loadu_ps (reinterpret_cast<const float*> (bus + 2));
            const auto noise = _mm_set1_ps (terms.noise), sub = _mm_set1_ps (terms.sub);
            // From L0 R0 L1 R1 and L2 R2 L3 R3 this picks lanes 0 and 2 of each for the lefts; the
            // next line picks lanes 1 and 3 for the rights. Noise and sub are added after the
            // drive, so they are not driven here.
            left = _mm_add_ps (_mm_add_ps (_mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)), noise), sub);
            right = _mm_add_ps (_mm_add_ps (_mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)), noise), sub);
        };
        int j = 0;
        if (!carved)
            for (; j + 4 <= count; j += 4)
            {
                __m128 fl, fr, ul, ur;
                sidesOf (f + j, toF, fl, fr);
                sidesOf (u + j, toU, ul, ur);
                _mm_storeu_ps (filterLeft + j, fl);
                _mm_storeu_ps (filterRight + j, fr);
                _mm_storeu_ps (dryLeft + j, _mm_sub_ps (ul, _mm_setzero_ps()));
                _mm_storeu_ps (dryRight + j, _mm_sub_ps (ur, _mm_setzero_ps()));
            }
        else
            for (; j + 4 <= count; j += 4)
            {
                __m128 fl, fr, ul, ur, el, er;
                sidesOf (e + j, toE, el, er);
                sidesOf (f + j, toF, fl, fr);
                sidesOf (u + j, toU, ul, ur);
                _mm_storeu_ps (filterLeft + j, fl);
                _mm_storeu_ps (filterRight + j, fr);
                // What filter 2 takes from filter 1's remainder leaves the dry bus, in serial and
                // in parallel alike.
                _mm_storeu_ps (dryLeft + j, _mm_sub_ps (ul, el));
                _mm_storeu_ps (dryRight + j, _mm_sub_ps (ur, er));
                // Serial filters hand filter 2 the same share that dry has just lost; parallel
                // ones hand it the q sum of the full sources. If neither holds, zeros are written,
                // so the planes do not keep older samples.
                if (block.filter2)
                {
                    __m128 ownLeft = _mm_setzero_ps(), ownRight = _mm_setzero_ps();
                    if (block.serialFilters)
                        ownLeft = el, ownRight = er;
                    else if (parallel)
                        sidesOf (q + j, toP, ownLeft, ownRight);
                    _mm_storeu_ps (block.filter2Left + offset + (std::size_t)j, ownLeft);
                    _mm_storeu_ps (block.filter2Right + offset + (std::size_t)j, ownRight);
                }
            }

        // The remainder of the loops above, at most three samples: a count of 7 goes as four in
        // registers and three here, with the same operations in the same order.
        if (!carved)
            for (; j < count; ++j)
            {
                filterLeft[j] = f[j].left + toF.noise + toF.sub;
                filterRight[j] = f[j].right + toF.noise + toF.sub;
                dryLeft[j] = u[j].left + toU.noise + toU.sub - 0.0f;
                dryRight[j] = u[j].right + toU.noise + toU.sub - 0.0f;
            }
        else
            for (; j < count; ++j)
            {
                const VoiceSignalPath::Stereo carvedShare{e[j].left + toE.noise + toE.sub, e[j].right + toE.noise + toE.sub};
                filterLeft[j] = f[j].left + toF.noise + toF.sub;
                filterRight[j] = f[j].right + toF.noise + toF.sub;
                dryLeft[j] = u[j].left + toU.noise + toU.sub - carvedShare.left;
                dryRight[j] = u[j].right + toU.noise + toU.sub - carvedShare.right;
                if (block.filter2)
                {
                    const auto own = block.serialFilters ? carvedShare
                                                         : (parallel ? VoiceSignalPath::Stereo{q[j].left + toP.noise + toP.sub, q[j].right + toP.noise + toP.sub}
                                                                     : VoiceSignalPath::Stereo{});
                    block.filter2Left[offset + (std::size_t)j] = own.left;
                    block.filter2Right[offset + (std::size_t)j] = own.right;
                }
            }

        writeGains (block.gains + offset, s - startSample, count);

        if (perVoiceLfos)
            for (int j = 0; j < count; ++j)
                lfos.advanceUnread (modulation::LfoRenderScope::polyOnly, 1);

        p.silentSamplesOwed += count;
        s += count;
    }

    // A call that rendered nothing leaves the block's level and count alone. The count runs from
    // blockStart, so successive runs of renderMoving replace it with the growing total, such as
    // 64, 128 and 150.
    if (s > startSample)
    {
        block.lastLevel = lastLevel;
        block.sampleCount = static_cast<std::uint32_t> (s - blockStart);
    }
    return {s, s - startSample};
}
} // namespace marlume::synth

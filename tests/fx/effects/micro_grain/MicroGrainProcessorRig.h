/*
 * Builds parameter blocks and repeatable test signals, drives a micro-grain processor over them
 * block by block, and measures what comes out. A test assigns a parameter block to the rig and
 * passes a buffer through it, which is overwritten with the output, so a copy of the input must be
 * kept for comparison. The rig carries its timeline position, note sequence and block context from
 * call to call, so blocks have to be given in playing order.
 */
#pragma once

#include "fx/RackBlockContext.h"
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"
#include "tests/fx/effects/micro_grain/MicroGrainTestSources.h"
#include "tests/support/TestRackEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace marlume::test
{
/** A micro-grain block: every index 59..76 at its default value, then the overrides. */
inline fx::RackEffectParameterBlock microGrainBlock (std::initializer_list<std::pair<int, float>> overrides = {})
{
    using S = fx::MicroGrainParameterStore;
    fx::RackEffectParameterBlock block;
    // The count spans the whole block, so a test that wants missing parameters has to lower it
    // afterwards.
    block.count = fx::RackEffectParameterBlock::capacity;
    const std::pair<int, float> defaults[]{
        {S::activityIndex, 0.5f},
        {S::repeatsIndex, 0.35f},
        {S::shapeIndex, 0.5f},
        {S::timeIndex, 0.5f},
        {S::mixIndex, 0.5f},
        {S::modRateIndex, 0.3f},
        {S::modDepthIndex, 0.0f},
        {S::spaceIndex, 0.2f},
        {S::filterCutoffIndex, 20000.0f},
        {S::filterResonanceIndex, 0.707f},
        {69, 0.5f},
        {S::algorithmIndex, 0.0f},
        {S::variationIndex, 0.0f},
        {S::triggerSourceIndex, 0.0f},
        {S::timeModeIndex, 0.0f},
        {S::spaceModeIndex, 0.0f},
        {S::holdIndex, 0.0f},
        {S::bypassIndex, 0.0f},
    };
    for (const auto& [index, value] : defaults)
        block.values[(size_t)index] = value;
    // Overrides are written last and in order, so they beat the defaults and a repeated index
    // takes its final value. Indices are not checked here and must lie inside the block.
    for (const auto& [index, value] : overrides)
        block.values[(size_t)index] = value;
    return block;
}

/** Two seconds of a 120 BPM drum loop (kick, snare, closed hats) at the
    rate, repeated to the length: the same samples for the same arguments. */
inline juce::AudioBuffer<float> drumLoop (double rate, int numSamples)
{
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();
    // A sixteenth at 120 BPM lasts 0.125 s, or 6,000 samples at 48 kHz. It stays a double because
    // 44.1 kHz gives 5,512.5, and rounding would make the beat drift.
    const auto sixteenth = rate * 0.125; // 120 BPM
    // The noise state runs on from bar to bar, so the rhythm repeats but the noise in the hits
    // does not.
    std::uint32_t noise = 0x1234567u;
    const auto white = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, and the scaling maps them to -1 up to just below
        // 1.
        return (float)(noise >> 8) / 8388608.0f - 1.0f;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto step = (int)std::floor ((double)i / sixteenth);
        const auto t = ((double)i - (double)step * sixteenth) / rate; // seconds into the step
        const auto inBar = step % 16;
        float v = 0.0f;
        if (inBar == 0 || inBar == 6 || inBar == 10)
        {
            // The phase is the integral of a falling pitch, 48 + 90 * exp(-30t) Hz, so the kick
            // glides from 138 Hz towards 48 Hz without a jump.
            const auto phase = 2.0 * std::numbers::pi * (48.0 * t + 90.0 * (1.0 - std::exp (-t * 30.0)) / 30.0);
            v += 0.8f * (float)(std::sin (phase) * std::exp (-t * 9.0));
        }
        if (inBar == 4 || inBar == 12)
            v += (float)(0.45 * white() * std::exp (-t * 22.0) + 0.3 * std::sin (2.0 * std::numbers::pi * 190.0 * t) * std::exp (-t * 30.0));
        // Drawn on every sample, even on steps without a hat, because the right channel uses it on
        // all of them.
        const auto hat = white();
        if (inBar % 2 == 1)
            v += 0.18f * hat * (float)std::exp (-t * 90.0);
        out.setSample (0, i, v);
        // The right channel is quieter and has its own noise burst on each step, so the two
        // channels differ.
        out.setSample (1, i, 0.9f * v + 0.05f * hat * (float)std::exp (-t * 60.0));
    }
    return out;
}

inline juce::AudioBuffer<float> silentBuffer (int numSamples)
{
    juce::AudioBuffer<float> out (2, numSamples);
    // JUCE leaves the samples of a newly sized buffer uninitialised, so silence has to be written.
    out.clear();
    return out;
}

inline juce::AudioBuffer<float> sineBuffer (double hz, double rate, int numSamples, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> out (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = amplitude * (float)std::sin (2.0 * std::numbers::pi * hz * i / rate);
        out.setSample (0, i, v);
        out.setSample (1, i, v);
    }
    return out;
}

/** A processor with the calls the rack makes around each block: parameters,
    a block context on the rack's own timeline (with MIDI when given), then
    the processing call. */
struct MicroGrainRig
{
    // Two rigs built with the same arguments get the same seed, which lets tests compare their
    // outputs. Blocks passed later should not exceed maximumBlock.
    explicit MicroGrainRig (double rate = 48000.0, int maximumBlock = 512, std::uint64_t seed = 77, int slotId = 3,
                            std::int64_t generation = 1, const char* uuid = "00112233445566778899aabbccddeeff")
        : sampleRate (rate)
    {
        auto context = makeRackCreationContext (slotId, generation, uuid);
        context.seed = seed;
        processor = std::make_unique<fx::MicroGrainRackProcessor> (context);
        processor->prepare ({rate, maximumBlock, 2});
    }

    enum class Call
    {
        process,
        bypassed,
        tail
    };

    /** One block in place; notes (offset, note number) arrive as note-ons. */
    void block (juce::AudioBuffer<float>& audio, int start, int n, std::initializer_list<std::pair<int, int>> notes = {}, Call call = Call::process)
    {
        // Parameters are sent again for every block, so a test can edit them between calls and the
        // next block picks them up.
        processor->setParameterState (parameters);
        auto& context = *blockContext;
        context.host.sampleRate = sampleRate;
        context.host.bpm = bpm;
        context.host.bpmValid = true;
        context.host.rackSamplePosition = position;
        context.host.numSamples = n;
        context.eventCount = 0;
        for (const auto& [offset, note] : notes)
        {
            auto& e = context.events[context.eventCount++];
            e = {};
            e.data[0] = 0x90;
            e.data[1] = (std::uint8_t)note;
            e.data[2] = 100;
            e.numBytes = 3;
            // Offsets count from the start of this block, not of the audio buffer.
            e.sampleOffset = e.sourceSampleOffset = offset;
            e.sequence = ++sequence;
        }
        processor->setBlockContext (context);
        // The view points into the caller's buffer, so the output replaces the input there. The
        // buffer needs two channels.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        if (call == Call::process)
            processor->process (view);
        else if (call == Call::bypassed)
            processor->processBypassed (view);
        else
            processor->processTail (view);
        // Time moves on after bypassed and tail blocks too, and independently of start, so a
        // second buffer continues the timeline of the first.
        position += n;
        // A test may set these flags before a call; they then hold for that one block only.
        blockContext->host.transportStarted = blockContext->host.loopWrapped = blockContext->host.positionJumped = false;
    }

    /** The whole buffer in blocks of `blockSize`, in place. */
    void run (juce::AudioBuffer<float>& audio, int blockSize = 512, Call call = Call::process)
    {
        // The last block takes what is left: 1,000 samples in blocks of 512 run as 512 and 488.
        // The block size must be positive or the loop would not advance.
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
            block (audio, start, std::min (blockSize, audio.getNumSamples() - start), {}, call);
    }

    double sampleRate;
    double bpm = 120.0;
    std::int64_t position = 0;
    std::uint32_t sequence = 0;
    fx::RackEffectParameterBlock parameters = microGrainBlock();
    std::unique_ptr<fx::RackBlockContext> blockContext = std::make_unique<fx::RackBlockContext>();
    // Declared last, so the processor is destroyed before the context it was given.
    std::unique_ptr<fx::MicroGrainRackProcessor> processor;
};

inline double energy (const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    // A negative end means the end of the buffer. The result is a sum over both channels, not a
    // mean, so it grows with the length of the range.
    if (to < 0)
        to = b.getNumSamples();
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            sum += (double)b.getSample (c, i) * b.getSample (c, i);
    return sum;
}

/** Energy of a - b over the energy of b. */
inline double relativeDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    double diff = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
        {
            const auto d = (double)a.getSample (c, i) - b.getSample (c, i);
            diff += d * d;
        }
    // Equal buffers give 0, a silent a gives 1 and an inverted copy gives 4. The floor keeps a
    // silent b from dividing by zero. Both buffers should have the same length, as the difference
    // runs over a and the energy over b.
    return diff / std::max (1.0e-30, energy (b, from));
}
} // namespace marlume::test

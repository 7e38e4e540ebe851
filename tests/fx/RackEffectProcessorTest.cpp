#include "fx/RackEffectProcessor.h"
#include "fx/FxRackEngine.h"
#include "fx/RackParameterBankKind.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using marlume::test::makeRackCreationContext;
using marlume::test::PassThroughEffect;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> ones (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, numSamples);
    return buffer;
}

/** The linear gain the effect applies now, measured on a one-sample block. */
float appliedGain (marlume::fx::RackEffectProcessor& effect)
{
    auto buffer = ones (1);
    effect.applyRackOutputGain (buffer);
    EXPECT_EQ (buffer.getSample (0, 0), buffer.getSample (1, 0));
    return buffer.getSample (1, 0);
}

float dbToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

struct Prepared : PassThroughEffect
{
    explicit Prepared (int bankKind = 0)
        : PassThroughEffect (makeRackCreationContext (3), bankKind)
    {
        prepare ({rate, 512, 2});
        resetRackOutputGain (rate);
    }
};
} // namespace

TEST (RackEffectProcessor, OutputGainIsClampedAndNonFiniteMeansUnity)
{
    struct Case
    {
        float requestedDb;
        float appliedDb;
    };

    const Case cases[]{
        {30.0f, 24.0f},
        {-30.0f, -24.0f},
        {6.0f, 6.0f},
        {-12.5f, -12.5f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
    };

    for (const auto& c : cases)
    {
        Prepared effect;
        effect.setRackOutputGain (c.requestedDb, false); // the first gain applies at once
        EXPECT_NEAR (appliedGain (effect), dbToGain (c.appliedDb), 1.0e-6f) << c.requestedDb;
    }
}

TEST (RackEffectProcessor, UnityForTheOttForcedUnityAndBlocksWithoutTheGain)
{
    Prepared ott ((int)marlume::fx::RackParameterBankKind::ott);
    for (const auto db : {12.0f, -24.0f, 24.0f})
    {
        ott.setRackOutputGain (db, false);
        EXPECT_EQ (appliedGain (ott), 1.0f) << db;
    }

    Prepared forced;
    forced.setRackOutputGain (-18.0f, true);
    EXPECT_EQ (appliedGain (forced), 1.0f);

    marlume::fx::RackEffectParameterBlock block;
    block.values[144] = -18.0f;
    for (const auto count : {0, 144})
    {
        block.count = count;
        EXPECT_EQ (block.getOutputGainDb(), 0.0f) << count;
    }
    block.count = 145;
    EXPECT_EQ (block.getOutputGainDb(), -18.0f);
}

TEST (RackEffectProcessor, AChangedGainRampsOverTwentyMillisecondsAndLandsExactly)
{
    Prepared effect;
    effect.setRackOutputGain (0.0f, false);
    effect.setRackOutputGain (-6.0f, false);

    const auto rampLength = (int)std::floor (rate * 0.02);
    ASSERT_EQ (rampLength, 960);

    auto buffer = ones (1024);
    effect.applyRackOutputGain (buffer);

    const auto target = dbToGain (-6.0f);
    const auto step = (target - 1.0f) / (float)rampLength;
    EXPECT_NEAR (buffer.getSample (0, 0), 1.0f + step, 1.0e-6f);
    EXPECT_NEAR (buffer.getSample (1, rampLength / 2 - 1), 1.0f + step * (float)(rampLength / 2), 1.0e-4f); // float accumulation
    EXPECT_GT (buffer.getSample (0, rampLength - 2), target);
    for (const auto i : {rampLength - 1, rampLength, 1023})
        EXPECT_EQ (buffer.getSample (0, i), target) << i;

    // The same gain again starts nothing: the next block is flat at the target.
    effect.setRackOutputGain (-6.0f, false);
    auto next = ones (8);
    effect.applyRackOutputGain (next);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (next.getSample (1, i), target) << i;
}

TEST (RackEffectProcessor, TheFirstGainAfterPrepareOrResetJumps)
{
    Prepared effect;
    effect.setRackOutputGain (-12.0f, false);
    EXPECT_NEAR (appliedGain (effect), dbToGain (-12.0f), 1.0e-6f);

    effect.setRackOutputGain (6.0f, false); // ramping now
    effect.resetRackOutputGain (rate);      // as the engine does when it serves a reset
    EXPECT_EQ (appliedGain (effect), 1.0f);
    effect.setRackOutputGain (6.0f, false);
    EXPECT_NEAR (appliedGain (effect), dbToGain (6.0f), 1.0e-6f);

    // Without a ramp length (a rate below one step) a change jumps.
    effect.resetRackOutputGain (10.0);
    effect.setRackOutputGain (0.0f, false);
    effect.setRackOutputGain (-20.0f, false);
    EXPECT_NEAR (appliedGain (effect), 0.1f, 1.0e-6f);
}

TEST (RackEffectProcessor, UnityAndClearBuffersAreLeftAlone)
{
    Prepared effect;
    effect.setRackOutputGain (-6.0f, false);

    juce::AudioBuffer<float> silent (2, 16);
    silent.clear();
    effect.applyRackOutputGain (silent);
    EXPECT_TRUE (silent.hasBeenCleared());

    Prepared unity;
    unity.setRackOutputGain (0.0f, false);
    auto buffer = ones (4);
    buffer.setSample (0, 2, std::numeric_limits<float>::quiet_NaN());
    unity.applyRackOutputGain (buffer); // untouched, not even multiplied by 1
    EXPECT_TRUE (std::isnan (buffer.getSample (0, 2)));
}

TEST (RackEffectProcessor, DefaultsOfTheInterface)
{
    const auto context = makeRackCreationContext (7, 4, "abc");
    PassThroughEffect effect (context);

    // The tail renders through the bypassed path unless an effect says otherwise.
    auto buffer = ones (8);
    effect.processTail (buffer);
    EXPECT_EQ (effect.bypassedCalls, 1);
    EXPECT_EQ (effect.processCalls, 0);

    // A block context reaches setHostContext as its host part.
    auto block = std::make_unique<marlume::fx::RackBlockContext>();
    block->host.bpm = 133.0;
    block->host.transportStarted = true;
    effect.setBlockContext (*block);
    EXPECT_EQ (effect.hostContextCalls, 1);
    EXPECT_EQ (effect.lastHost.bpm, 133.0);
    EXPECT_TRUE (effect.lastHost.transportStarted);

    EXPECT_EQ (effect.getIdentity(), context.identity);
    EXPECT_EQ (effect.getParameterBankIndex(), 6);
    EXPECT_FALSE (effect.requiresGlobalPitchTracking());

    marlume::test::FixedLatencyEffect latent (64);
    const auto contract = latent.getLatencyContract();
    EXPECT_EQ (contract.latencySamples, 64);
    EXPECT_TRUE (contract.declaresLatency && contract.latencyIsFixed && contract.compensable);
    EXPECT_TRUE (contract.isAcceptable());
    EXPECT_FALSE ((marlume::fx::RackLatencyContract{16385}).isAcceptable());
    EXPECT_FALSE ((marlume::fx::RackLatencyContract{0, true, false, true}).isAcceptable());

    // The rack's default host context.
    const marlume::fx::RackHostContext host;
    EXPECT_EQ (host.sampleRate, 44100.0);
    EXPECT_EQ (host.bpm, 120.0);
    EXPECT_EQ (host.timeSignatureNumerator, 4);
    EXPECT_EQ (host.timeSignatureDenominator, 4);
    EXPECT_EQ (host.globalPitchTracking.note, 60.0f);
    EXPECT_FALSE (host.isPlaying || host.bpmValid || host.transportStarted);
}

TEST (RackEffectProcessor, TheAudioSideNeitherAllocatesNorLocks)
{
    marlume::fx::FxRackEngine rack; // owns the telemetry banks
    const auto context = rack.makeCreationContext ({2, 1, "id"}, 99);
    EXPECT_TRUE (context.isConsistent());
    EXPECT_FALSE (context.isTelemetryAllowed()) << "the rack's switch starts off";
    rack.setUiTelemetryEnabled (true);
    EXPECT_TRUE (context.isTelemetryAllowed());

    marlume::test::GainEffect effect (0.5f, context);
    effect.prepare ({rate, 256, 2});
    effect.resetRackOutputGain (rate);
    auto buffer = ones (256);
    marlume::fx::RackEffectParameterBlock block;
    block.count = 145;
    auto blockContext = std::make_unique<marlume::fx::RackBlockContext>();

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    for (int i = 0; i < 64; ++i)
    {
        block.values[144] = (float)(i % 7) * 3.0f - 9.0f;
        effect.setParameterState (block);
        effect.setRackOutputGain (block.getOutputGainDb(), i % 5 == 0);
        effect.setBlockContext (*blockContext);
        effect.process (buffer);
        effect.applyRackOutputGain (buffer);

        marlume::fx::MultimodeFilterTelemetryBank::Values values;
        values.generation = 1;
        context.filterTelemetry->write (2, values);
        context.ottMeters->write (2, {});
        (void)rack.getFilterTelemetry().read (2, 1);
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

namespace
{
/** Echoes its input 100 samples later, adds a constant it is given, and can
    claim a ringing tail: enough to show every condition of the idle rule. */
struct EchoEffect : PassThroughEffect
{
    explicit EchoEffect (double holdSeconds)
        : PassThroughEffect (makeRackCreationContext (3)), hold (holdSeconds)
    {
        prepare ({rate, 64, 2});
        resetRackOutputGain (rate);
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        PassThroughEffect::process (buffer);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
            {
                auto& slot = line[(size_t)channel][(size_t)((position + i) % 100)];
                const auto in = buffer.getSample (channel, i);
                buffer.setSample (channel, i, slot + offset);
                slot = in;
            }
        position = (position + buffer.getNumSamples()) % 100;
    }

    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override { return ringing; }
    double getIdleHoldSeconds() const noexcept override { return hold; }

    double hold;
    float offset = 0.0f;
    bool ringing = false;
    std::array<std::array<float, 100>, 2> line{};
    int position = 0;
};

/** One block of 64 through the rack's step; returns the output's peak. */
float step (EchoEffect& effect, float input, const marlume::fx::RackEffectParameterBlock& block, bool events = false)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 0, input);
    effect.setRackParameterState (block);
    effect.processInRack (buffer, events);
    return buffer.getMagnitude (0, 64);
}
} // namespace

TEST (RackEffectProcessor, AnIdleEffectIsSkippedOnSilenceAndWakesOnSoundEventsAndEdits)
{
    marlume::fx::RackEffectParameterBlock block;
    block.count = 3;
    const auto holdBlocks = 10; // 0.01 s = 480 samples: 7.5 blocks of 64

    EchoEffect effect (0.01);
    EXPECT_EQ (step (effect, 0.5f, block), 0.0f); // the echo is 100 samples behind
    EXPECT_EQ (step (effect, 0.0f, block), 0.5f); // and is not skipped
    for (int i = 0; i < holdBlocks; ++i)
        step (effect, 0.0f, block);
    ASSERT_TRUE (effect.isIdleInRack());

    const auto calls = effect.processCalls;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (step (effect, 0.0f, block), 0.0f);
    EXPECT_EQ (effect.processCalls, calls);

    // Each of these is processed and ends the idle state.
    const std::function<void (EchoEffect&)> wakers[]{
        [&] (EchoEffect& e) { step (e, 0.25f, block); },                                   // sound
        [&] (EchoEffect& e) { step (e, std::numeric_limits<float>::quiet_NaN(), block); }, // not silence either
        [&] (EchoEffect& e) { step (e, 1.0e-40f, block); },                                // a denormal
        [&] (EchoEffect& e) { step (e, 0.0f, block, true); },                              // a MIDI event
        [&] (EchoEffect& e)
        {
            auto edited = block;
            edited.values[1] = 0.5f;
            step (e, 0.0f, edited);
        },
        [&] (EchoEffect& e)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            e.processBypassedInRack (buffer);
            step (e, 0.0f, block);
        },
        [&] (EchoEffect& e)
        {
            e.resetRackOutputGain (rate);
            e.setRackParameterState (block);
            step (e, 0.0f, block);
        },
    };
    for (std::size_t k = 0; k < std::size (wakers); ++k)
    {
        EchoEffect e (0.01);
        for (int i = 0; i < holdBlocks + 2; ++i)
            step (e, 0.0f, block);
        ASSERT_TRUE (e.isIdleInRack()) << k;
        const auto before = e.processCalls;
        wakers[k] (e);
        EXPECT_FALSE (e.isIdleInRack()) << k;
        EXPECT_GT (e.processCalls, before) << k;
    }
}

TEST (RackEffectProcessor, OneSoundingSampleAnywhereWakesAnIdleEffect)
{
    marlume::fx::RackEffectParameterBlock block;
    block.count = 3;

    // Block lengths around the silence scan's runs, and one sample placed at
    // the edges of those runs in either channel: anything but a zero of
    // either sign is sound.
    const int lengths[]{1, 2, 31, 32, 33, 63, 64, 65, 100, 512};
    const float values[]{1.0e-40f, -1.0e-40f, 0.25f, std::numeric_limits<float>::quiet_NaN(), -0.0f};
    for (const auto length : lengths)
        for (const auto position : {0, 1, 30, 31, 32, 33, 63, 64, length - 2, length - 1})
            for (int channel = 0; channel < 2; ++channel)
                for (const auto value : values)
                {
                    if (position < 0 || position >= length)
                        continue;

                    EchoEffect effect (0.01);
                    for (int i = 0; i < 12; ++i)
                        step (effect, 0.0f, block);
                    ASSERT_TRUE (effect.isIdleInRack());

                    juce::AudioBuffer<float> buffer (2, length);
                    buffer.clear();
                    buffer.setSample (channel, position, value);
                    const auto before = effect.processCalls;
                    effect.setRackParameterState (block);
                    effect.processInRack (buffer, false);

                    const auto sounding = !(value == 0.0f);
                    EXPECT_EQ (effect.processCalls > before, sounding)
                        << "length " << length << " at " << position << " channel " << channel << " value " << value;
                    EXPECT_EQ (effect.isIdleInRack(), !sounding) << "length " << length << " at " << position;
                }
}

TEST (RackEffectProcessor, NoIdleWhileItSoundsRingsOrHasNoHold)
{
    marlume::fx::RackEffectParameterBlock block;
    block.count = 3;

    struct Case
    {
        const char* name;
        double hold;
        float offset;  // what it makes of silence
        bool ringing;  // its own tail rule
    };
    const Case cases[]{
        {"no hold", 0.0, 0.0f, false},
        {"hiss above the floor", 0.01, 2.0e-6f, false},
        {"tail still ringing", 0.01, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        EchoEffect effect (c.hold);
        effect.offset = c.offset;
        effect.ringing = c.ringing;
        for (int i = 0; i < 100; ++i)
            step (effect, 0.0f, block);
        EXPECT_FALSE (effect.isIdleInRack()) << c.name;
        EXPECT_EQ (effect.processCalls, 100) << c.name;
    }

    // Output at the floor (-120 dBFS) still counts as silent.
    EchoEffect quiet (0.01);
    quiet.offset = marlume::fx::RackEffectProcessor::idleOutputFloor;
    for (int i = 0; i < 20; ++i)
        step (quiet, 0.0f, block);
    EXPECT_TRUE (quiet.isIdleInRack());
}

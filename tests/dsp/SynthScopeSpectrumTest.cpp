/*
 * Checks a spectrum analyser that turns a fixed-length frame of audio into smoothed decibel levels
 * per frequency band. The first three tests feed `analyse` generated frames with a sample rate and
 * an elapsed time, then read the band levels; the last two call `update`, which takes the frame
 * from telemetry shared with a writer. Levels carry over from call to call, so the order and time
 * steps of the calls decide the expected numbers.
 */
#include "dsp/SynthScopeSpectrum.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

using marlume::dsp::SynthScopeSpectrum;
using marlume::dsp::SynthScopeTelemetry;

namespace
{
std::array<float, SynthScopeSpectrum::frameSize> sine (double frequency, double rate, float amplitude = 1.0f)
{
    std::array<float, SynthScopeSpectrum::frameSize> frame {};
    for (int n = 0; n < SynthScopeSpectrum::frameSize; ++n)
        frame[(size_t) n] = amplitude * (float) std::sin (2.0 * M_PI * frequency * n / rate);
    return frame;
}

// Bands are half-open, lower edge included, so a frequency on a shared edge belongs to the upper
// band. Outside all bands the result is -1, which must not reach the callers' cast to `size_t` as
// an index.
int bandOf (double frequency)
{
    for (int i = 0; i < SynthScopeSpectrum::numBands; ++i)
        if (frequency >= SynthScopeSpectrum::bandEdge (i) && frequency < SynthScopeSpectrum::bandEdge (i + 1))
            return i;
    return -1;
}
} // namespace

TEST (SynthScopeSpectrum, BinCentredFullScaleSineReadsZeroDecibelsInItsBand)
{
    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto bin : { 40, 200, 700 })
        {
            SynthScopeSpectrum spectrum;
            // A whole number of periods fits the frame, so the tone sits exactly on one transform
            // bin and its full level can be expected.
            const auto frequency = bin * rate / SynthScopeSpectrum::frameSize;
            for (int i = 0; i < 40; ++i)
                spectrum.analyse (sine (frequency, rate), rate, 0.1);
            const auto band = bandOf (frequency);
            ASSERT_GE (band, 0);
            EXPECT_NEAR (spectrum.getBandLevels()[(size_t) band], 0.0f, 0.05f) << rate << " " << bin;
            EXPECT_LT (spectrum.getBandLevels()[0], -60.0f);
        }
}

TEST (SynthScopeSpectrum, RisesAndFallsAtTheirRates)
{
    constexpr double rate = 48000.0;
    const auto frequency = 200 * rate / SynthScopeSpectrum::frameSize;
    const auto band = (size_t) bandOf (frequency);
    SynthScopeSpectrum spectrum;
    EXPECT_FALSE (spectrum.hasVisibleLevel());

    spectrum.analyse (sine (frequency, rate), rate, 1.0 / 30.0);
    // From the -90 dB floor, one step of 1/30 s closes 55 % of the gap to 0 dB: -90 + 49.5 = -40.5
    // dB.
    EXPECT_NEAR (spectrum.getBandLevels()[band], -90.0f + 0.55f * 90.0f, 0.05f);
    for (int i = 0; i < 60; ++i)
        spectrum.analyse (sine (frequency, rate), rate, 1.0 / 30.0);
    EXPECT_NEAR (spectrum.getBandLevels()[band], 0.0f, 0.05f);
    EXPECT_TRUE (spectrum.hasVisibleLevel());

    const std::array<float, SynthScopeSpectrum::frameSize> silence {};
    spectrum.analyse (silence, rate, 1.0 / 30.0);
    // Falling is slower: one step covers 14 % of the 90 dB down to the floor, so the level reads
    // -12.6 dB. At that pace it passes -84 dB after about 18 steps, well inside the 400 below.
    EXPECT_NEAR (spectrum.getBandLevels()[band], -90.0f * 0.14f, 0.05f);
    for (int i = 0; i < 400; ++i)
        spectrum.analyse (silence, rate, 1.0 / 30.0);
    EXPECT_FALSE (spectrum.hasVisibleLevel()); // all bands at or below −84 dB: nothing to draw
}

TEST (SynthScopeSpectrum, AnUnchangedFrameIsNotTransformedAgainAndGlidesAsBefore)
{
    // `repeated` sees one frame over and over; `fresh` sees every frame right
    // after another one (with no time passing), so it transforms it anew:
    // both must draw the same levels, frame after frame.
    constexpr double rate = 48000.0;
    const auto frame = sine (200 * rate / SynthScopeSpectrum::frameSize, rate, 0.3f);
    const auto other = sine (1000.0, rate);
    const std::array<float, SynthScopeSpectrum::frameSize> silence {};
    SynthScopeSpectrum repeated, fresh;

    for (const auto* shown : { &frame, &silence })
        for (int i = 0; i < 40; ++i)
        {
            // Uneven time steps show that the glide follows the elapsed time even when the
            // transform is skipped.
            const auto dt = i % 3 == 0 ? 1.0 / 24.0 : 1.0 / 60.0;
            repeated.analyse (*shown, rate, dt);
            fresh.analyse (other, rate, 0.0);
            fresh.analyse (*shown, rate, dt);
            ASSERT_EQ (repeated.getBandLevels(), fresh.getBandLevels()) << "frame " << i;
        }
    // Of its 80 calls only the first with the tone and the first with silence needed a transform.
    EXPECT_EQ (repeated.getTransformCount(), 2);

    // A single changed sample, or another sample rate, is a new frame.
    auto changed = silence;
    // A lone impulse spreads over the whole spectrum, which is why the 1 kHz band rises off the
    // floor below.
    changed[1000] = 0.5f;
    repeated.analyse (changed, rate, 1.0 / 24.0);
    repeated.analyse (changed, 44100.0, 1.0 / 24.0);
    EXPECT_EQ (repeated.getTransformCount(), 4);
    EXPECT_GT (repeated.getBandLevels()[(size_t) bandOf (1000.0)], SynthScopeSpectrum::floorDb);
}

TEST (SynthScopeSpectrum, MidWriteFramesKeepTheLevelsAndBadInputStaysFinite)
{
    SynthScopeTelemetry scope;
    scope.prepare (48000.0);
    SynthScopeSpectrum spectrum;
    const auto frame = sine (3000.0, 48000.0);
    for (int n = 0; n < SynthScopeSpectrum::frameSize; ++n)
        scope.publishedSamples[(size_t) n].store (frame[(size_t) n]);
    ASSERT_TRUE (spectrum.update (scope, 0.1));
    const auto before = spectrum.getBandLevels();

    // An odd sequence marks a write in progress and an even one a finished frame, so `update`
    // refuses here and accepts again at 2.
    scope.sequence.store (1); // a write that never ends
    EXPECT_FALSE (spectrum.update (scope, 0.1));
    EXPECT_EQ (spectrum.getBandLevels(), before);

    scope.sequence.store (2);
    {
        marlume::test::ScopedAllocationCounter allocations; // a frame's update allocates nothing
        EXPECT_TRUE (spectrum.update (scope, 0.1));
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    std::array<float, SynthScopeSpectrum::frameSize> bad {};
    bad.fill (std::numeric_limits<float>::quiet_NaN());
    bad[3] = std::numeric_limits<float>::infinity();
    // All twelve combinations run on one analyser: a non-finite value that got into its smoothed
    // levels would still show up in later rounds.
    for (const auto rate : { 0.0, -1.0, std::nan (""), 48000.0 })
        for (const auto dt : { 0.0, 1.0e9, std::nan ("") })
        {
            spectrum.analyse (bad, rate, dt);
            for (const auto level : spectrum.getBandLevels())
                EXPECT_TRUE (std::isfinite (level));
        }
}

TEST (SynthScopeSpectrum, ReadsWhileTheAudioThreadWrites)
{
    SynthScopeTelemetry scope;
    scope.prepare (48000.0);
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        juce::AudioBuffer<float> block (2, 512);
        float phase = 0.0f;
        while (! stop.load())
        {
            for (int n = 0; n < 512; ++n, phase += 0.3f)
                block.setSample (0, n, std::sin (phase)), block.setSample (1, n, std::sin (phase));
            marlume::dsp::publishSynthTelemetry (scope, block);
        }
    });
    SynthScopeSpectrum spectrum;
    int reads = 0;
    // At least 300 frames, and on a busy machine on until the writer has been
    // scheduled and a frame has read its audio.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (int i = 0; i < 300 || (reads < 3 && std::chrono::steady_clock::now() < giveUpAt); ++i)
    {
        reads += spectrum.update (scope, 1.0 / 24.0) ? 1 : 0;
        for (const auto level : spectrum.getBandLevels())
            ASSERT_TRUE (std::isfinite (level) && level <= 12.0f);
        if (i >= 300)
            std::this_thread::yield();
    }
    stop = true;
    writer.join();
    // One read is enough here, though the loop tries for three, so a run that hits the time limit
    // can still pass.
    EXPECT_GT (reads, 0);
}

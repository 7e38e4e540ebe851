// The oscillator wave displays' caches: what they sample, when they sample
// it again, how they smooth a cycle's jumps and where their curves lie.

#include "tests/wavetable/WavetableTestSupport.h"
#include "ui/wavetable/BankWaveDisplaySource.h"
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"
#include "ui/wavetable/UserWaveDisplayFrame.h"
#include "ui/wavetable/WaveDisplayPlot.h"
#include "wavetable/UserWavetable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using namespace marlume;
using ui::OscillatorWaveDisplayFrame;
using ui::PhaseModulationWaveDisplayFrame;
using ui::UserWaveDisplayFrame;

constexpr double twoPi = 6.283185307179586;

/** A source whose tables and banks are functions of the test's choosing; it
    records what was read. */
struct ScriptedSource final : ui::WaveDisplaySource
{
    std::function<float (int, float, double)> table = [] (int, float, double phase) { return (float) std::sin (twoPi * phase); };
    std::function<float (int, int, double)> discrete = [] (int bank, int selection, double) { return 0.01f * (float) (bank * 100 + selection); };

    float tableSample (int t, float position, double phase) const override
    {
        ++reads;
        lastTable = t;
        lastPosition = position;
        return table (t, position, phase);
    }

    float discreteSample (int bank, int selection, double phase) const override
    {
        ++reads;
        lastBank = bank;
        lastSelection = selection;
        return discrete (bank, selection, phase);
    }

    mutable int reads = 0, lastTable = -1, lastBank = -1, lastSelection = -1;
    mutable float lastPosition = -1.0f;
};

struct Case
{
    float position;
    int selection;
};
} // namespace

TEST (OscillatorWaveDisplayFrame, SamplesOnlyWhenItsInputsChange)
{
    ScriptedSource source;
    source.table = [] (int t, float position, double phase) { return (float) std::sin (twoPi * phase) * (t == 3 ? 0.75f : position); };
    OscillatorWaveDisplayFrame frame (source);

    EXPECT_FALSE (frame.isValid());
    EXPECT_TRUE (frame.update (0, 0.25f, 0));
    EXPECT_EQ (source.reads, OscillatorWaveDisplayFrame::numPoints);
    EXPECT_EQ (frame.getPointsVersion(), 1u);
    EXPECT_NEAR (frame.getPoints()[32], 0.25f * (float) std::sin (twoPi * 32.0 / 127.0), 1e-6f);

    // The same inputs: a comparison, no reads.
    EXPECT_FALSE (frame.update (0, 0.25f, 0));
    EXPECT_EQ (source.reads, OscillatorWaveDisplayFrame::numPoints);

    // A new position samples again.
    EXPECT_TRUE (frame.update (0, 0.5f, 0));
    EXPECT_EQ (frame.getPointsVersion(), 2u);

    // Two positions with the same cycle: sampled, but the points and their
    // version stay.
    EXPECT_TRUE (frame.update (3, 0.1f, 0));
    const auto version = frame.getPointsVersion();
    const auto reads = source.reads;
    EXPECT_FALSE (frame.update (3, 0.9f, 0));
    EXPECT_EQ (source.reads, reads + OscillatorWaveDisplayFrame::numPoints);
    EXPECT_EQ (frame.getPointsVersion(), version);

    // Bad inputs are clamped: positions, table and discrete source.
    const struct
    {
        float position;
        float read;
    } positions[] = { { std::nanf (""), 0.0f }, { -0.4f, 0.0f }, { INFINITY, 0.0f }, { 1.7f, 1.0f } };
    for (const auto& p : positions)
    {
        frame.update (0, 0.5f, 0);
        frame.update (0, p.position, 0);
        EXPECT_EQ (source.lastPosition, p.read) << p.position;
        for (const auto v : frame.getPoints())
            ASSERT_TRUE (std::isfinite (v));
    }

    frame.update (99, 0.5f, 0);
    EXPECT_EQ (source.lastTable, 24);
    frame.update (-5, 0.5f, 0);
    EXPECT_EQ (source.lastTable, 0);
    frame.update (0, 0.5f, 40);
    EXPECT_EQ (source.lastBank, 4);

    // A source that reads NaN gives a flat line, not a poisoned path.
    source.table = [] (int, float, double) { return std::nanf (""); };
    frame.update (7, 0.5f, 0);
    for (const auto v : frame.getPoints())
        EXPECT_EQ (v, 0.0f);
}

TEST (OscillatorWaveDisplayFrame, DiscreteBanksStepThroughTheirWaveforms)
{
    ScriptedSource source;
    OscillatorWaveDisplayFrame frame (source);

    // Bank 0 ("DDS CORE", discrete source 1) holds 4 waveforms.
    const Case fourWaveforms[] = { { 0.0f, 0 }, { 0.16f, 0 }, { 0.17f, 1 }, { 0.5f, 2 }, { 0.8f, 2 }, { 5.0f / 6.0f + 0.001f, 3 }, { 1.0f, 3 } };
    for (const auto& c : fourWaveforms)
    {
        frame.update (0, c.position, 1);
        EXPECT_EQ (source.lastBank, 0);
        EXPECT_EQ (source.lastSelection, c.selection) << c.position;
    }

    // Moving within a step samples nothing; the table index still counts.
    frame.update (0, 0.55f, 1);
    const auto reads = source.reads;
    EXPECT_FALSE (frame.update (0, 0.6f, 1));
    EXPECT_EQ (source.reads, reads);
    EXPECT_FALSE (frame.update (2, 0.6f, 1)) << "same points: nothing changed";
    EXPECT_GT (source.reads, reads) << "but a new table index is sampled";

    // Bank 1 ("DDS ALT A", discrete source 2) holds 16: a step every 1/15.
    frame.update (0, 1.0f / 15.0f, 2);
    EXPECT_EQ (source.lastSelection, 1);
    frame.update (0, 0.5f / 15.0f - 0.001f, 2);
    EXPECT_EQ (source.lastSelection, 0);
    frame.update (0, 14.5f / 15.0f + 0.001f, 2);
    EXPECT_EQ (source.lastSelection, 15);
}

TEST (OscillatorWaveDisplayFrame, JumpsAreDrawnAsSmoothstepRamps)
{
    // One jump of -1 between points 63 and 64.
    std::array<float, 128> v {};
    for (int i = 0; i < 128; ++i)
        v[(std::size_t) i] = i < 64 ? (float) i / 127.0f : (float) i / 127.0f - 1.0f;

    const auto w = OscillatorWaveDisplayFrame::smoothJumps (v);
    for (int k = 0; k < 128; ++k)
    {
        if (k < 60 || k > 67)
        {
            EXPECT_EQ (w[(std::size_t) k], v[(std::size_t) k]) << k;
            continue;
        }
        const auto t = (float) (k - 60) / 7.0f;
        EXPECT_NEAR (w[(std::size_t) k], v[60] + (v[67] - v[60]) * t * t * (3.0f - 2.0f * t), 1e-6f) << k;
    }

    // A jump at the start uses a window cut at 0; small steps stay.
    std::array<float, 128> early {};
    early.fill (0.5f);
    early[0] = -0.5f;
    const auto cut = OscillatorWaveDisplayFrame::smoothJumps (early);
    EXPECT_EQ (cut[0], -0.5f);
    EXPECT_EQ (cut[4], 0.5f);
    EXPECT_GT (cut[1], -0.5f);
    EXPECT_LT (cut[3], 0.5f);
    EXPECT_EQ (cut[5], 0.5f);

    std::array<float, 128> gentle {};
    for (int i = 0; i < 128; ++i)
        gentle[(std::size_t) i] = (i % 2 == 0) ? 0.35f : -0.35f; // steps of 0.7
    EXPECT_EQ (OscillatorWaveDisplayFrame::smoothJumps (gentle), gentle);
}

TEST (OscillatorWaveDisplayFrame, PathsFollowThePlotGeometryAndAreBuiltOncePerChange)
{
    ScriptedSource source;
    source.table = [] (int, float position, double phase) { return phase < 0.5 ? position : -position; };
    OscillatorWaveDisplayFrame frame (source);
    frame.update (0, 0.5f, 0);

    const juce::Rectangle<float> area (10.0f, 20.0f, 50.0f, 40.0f);
    frame.preparePaths (area);
    EXPECT_TRUE (frame.arePathsValid());
    EXPECT_EQ (frame.getPathBounds(), area);
    EXPECT_EQ (frame.getClipPath().getBounds(), area);

    // Insets 0.13 w and 0.18 h; x from 0.025 to 0.955 of the inner width;
    // amplitude 0.48 of the inner height.
    const auto innerW = 50.0f * 0.74f, innerH = 40.0f * 0.64f;
    const auto bounds = frame.getWavePath().getBounds();
    EXPECT_NEAR (bounds.getX(), 10.0f + 6.5f + 0.025f * innerW, 1e-3f);
    EXPECT_NEAR (bounds.getRight(), 10.0f + 6.5f + 0.955f * innerW, 1e-3f);
    const auto centreY = 20.0f + 7.2f + 0.5f * innerH;
    EXPECT_NEAR (bounds.getY(), centreY - 0.48f * innerH * 0.5f, 1e-3f);
    EXPECT_NEAR (bounds.getBottom(), centreY + 0.48f * innerH * 0.5f, 1e-3f);

    // Unchanged wave and area: the paths stay as built.
    const auto builtFrom = frame.getPathsVersion();
    EXPECT_FALSE (frame.update (0, 0.5f, 0));
    frame.preparePaths (area);
    EXPECT_EQ (frame.getPathsVersion(), builtFrom);
    EXPECT_EQ (frame.getWavePath().getBounds(), bounds);

    // New points: rebuilt once, from the new version.
    frame.update (0, 0.25f, 0);
    frame.preparePaths (area);
    EXPECT_EQ (frame.getPathsVersion(), frame.getPointsVersion());
    EXPECT_NEAR (frame.getWavePath().getBounds().getHeight(), 0.48f * innerH * 0.5f, 1e-3f);

    // A new area: both paths follow.
    const juce::Rectangle<float> moved (0.0f, 0.0f, 100.0f, 100.0f);
    frame.preparePaths (moved);
    EXPECT_EQ (frame.getClipPath().getBounds(), moved);
    EXPECT_GT (frame.getWavePath().getBounds().getWidth(), 60.0f);

    // An empty area gives a flat, empty picture without failing.
    frame.preparePaths ({});
    EXPECT_TRUE (frame.getWavePath().getBounds().isEmpty());
}

TEST (OscillatorWaveDisplayFrame, ReadsTheBuiltInBankLevelZero)
{
    const auto& bank = wavetable::test::fullBank();
    ASSERT_TRUE (bank.isReady()) << bank.getLoadError();
    const ui::BankWaveDisplaySource source (&bank);

    OscillatorWaveDisplayFrame frame (source);
    std::array<float, 128> expected {};

    for (const int table : { 0, 7, 24 })
    {
        frame.update (table, 0.3f, 0);
        for (int i = 0; i < 128; ++i)
            expected[(std::size_t) i] = bank.getDisplaySample (table, 0.3f, (double) i / 127.0);
        EXPECT_EQ (frame.getPoints(), OscillatorWaveDisplayFrame::smoothJumps (expected)) << table;

        float peak = 0.0f;
        for (const auto v : frame.getPoints())
            peak = std::max (peak, std::abs (v));
        EXPECT_GT (peak, 0.1f) << "table " << table << " draws a wave, not a line";
    }

    // Discrete source 2 is bank 1 of 16 waveforms: 0.2 selects waveform 3.
    frame.update (0, 0.2f, 2);
    for (int i = 0; i < 128; ++i)
        expected[(std::size_t) i] = bank.getDiscreteDisplaySample (1, 3, (double) i / 127.0);
    EXPECT_EQ (frame.getPoints(), OscillatorWaveDisplayFrame::smoothJumps (expected));
}

TEST (UserWaveDisplayFrame, SamplesItsTableOnlyWhenTableOrPositionChange)
{
    // A table whose frame f holds a sine of amplitude f / 255, with its guard
    // samples, as a compiled user wavetable stores its first level.
    auto table = std::make_shared<wavetable::UserWavetable>();
    constexpr int size = 2048, stride = size + 5;
    table->levels[0].assign ((std::size_t) stride * 256, 0.0f);
    for (int f = 0; f < 256; ++f)
        for (int n = -2; n < size + 3; ++n)
            table->levels[0][(std::size_t) (f * stride + 2 + n)] = (float) f / 255.0f * (float) std::sin (twoPi * n / size);

    UserWaveDisplayFrame frame;
    EXPECT_FALSE (frame.update (nullptr, 0.5f)) << "no table before, none now";
    EXPECT_TRUE (frame.update (table, 1.0f));
    EXPECT_FALSE (frame.arePathsValid());
    EXPECT_NEAR (frame.getPoints()[32], (float) std::sin (twoPi * 32.0 / 127.0), 1e-3f);

    EXPECT_FALSE (frame.update (table, 1.0f));
    EXPECT_FALSE (frame.update (table, 7.0f)) << "clamped to the same position";

    EXPECT_TRUE (frame.update (table, 0.0f));
    EXPECT_NEAR (frame.getPoints()[32], 0.0f, 1e-4f);
    EXPECT_FALSE (frame.update (table, std::nanf (""))) << "not finite reads as 0, the same position";

    frame.preparePaths ({ 0.0f, 0.0f, 52.0f, 52.0f });
    EXPECT_TRUE (frame.arePathsValid());

    // Losing the table: a change, the old points kept.
    frame.update (table, 0.5f);
    const auto kept = frame.getPoints();
    EXPECT_TRUE (frame.update (nullptr, 0.5f));
    EXPECT_EQ (frame.getPoints(), kept);
    EXPECT_FALSE (frame.update (nullptr, 0.5f));
}

TEST (PhaseModulationWaveDisplayFrame, ModulatesTheCarriersPhaseAndSwitchesOff)
{
    ScriptedSource source;
    // Table 0 is a ramp over the cycle; table 1 a constant 1; table 2 a sine.
    source.table = [] (int t, float, double phase)
    { return t == 0 ? (float) phase : t == 1 ? 1.0f : (float) std::sin (twoPi * phase); };
    PhaseModulationWaveDisplayFrame frame (source);

    PhaseModulationWaveDisplayFrame::Source carrier, modulator;
    carrier.table = 0;
    modulator.table = 1;

    EXPECT_TRUE (frame.update (carrier, modulator, 1.0f, 1.0, 0.0, true));
    EXPECT_TRUE (frame.isActive());
    // Element i = carrier (x + 0.5 * modulator (x)) = frac (x + 0.5).
    for (const int i : { 0, 100, 255, 300, 511 })
    {
        const auto x = i / 511.0;
        EXPECT_NEAR (frame.getPoints()[(std::size_t) i], (float) (x + 0.5 - std::floor (x + 0.5)), 1e-6f) << i;
    }

    EXPECT_FALSE (frame.update (carrier, modulator, 1.0f, 1.0, 0.0, true)) << "unchanged";

    // A sine modulator at ratio 2 and a quarter-cycle offset.
    modulator.table = 2;
    EXPECT_TRUE (frame.update (carrier, modulator, 0.5f, 2.0, 0.25, true));
    const auto x = 100 / 511.0;
    const auto pushed = x + 0.25 * std::sin (twoPi * (2.0 * x + 0.25));
    EXPECT_NEAR (frame.getPoints()[100], (float) (pushed - std::floor (pushed)), 1e-5f);

    // Off, by each of its conditions: the first call says so, later ones not.
    const struct
    {
        float amount;
        double ratio, offset;
        bool enabled;
    } offCases[] = { { 0.0f, 1.0, 0.0, true }, { -1.0f, 1.0, 0.0, true }, { std::nanf (""), 1.0, 0.0, true }, { 1.0f, 0.0, 0.0, true },
                     { 1.0f, -2.0, 0.0, true }, { 1.0f, std::nan (""), 0.0, true }, { 1.0f, 1.0, INFINITY, true }, { 1.0f, 1.0, 0.0, false } };
    for (const auto& c : offCases)
    {
        ASSERT_TRUE (frame.update (carrier, modulator, 1.0f, 1.0, 0.0, true));
        EXPECT_TRUE (frame.update (carrier, modulator, c.amount, c.ratio, c.offset, c.enabled));
        EXPECT_FALSE (frame.isActive());
        EXPECT_FALSE (frame.update (carrier, modulator, c.amount, c.ratio, c.offset, c.enabled));
    }

    // Non-finite readings are drawn as 0; amounts above 1 count as 1.
    source.table = [] (int, float, double) { return INFINITY; };
    EXPECT_TRUE (frame.update (carrier, modulator, 3.0f, 1.0, 0.0, true));
    for (const auto v : frame.getPoints())
        ASSERT_EQ (v, 0.0f);

    frame.preparePaths ({ 0.0f, 0.0f, 60.0f, 60.0f });
    EXPECT_TRUE (frame.arePathsValid());
    EXPECT_EQ (frame.getWavePath().getBounds().getHeight(), 0.0f);
}

TEST (WaveDisplayFrames, SlidersHoldTheirFramesAsProperties)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::Slider slider;
    auto& properties = slider.getProperties();

    // The phase-modulation frame is only found, never built.
    EXPECT_EQ (PhaseModulationWaveDisplayFrame::get (slider), nullptr);
    properties.set (PhaseModulationWaveDisplayFrame::propertyId, 3);
    EXPECT_EQ (PhaseModulationWaveDisplayFrame::get (slider), nullptr);
    PhaseModulationWaveDisplayFrame::Ptr pm (new PhaseModulationWaveDisplayFrame());
    properties.set (PhaseModulationWaveDisplayFrame::propertyId, juce::var (pm.get()));
    EXPECT_EQ (PhaseModulationWaveDisplayFrame::get (slider), pm.get());
    EXPECT_EQ (PhaseModulationWaveDisplayFrame::propertyId.toString(), "phaseModulationWaveDisplayFrame");

    // The others are built on first use and found afterwards; an object of
    // another kind in their property is replaced.
    auto* oscillator = OscillatorWaveDisplayFrame::getOrCreateIn (properties);
    ASSERT_NE (oscillator, nullptr);
    EXPECT_EQ (OscillatorWaveDisplayFrame::getOrCreateIn (properties), oscillator);
    EXPECT_EQ (OscillatorWaveDisplayFrame::propertyId.toString(), "oscillatorWaveDisplayFrame");

    properties.set (UserWaveDisplayFrame::propertyId, juce::var (pm.get()));
    auto* user = UserWaveDisplayFrame::getOrCreateIn (properties);
    ASSERT_NE (user, nullptr);
    EXPECT_EQ (UserWaveDisplayFrame::findIn (properties), user);
    EXPECT_EQ (UserWaveDisplayFrame::propertyId.toString(), "userWaveDisplayFrame");
}

#include "fx/ParallelFxState.h"
#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::fx
{
namespace
{
constexpr auto infinity = std::numeric_limits<float>::infinity();
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

void expectSettings (const ParallelFxSettings& s, bool enabled, float levelA, float levelB, float panA, float panB, float blend)
{
    EXPECT_EQ (s.enabled, enabled);
    EXPECT_FLOAT_EQ (s.levelA, levelA);
    EXPECT_FLOAT_EQ (s.levelB, levelB);
    EXPECT_FLOAT_EQ (s.panA, panA);
    EXPECT_FLOAT_EQ (s.panB, panB);
    EXPECT_FLOAT_EQ (s.blend, blend);
}

TEST (ParallelFxState, MissingChildReadsAsDefaultsAndWritingCreatesIt)
{
    juce::ValueTree rack (fxRackTreeType);
    expectSettings (ParallelFxState::read (rack), false, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
    expectSettings (ParallelFxState::read ({}), false, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);

    juce::ValueTree state ("MARLUME");
    expectSettings (FxRackState::getParallelSettings (state), false, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);

    juce::UndoManager undo;
    ParallelFxState::write (rack, {}, &undo);

    const auto stored = rack.getChildWithName (parallelFxTreeType);
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getNumProperties(), 7);
    EXPECT_EQ (static_cast<int> (stored.getProperty (parallelFxVersionProperty)), 1);
    EXPECT_TRUE (stored.getProperty (parallelFxBlendProperty).isDouble());

    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (rack.getChildWithName (parallelFxTreeType).isValid());
}

TEST (ParallelFxState, StoredValuesAreClampedAndRepairedOnRead)
{
    struct Case
    {
        const char* name;
        juce::Identifier key;
        juce::var stored;
        float ParallelFxSettings::*field;
        float expected;
    };

    const Case cases[] = {
        {"level above range", parallelFxLevelProperties[0], 3.5, &ParallelFxSettings::levelA, 2.0f},
        {"level below range", parallelFxLevelProperties[1], -1.0, &ParallelFxSettings::levelB, 0.0f},
        {"pan below range", parallelFxPanProperties[1], -7, &ParallelFxSettings::panB, -1.0f},
        {"pan as text", parallelFxPanProperties[0], "0.25", &ParallelFxSettings::panA, 0.25f},
        {"blend NaN", parallelFxBlendProperty, std::numeric_limits<double>::quiet_NaN(), &ParallelFxSettings::blend, 0.5f},
        {"blend infinite text", parallelFxBlendProperty, "inf", &ParallelFxSettings::blend, 0.5f},
        {"level huge", parallelFxLevelProperties[0], 1.0e300, &ParallelFxSettings::levelA, 2.0f},
        {"level unreadable", parallelFxLevelProperties[0], "loud", &ParallelFxSettings::levelA, 1.0f},
        {"pan unreadable", parallelFxPanProperties[0], juce::var (juce::Array<juce::var>()), &ParallelFxSettings::panA, 0.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree rack (fxRackTreeType);
        juce::ValueTree stored (parallelFxTreeType);
        stored.setProperty (c.key, c.stored, nullptr);
        rack.addChild (stored, -1, nullptr);

        EXPECT_FLOAT_EQ (ParallelFxState::read (rack).*c.field, c.expected);
    }
}

TEST (ParallelFxState, VersionIsNotLookedAtAndOnlyTheFirstChildCounts)
{
    for (const int version : {0, 1, 7})
    {
        juce::ValueTree rack (fxRackTreeType);
        juce::ValueTree stored (parallelFxTreeType);
        stored.setProperty (parallelFxVersionProperty, version, nullptr);
        stored.setProperty (parallelFxEnabledProperty, true, nullptr);
        stored.setProperty (parallelFxBlendProperty, 0.25, nullptr);
        rack.addChild (stored, -1, nullptr);

        juce::ValueTree second (parallelFxTreeType);
        second.setProperty (parallelFxBlendProperty, 0.75, nullptr);
        rack.addChild (second, -1, nullptr);

        expectSettings (ParallelFxState::read (rack), true, 1.0f, 1.0f, 0.0f, 0.0f, 0.25f);
    }
}

TEST (ParallelFxState, WritingSanitisesAndRoundTrips)
{
    juce::ValueTree rack (fxRackTreeType);
    ParallelFxSettings settings;
    settings.enabled = true;
    settings.levelA = 0.5f;
    settings.levelB = infinity;
    settings.panA = nan;
    settings.panB = -3.0f;
    settings.blend = 0.2f;

    ParallelFxState::write (rack, settings, nullptr);

    const auto stored = rack.getChildWithName (parallelFxTreeType);
    EXPECT_DOUBLE_EQ (static_cast<double> (stored.getProperty (parallelFxLevelProperties[1])), 1.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (stored.getProperty (parallelFxPanProperties[0])), 0.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (stored.getProperty (parallelFxPanProperties[1])), -1.0);

    const auto restored = juce::ValueTree::fromXml (*rack.createXml());
    EXPECT_EQ (ParallelFxState::read (restored), settings.sanitised());
    expectSettings (ParallelFxState::read (restored), true, 0.5f, 1.0f, 0.0f, -1.0f, 0.2f);
}

TEST (ParallelFxState, RewritingTheSameValuesRecordsNothing)
{
    juce::ValueTree rack (fxRackTreeType);
    ParallelFxSettings settings;
    settings.enabled = true;
    settings.blend = 0.3f;
    ParallelFxState::write (rack, settings, nullptr);

    juce::UndoManager undo;
    undo.beginNewTransaction();
    ParallelFxState::write (rack, settings, &undo);
    EXPECT_FALSE (undo.canUndo());

    ParallelFxState::write ({}, settings, &undo);
    EXPECT_FALSE (undo.canUndo()) << "an invalid rack is left alone";
}
} // namespace
} // namespace marlume::fx

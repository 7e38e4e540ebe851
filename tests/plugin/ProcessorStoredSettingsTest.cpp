#include "support/ProcessorFixture.h"

#include <limits>

using marlume::modulation::CustomLfoShape;
using marlume::modulation::EnvelopeLoopSettings;

class ProcessorStoredSettings : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override { processor->getUndoManager().clearUndoHistory(); }
    juce::UndoManager& undo() { return processor->getUndoManager(); }
};

TEST_F (ProcessorStoredSettings, PerformanceSourceEditsAreUndoableAndUnchangedOnesAreNot)
{
    auto settings = processor->getPerformanceSourceSettings();
    const auto originalSeed = settings.randomSeed;
    settings.randomSeed = originalSeed + 12345u;

    ASSERT_TRUE (processor->setPerformanceSourceSettings (settings).wasOk());
    EXPECT_EQ (processor->getPerformanceSourceSettings().randomSeed, originalSeed + 12345u);
    EXPECT_EQ (undo().getUndoDescription(), "Edit performance sources");

    // Storing the same settings again opens no step: one undo goes all the way back.
    ASSERT_TRUE (processor->setPerformanceSourceSettings (settings).wasOk());
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (processor->getPerformanceSourceSettings().randomSeed, originalSeed);
}

TEST_F (ProcessorStoredSettings, EnvelopeLoopsAreStoredPerEnvelopeAndBadIndicesRefused)
{
    EnvelopeLoopSettings loop;
    loop.enabled = true;
    loop.start = 1;
    loop.end = 2;
    loop.repeats = 3;

    ASSERT_TRUE (processor->setEnvelopeLoopSettings (2, loop).wasOk());
    EXPECT_TRUE (processor->getEnvelopeLoopSettings (2).enabled);
    EXPECT_EQ (processor->getEnvelopeLoopSettings (2).repeats, 3);
    EXPECT_FALSE (processor->getEnvelopeLoopSettings (1).enabled);

    EXPECT_TRUE (processor->setEnvelopeLoopSettings (7, loop).failed());

    // A loop child of a newer, unknown version is refused rather than edited into oblivion.
    auto loops = processor->getParameterState().state.getChildWithName ("envelope_loops");
    ASSERT_TRUE (loops.isValid());
    loops.setProperty ("version", 2, nullptr);
    const auto before = processor->getParameterState().state.toXmlString();
    loop.repeats = 5;
    EXPECT_TRUE (processor->setEnvelopeLoopSettings (0, loop).failed());
    EXPECT_EQ (processor->getParameterState().state.toXmlString(), before);
}

TEST_F (ProcessorStoredSettings, CustomLfoShapesRefuseWhatWouldNotReadBack)
{
    auto shape = processor->getCustomLfoShape (1);
    shape.enabled = true;
    ASSERT_TRUE (processor->setCustomLfoShape (1, shape).wasOk());
    EXPECT_TRUE (processor->getCustomLfoShape (1).enabled);

    auto broken = shape;
    broken.points[1].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (processor->setCustomLfoShape (1, broken).failed());
    EXPECT_TRUE (processor->getCustomLfoShape (1).hasSameShapeAs (shape));

    EXPECT_TRUE (processor->setCustomLfoShape (9, shape).failed());
}

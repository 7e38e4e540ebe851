/*
 * Checks the settings the processor stores beside its parameters: performance sources, envelope
 * loops, custom LFO shapes and macro names. Each setter returns a result, and a refused edit must
 * leave the stored state as it was. An accepted change becomes a named undo step. The last test
 * holds the state lock on another thread to show that editor calls made meanwhile return at once,
 * with setters reporting busy and getters repeating the last value they read.
 */
#include "support/ProcessorFixture.h"

#include <atomic>
#include <limits>
#include <thread>

using marlume::modulation::CustomLfoShape;
using marlume::modulation::EnvelopeLoopSettings;

class ProcessorStoredSettings : public marlume::test::ProcessorFixture
{
protected:
    // Starts from an empty history, so that the undo steps and descriptions seen by a test come
    // from its own edits.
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
    // Guards against a store that writes the loop to more than the envelope asked for.
    EXPECT_FALSE (processor->getEnvelopeLoopSettings (1).enabled);

    EXPECT_TRUE (processor->setEnvelopeLoopSettings (7, loop).failed());

    // A loop child of a newer, unknown version is refused rather than edited into oblivion.
    auto loops = processor->getParameterState().state.getChildWithName ("envelope_loops");
    ASSERT_TRUE (loops.isValid());
    // The handle shares its data with the live state, so this alters the processor's own tree; the
    // null undo manager keeps the change out of the history.
    loops.setProperty ("version", 2, nullptr);
    const auto before = processor->getParameterState().state.toXmlString();
    loop.repeats = 5;
    EXPECT_TRUE (processor->setEnvelopeLoopSettings (0, loop).failed());
    // Comparing the whole tree also catches an edit that reports failure after writing part of its
    // data.
    EXPECT_EQ (processor->getParameterState().state.toXmlString(), before);
}

TEST_F (ProcessorStoredSettings, CustomLfoShapesRefuseWhatWouldNotReadBack)
{
    auto shape = processor->getCustomLfoShape (1);
    shape.enabled = true;
    ASSERT_TRUE (processor->setCustomLfoShape (1, shape).wasOk());
    EXPECT_TRUE (processor->getCustomLfoShape (1).enabled);

    auto broken = shape;
    // One NaN coordinate is enough to refuse the whole shape, and the shape stored before must
    // remain.
    broken.points[1].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (processor->setCustomLfoShape (1, broken).failed());
    EXPECT_TRUE (processor->getCustomLfoShape (1).hasSameShapeAs (shape));

    // The shape was accepted for index 1, so the index alone is the reason for this refusal.
    EXPECT_TRUE (processor->setCustomLfoShape (9, shape).failed());
}

TEST_F (ProcessorStoredSettings, EditorStateWorkWaitsForNoHostSave)
{
    auto sources = processor->getPerformanceSourceSettings();
    sources.randomSeed = 4242u;
    ASSERT_TRUE (processor->setPerformanceSourceSettings (sources).wasOk());
    ASSERT_TRUE (processor->setMacroName (0, "Lead").wasOk());
    EnvelopeLoopSettings loop;
    loop.enabled = true;
    ASSERT_TRUE (processor->setEnvelopeLoopSettings (1, loop).wasOk());
    auto shape = processor->getCustomLfoShape (2);
    shape.enabled = true;
    ASSERT_TRUE (processor->setCustomLfoShape (2, shape).wasOk());

    // The editor has read them once; then a host save holds the state.
    EXPECT_EQ (processor->getPerformanceSourceSettings().randomSeed, 4242u);
    // These reads matter: under the lock a getter can only repeat what it has read before. The
    // values stored above differ from the defaults, so a fallback to a default would be noticed.
    EXPECT_EQ (processor->getMacroName (0), "Lead");
    EXPECT_TRUE (processor->getEnvelopeLoopSettings (1).enabled);
    EXPECT_TRUE (processor->getCustomLfoShape (2).enabled);
    ASSERT_TRUE (processor->beginUndoTransaction ("Before"));
    const auto before = stateXml (*processor);

    std::atomic<bool> locked { false }, release { false };
    // The lock has to be held by another thread, because a JUCE CriticalSection is re-entrant and
    // would let this one straight in. Until join() the test uses EXPECT only: an ASSERT that
    // returned early would destroy a joinable std::thread and end the program.
    std::thread host ([&]
    {
        const juce::ScopedLock lock (processor->getStateLock());
        locked = true;
        while (! release.load())
            std::this_thread::yield();
    });

    // Without this wait the edits could run before the lock is taken and succeed.
    while (! locked.load())
        std::this_thread::yield();

    // Edits say the state is busy and change nothing ...
    auto otherSources = sources;
    // The new values differ from the stored ones, so no setter can report success just because
    // there is nothing to change.
    otherSources.randomSeed = 7u;
    auto otherShape = shape;
    otherShape.enabled = false;
    // All four edits run while the list is built. A setter that waited for the lock would hang the
    // test here, since the lock is released only further down on this same thread.
    for (const auto& result : { processor->setPerformanceSourceSettings (otherSources),
                                processor->setEnvelopeLoopSettings (1, EnvelopeLoopSettings {}),
                                processor->setCustomLfoShape (2, otherShape),
                                processor->setMacroName (0, "Bass") })
        EXPECT_TRUE (result.getErrorMessage().contains ("busy")) << result.getErrorMessage();

    // ... a gesture or a named edit opens no transaction ...
    auto* volume = processor->getParameterState().getParameter ("master_volume");
    volume->beginChangeGesture();
    volume->endChangeGesture();
    EXPECT_FALSE (processor->beginUndoTransaction ("During"));

    // ... and the getters answer what they read last.
    EXPECT_EQ (processor->getPerformanceSourceSettings().randomSeed, 4242u);
    EXPECT_EQ (processor->getMacroName (0), "Lead");
    EXPECT_TRUE (processor->getEnvelopeLoopSettings (1).enabled);
    EXPECT_TRUE (processor->getCustomLfoShape (2).enabled);

    release = true;
    // The join comes before the comparison, so the lock is free again when the state is read.
    host.join();
    EXPECT_EQ (stateXml (*processor), before);

    // The next undoable edit still lands in the transaction opened before.
    processor->getParameterState().state.setProperty ("probe", 1, &undo());
    // The change takes the name "Before", which shows that neither the gesture nor the refused
    // "During" closed or replaced that transaction.
    EXPECT_EQ (undo().getUndoDescription(), "Before");

    // The rename refused as busy now succeeds and opens its own step. The description counts
    // macros from 1, so index 0 appears as Macro 1.
    ASSERT_TRUE (processor->setMacroName (0, "Bass").wasOk());
    EXPECT_EQ (processor->getMacroName (0), "Bass");
    EXPECT_EQ (undo().getUndoDescription(), "Rename Macro 1");
}

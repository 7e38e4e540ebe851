/*
 * Checks how beginCompoundEdit gathers parameter gestures into one named undo step for as long as
 * the object it returns is alive. The inner braces in the tests end that lifetime, so the history
 * is read after them. A nested edit joins the one around it, and an edit begun while the state
 * lock is held elsewhere opens its step at the first gesture after the lock is free.
 */
#include "support/ProcessorFixture.h"
#include "support/HostHoldsState.h"

#include <future>
#include <thread>

namespace
{
class ProcessorCompoundEdit : public marlume::test::ProcessorFixture
{
protected:
    /** One complete host gesture, as an editor control writes. */
    void write (const juce::String& id, float normalised)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }

    float value (const juce::String& id) const { return processor->getParameterState().getParameter (id)->getValue(); }

    juce::UndoManager& undo() { return processor->getUndoManager(); }
};
} // namespace

TEST_F (ProcessorCompoundEdit, GesturesInsideJoinOneNamedStepThatUndoesAsAWhole)
{
    // A step of its own before the edit: undoing the edit must stop at 0.2 and not run on to the
    // default.
    write ("master_volume", 0.2f);
    const auto pan = value ("osc1_pan");
    {
        const auto edit = processor->beginCompoundEdit ("Reset classic pattern");
        EXPECT_TRUE (edit.hasOpenedStep());
        write ("master_volume", 0.7f);
        write ("osc1_pan", 0.9f);
        // The volume is written twice inside the edit. Undo goes back past both writes to 0.2, and
        // redo brings the last one, 0.6.
        write ("master_volume", 0.6f);
    }
    EXPECT_EQ (undo().getUndoDescription(), "Reset classic pattern");

    ASSERT_TRUE (undo().undo());
    EXPECT_NEAR (value ("master_volume"), 0.2f, 1.0e-4f);
    EXPECT_NEAR (value ("osc1_pan"), pan, 1.0e-4f);
    ASSERT_TRUE (undo().redo());
    EXPECT_NEAR (value ("master_volume"), 0.6f, 1.0e-4f);
    EXPECT_NEAR (value ("osc1_pan"), 0.9f, 1.0e-4f);

    // Afterwards every gesture is its own step again.
    write ("osc1_pan", 0.1f);
    // The gesture has to be committed before its step can be read; the compound edit above was
    // complete once its scope ended.
    processor->commitPendingParameterSyncs();
    EXPECT_EQ (undo().getUndoDescription(), "");
    ASSERT_TRUE (undo().undo());
    EXPECT_NEAR (value ("osc1_pan"), 0.9f, 1.0e-4f);
}

TEST_F (ProcessorCompoundEdit, ANestedEditJoinsTheOuterOne)
{
    write ("master_volume", 0.2f);
    {
        const auto outer = processor->beginCompoundEdit ("Outer");
        write ("master_volume", 0.4f);
        {
            const auto inner = processor->beginCompoundEdit ("Inner");
            // The inner edit opens no step, and its name does not appear in the history.
            EXPECT_FALSE (inner.hasOpenedStep());
            write ("osc1_pan", 0.8f);
        }
        // Written after the inner edit has ended, when the outer one must still be collecting.
        write ("master_volume", 0.5f);
    }
    EXPECT_EQ (undo().getUndoDescription(), "Outer");
    ASSERT_TRUE (undo().undo());
    EXPECT_NEAR (value ("master_volume"), 0.2f, 1.0e-4f);
}

TEST_F (ProcessorCompoundEdit, WhileTheStateIsBusyTheWritesGoAndTheFirstGestureOpensTheStep)
{
    write ("master_volume", 0.2f);
    write ("osc1_pan", 0.3f);
    // Puts the two writes into steps of their own before the lock is taken, so that they cannot
    // slip into the compound step and be undone with it.
    processor->commitPendingParameterSyncs();

    marlume::test::HostHoldsState host (processor->getStateLock());

    {
        const auto edit = processor->beginCompoundEdit ("Toggle custom LFO");
        // The edit could not open a step while the lock was held, and it has to be begun before
        // the release for this case to arise.
        EXPECT_FALSE (edit.hasOpenedStep());
        host.release();

        write ("master_volume", 0.9f);
        // The first gesture after the release opens the step late, under the name given at the
        // start.
        EXPECT_TRUE (edit.hasOpenedStep());
        write ("osc1_pan", 0.6f);
    }

    EXPECT_NEAR (value ("master_volume"), 0.9f, 1.0e-4f);
    EXPECT_EQ (undo().getUndoDescription(), "Toggle custom LFO");
    ASSERT_TRUE (undo().undo());
    // The earlier steps keep their own writes.
    EXPECT_NEAR (value ("master_volume"), 0.2f, 1.0e-4f);
    EXPECT_NEAR (value ("osc1_pan"), 0.3f, 1.0e-4f);
}

/*
 * Makes edits through the panel's own controls and compares where each one ends up: the panel's
 * curves and settings, the processor's settings, and the curve tree stored in the parameter state.
 * The fixture opens the editor on the desktop, shows the panel and keeps a plain pointer to it.
 * Frames are run by hand through refreshExpansionEditors(), so a test decides when an outside
 * change may reach the panel or a refused write may be tried again. For the refusal, a second
 * thread occupies the processor's state lock.
 */
#include "modulation/AssignmentState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// The performance source editor inside the editor window (run through
// with_display.sh): its writes to the processor and the window's per-frame
// refresh of the shown panel.
namespace
{
using marlume::ui::PerformanceSourceEditor;

// Searches direct children only and needs both the name and the type to match. A miss throws,
// which fails the test at the lookup instead of handing back a null to dereference.
template <typename Type>
Type& panelChild (juce::Component& panel, const juce::String& name)
{
    for (auto* c : panel.getChildren())
        if (c->getName() == name)
            if (auto* typed = dynamic_cast<Type*> (c))
                return *typed;
    throw std::runtime_error (("no child " + name).toStdString());
}

/** Holds the processor's state lock from another thread, as a host save does. */
class StateLockHolder
{
public:
    // Returns only once the other thread owns the lock, so the caller's next statement already
    // meets a busy state. The wait tests a flag, so a notification sent before it begins is not
    // lost.
    explicit StateLockHolder (juce::CriticalSection& lock)
        : thread ([this, &lock] {
              const juce::ScopedLock held (lock);
              std::unique_lock<std::mutex> guard (mutex);
              locked = true;
              changed.notify_all();
              // Waiting gives up only the guard on the mutex; the processor's lock stays held
              // until released is set and the lambda returns.
              changed.wait (guard, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> guard (mutex);
        changed.wait (guard, [this] { return locked; });
    }

    ~StateLockHolder() { release(); }

    // May be called again by the destructor: after the first join the thread is no longer
    // joinable. The guard's scope ends before the join, because the thread needs the mutex back to
    // wake up and finish.
    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            released = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false, released = false;
    // Declared last because members are initialised in this order, and the thread uses the mutex,
    // the condition and both flags as soon as it starts.
    std::thread thread;
};

class PerformanceEditorOnScreen : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->showPerformanceSourceEditor();
        panel = editor->getPerformanceSourceEditor();
        ASSERT_NE (panel, nullptr);
    }

    // Invalid while no curves have been stored, which is how the tests tell that a write has not
    // gone through.
    juce::ValueTree storedCurves() const { return processor->getParameterState().state.getChildWithName ("performance_curve_ui"); }

    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;
    PerformanceSourceEditor* panel = nullptr;
};

TEST_F (PerformanceEditorOnScreen, EditsAreProcessorStepsAndItsUndoReachesThePanel)
{
    auto& undo = processor->getUndoManager();
    panelChild<juce::ComboBox> (*panel, "Response shape").setSelectedId (4, juce::sendNotificationSync); // Hard
    // Hard squares the normalised key: 64 / 127 is about 0.504, and its square about 0.254.
    EXPECT_FLOAT_EQ (processor->getPerformanceSourceSettings().keyMap[64], (64.0f / 127.0f) * (64.0f / 127.0f));
    EXPECT_EQ (undo.getUndoDescription(), "Edit performance sources");
    ASSERT_TRUE (storedCurves().isValid());
    EXPECT_TRUE (storedCurves().isEquivalentTo (panel->getCurveEditorState()));

    panel->getGraph().keyPressed (juce::KeyPress (juce::KeyPress::upKey)); // a point at note 60
    const auto edited = panel->getCurve (0);
    EXPECT_TRUE (storedCurves().isEquivalentTo (panel->getCurveEditorState()));
    // A reload of the panel's own write would drop its history, which must still hold two steps:
    // the shape and the point.
    for (int frame = 0; frame < 3; ++frame)
        editor->refreshExpansionEditors();
    EXPECT_TRUE (panel->getCurve (0) == edited) << "its own edits are not reloaded";
    EXPECT_EQ (panel->getHistory().getNumUndoSteps(), 2u);

    // This is the processor's undo, not the panel's, so the panel learns of it only at the next
    // refresh.
    ASSERT_TRUE (undo.undo());
    editor->refreshExpansionEditors();
    EXPECT_EQ (panel->getHistory().getNumUndoSteps(), 0u) << "outside changes clear the panel's history";
    EXPECT_LT (panel->getCurve (0).findPoint (60), 0);
    EXPECT_EQ (panel->getSettings(), processor->getPerformanceSourceSettings());

    // The follower page appends the published level each refresh.
    panel->setSourceContext ({ 27, -1 });
    editor->refreshExpansionEditors();
    EXPECT_EQ (panel->getFollowerLevel(), 0.0f);
    EXPECT_EQ (panel->followerLevelText(), "0.0%");
}

TEST_F (PerformanceEditorOnScreen, WritesRefusedWhileTheStateIsBusyAreKeptAndRetried)
{
    {
        // The edit below runs on this thread, and only the end of this scope frees the lock, so a
        // write that waited for it would hang the test.
        StateLockHolder hostSave (processor->getStateLock());
        panelChild<juce::ComboBox> (*panel, "Response shape").setSelectedId (3, juce::sendNotificationSync); // Soft
        const auto edited = panel->getCurve (0);
        for (int frame = 0; frame < 3; ++frame)
            editor->refreshExpansionEditors();
        EXPECT_TRUE (panel->getCurve (0) == edited) << "the frame refresh does not reload over a pending edit";
        EXPECT_FALSE (storedCurves().isValid());
    }
    // The first refresh with the lock free delivers the kept edit; nobody has touched the panel
    // again.
    editor->refreshExpansionEditors();
    EXPECT_EQ (processor->getPerformanceSourceSettings().keyMap, panel->getSettings().keyMap);
    ASSERT_TRUE (storedCurves().isValid());
    EXPECT_TRUE (storedCurves().isEquivalentTo (panel->getCurveEditorState()));
}

TEST_F (PerformanceEditorOnScreen, TheConnectionCountCountsEveryRouteOfTheSource)
{
    editor->editModulationSource (28);
    EXPECT_EQ (panel->getConnectionCount(), 0);
    auto routes = marlume::modulation::assignment_state::getOrCreateRoot (processor->getParameterState().state, nullptr);
    // Two rows for source 28, one of them disabled, and one for 27: the count of 2 shows that the
    // source selects a row and the enabled flag does not.
    for (const auto& [source, enabled] : { std::pair { 28, true }, std::pair { 28, false }, std::pair { 27, true } })
    {
        juce::ValueTree route ("mod_assignment");
        route.setProperty ("source", source, nullptr).setProperty ("target", 23, nullptr).setProperty ("enabled", enabled, nullptr);
        routes.appendChild (route, nullptr);
    }
    editor->refreshPerformanceSourceConnectionCount();
    EXPECT_EQ (panel->getConnectionCount(), 2) << "bypassed routes count too";
    EXPECT_EQ (panel->getSubtitleText(), "2 connections");
}
} // namespace

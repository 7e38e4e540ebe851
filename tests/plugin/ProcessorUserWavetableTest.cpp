/*
 * Drives the processor's user-wavetable calls from one thread and checks four views of the result
 * against each other: the state tree, the undo history, the table slot of each oscillator, and the
 * pair published to the audio side. Edits, restores and preset loads fill the slots and publish at
 * once, while a bare undo or redo changes the tree and leaves slots and publication to the next
 * timer tick. The exchange holds a limited number of pairs until processed blocks acknowledge one,
 * so tests that count revisions must control when blocks and ticks run. Tables are compared by
 * address where sharing or reuse matters, and by content where a restore rebuilds them.
 */
#include "dsp/synth/DspEngine.h"
#include "plugin/ProjectStateContainer.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ProcessorFixture.h"
#include "support/ScopedPresetFolders.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableBank.h"

#include <cmath>
#include <random>
#include <thread>

using marlume::wavetable::UserWavetable;
using marlume::wavetable::authoring::Document;
using marlume::wavetable::authoring::SourceKind;

namespace
{
/** Collects what the processor writes to juce::Logger while alive. */
class LogCapture final : public juce::Logger
{
public:
    // juce::Logger has one global current logger, so while a capture lives it receives what any
    // code in the program logs.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while the mutex and the list still exist. It sets no logger rather than an earlier one, so
    // captures must not be nested.
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        // The logger is global and may be called from any thread, so the list is guarded here and
        // in taken().
        const juce::ScopedLock lock (mutex);
        messages.add (message);
    }

    // Returns a copy made under the lock, so a caller can search it while further messages arrive.
    juce::StringArray taken() const
    {
        const juce::ScopedLock lock (mutex);
        return messages;
    }

private:
    juce::CriticalSection mutex;
    juce::StringArray messages;
};

/** A valid table: frames of a sine at a harmonic, fading from full scale. */
Document makeDocument (int harmonic, int frameSize = 64, int frames = 1, const juce::String& name = "Table")
{
    std::vector<float> samples ((size_t)(frameSize * frames));
    // Frames lie one after another, so sample n of frame f is at f * frameSize + n. Dividing by 1
    // + f limits frame 0 to 1 and frame 1 to 0.5. For example, harmonic 1 with 64 samples reaches
    // 1 at n = 16 in frame 0.
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(size_t)(f * frameSize + n)] = (float)(std::sin (juce::MathConstants<double>::twoPi * harmonic * n / frameSize) / (1 + f));

    Document document;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. A failure here is reported and the test goes on with whatever the document
    // holds.
    const auto made = Document::fromFrames (name, frameSize, samples, SourceKind::newTable, {}, document);
    EXPECT_TRUE (made.wasOk()) << made.getErrorMessage();
    return document;
}

class ProcessorUserWavetables : public marlume::test::ProcessorFixture
{
protected:
    using Exchange = marlume::wavetable::UserWavetableExchange;

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        // A reference cannot express "not found", so a wrong id throws and fails the test with its
        // name instead of dereferencing null.
        auto* found = processor->getParameterState().getParameter (id);
        if (found == nullptr)
            throw std::runtime_error ("missing parameter " + id.toStdString());
        return *found;
    }

    // getValue() is normalised to 0 to 1, so it is converted back to the parameter's own range, in
    // which the tests state their expectations.
    float plain (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
    void setPlain (const juce::String& id, float value) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value)); }

    /** Writes pending parameter values into the tree and starts a clean undo history. */
    void settleUndoHistory()
    {
        // The flush has to come first: it can itself record parameter changes with the undo
        // manager, and after the clear those would show up as extra steps in tests that compare
        // the whole list.
        processor->getParameterState().copyState();
        processor->getUndoManager().clearUndoHistory();
    }

    juce::StringArray undoSteps() const { return processor->getUndoManager().getUndoDescriptions(); }

    // Goes straight to the UndoManager under the state lock, as redo() does. Nothing here ticks
    // the timer, so a test can look at the tree and the slots before they are realigned.
    void undo()
    {
        const juce::ScopedLock lock (processor->getStateLock());
        processor->getUndoManager().undo();
    }

    void redo()
    {
        const juce::ScopedLock lock (processor->getStateLock());
        processor->getUndoManager().redo();
    }

    const Exchange& exchange() { return processor->getEngine().getUserWavetableHandOverForDiagnostics().getExchange(); }
    // Tests compare differences of this number: one more means one publication, the same number
    // means that nothing was published.
    std::uint64_t publishedRevision() { return exchange().getCurrentRevision(); }

    /** The pair the engine hands the synth next (this thread stands in for the audio thread). */
    Exchange::RawTablePair publishedPair() { return Exchange::rawTables (exchange().acquireCurrent()); }

    // Raw addresses, so that equality with publishedPair() proves the very same table objects and
    // not just equal content.
    Exchange::RawTablePair slotPair() { return {processor->getUserWavetable (0).get(), processor->getUserWavetable (1).get()}; }

    void apply (int osc, const Document& document)
    {
        // A failed ASSERT leaves this helper but not the calling test, which carries on with its
        // next line.
        const auto applied = processor->applyUserWavetable (osc, document);
        ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();
    }

    juce::MemoryBlock containerWithTree (const juce::ValueTree& tree)
    {
        // Takes the path of a saved project: tree to XML, XML to JUCE's binary form, and that
        // block into the project container, with the container's second input left empty.
        juce::MemoryBlock xmlBlock, out;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), xmlBlock);
        marlume::presets::ProjectStateContainer::write (xmlBlock, {}, out);
        return out;
    }

    void restore (const juce::ValueTree& tree)
    {
        const auto block = containerWithTree (tree);
        // setStateInformation returns nothing, so a refusal can be seen only through the log and
        // through what did not change.
        processor->setStateInformation (block.getData(), (int)block.getSize());
    }

    // Runs one block without MIDI on the test thread. Audio therefore advances exactly when a test
    // asks for it.
    void block (int numSamples = 256)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    /** Plays past the crossfade to the newest pair (20 ms at 48 kHz), then
        ticks: the exchange keeps only that pair and has room again. */
    void playOutCrossfade()
    {
        // Four blocks of 256 are 1024 samples, more than the 960 of a 20 ms crossfade at 48 kHz.
        // At a higher sample rate or with shorter blocks the count would have to grow. The tick
        // must come after them, since it is what frees the older pairs.
        for (int i = 0; i < 4; ++i)
            block();
        processor->timerCallback();
    }
};
} // namespace

//==============================================================================
TEST_F (ProcessorUserWavetables, RestoreRefusesBadNodesLeavingStateSlotsAndSoundAlone)
{
    const auto document = makeDocument (1);
    apply (0, document);
    const auto table = processor->getUserWavetable (0);
    ASSERT_NE (table, nullptr);

    // A newly made id that no table in the bank carries, kept in a variable because the expected
    // message repeats it.
    const auto unknownId = Document::newID();
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> damage;
        juce::String message;
    };

    // Each case damages a copy of a good state in one way and names the exact text expected in the
    // log, so a refusal for another reason fails too.
    const Case cases[]{
        {"missing id",
         [&] (juce::ValueTree& t)
         { t.getChildWithName ("oscillator_user_wavetables").setProperty ("osc2", unknownId, nullptr); },
         "Selected user wavetable is missing: " + unknownId},
        {"two banks",
         [] (juce::ValueTree& t)
         { t.appendChild (t.getChildWithName ("user_wavetables").createCopy(), nullptr); },
         "Duplicate user wavetable state."},
        {"two selections",
         [] (juce::ValueTree& t)
         { t.appendChild (juce::ValueTree ("oscillator_user_wavetables"), nullptr); },
         "Duplicate user wavetable state."},
        {"osc3",
         [] (juce::ValueTree& t)
         { t.getChildWithName ("oscillator_user_wavetables").setProperty ("osc3", "", nullptr); },
         "Invalid user wavetable selection property."},
        {"three properties",
         [] (juce::ValueTree& t)
         {
             // The selection already has osc1 from apply (0), so these two make three properties.
             // The case above has just osc1 and osc3 and is refused for the name; here the number
             // of properties is reported first, although osc3 is wrong as well.
             auto selection = t.getChildWithName ("oscillator_user_wavetables");
             selection.setProperty ("osc2", "", nullptr);
             selection.setProperty ("osc3", "", nullptr);
         },
         "Invalid user wavetable selection state."},
        {"stored NaN",
         [] (juce::ValueTree& t)
         {
             // One NaN replaces the first float and the other samples stay valid, so a single bad
             // sample must be enough. The block is a copy, hence the property is set again
             // afterwards.
             auto stored = t.getChildWithName ("user_wavetables").getChild (0);
             juce::MemoryBlock samples (*stored.getProperty ("samples").getBinaryData());
             const auto nan = std::numeric_limits<float>::quiet_NaN();
             samples.copyFrom (&nan, 0, sizeof (nan));
             stored.setProperty ("samples", samples, nullptr);
         },
         "Cycle samples must be finite and within -1 to +1."},
    };

    for (const auto& c : cases)
    {
        // The tree is copied before the parameter moves and is damaged on its own, so the
        // processor's live state stays good for the next case.
        auto tree = processor->getParameterState().copyState();
        c.damage (tree);
        setPlain ("master_volume", 0.3f); // a changed value must not be restored either
        // Taken after the parameter change, so it holds 0.3 and would differ if the restore
        // applied the 0.9 written below.
        const auto before = stateXml (*processor);
        const auto revision = publishedRevision();
        const auto restores = processor->getStateRestoreGeneration();

        const LogCapture log;
        // Assigning a ValueTree shares the node rather than copying it, so the edit below also
        // shows in tree, which is not used again in this pass.
        auto refused = tree;
        refused.getChildWithProperty ("id", "master_volume").setProperty ("value", 0.9f, nullptr);
        restore (refused);

        EXPECT_TRUE (log.taken().contains ("MARLUME: state was not restored: " + c.message)) << c.name << ": " << log.taken().joinIntoString (" | ");
        EXPECT_EQ (stateXml (*processor), before) << c.name;
        // Same address: the table was neither recompiled nor replaced by an equal one.
        EXPECT_EQ (processor->getUserWavetable (0), table) << c.name;
        EXPECT_EQ (processor->getUserWavetable (1), nullptr) << c.name;
        EXPECT_EQ (publishedRevision(), revision) << c.name;
        // The generation counts restores that took effect, so a refused one must leave it alone.
        EXPECT_EQ (processor->getStateRestoreGeneration(), restores) << c.name;
    }
}

TEST_F (ProcessorUserWavetables, RestoresInstallShareAndReuseTables)
{
    // Copied before any user table exists, so it has no user-wavetable nodes and can later serve
    // to empty both slots.
    const auto empty = processor->getParameterState().copyState();

    // One id on both oscillators shares one table.
    const auto document = makeDocument (3);
    // createCopy() is needed because a plain assignment would add the nodes below to empty as
    // well.
    auto shared = empty.createCopy();
    juce::ValueTree bank ("user_wavetables");
    bank.setProperty ("version", 1, nullptr);
    bank.appendChild (document.toState(), nullptr);
    shared.appendChild (bank, nullptr);
    juce::ValueTree selection ("oscillator_user_wavetables");
    selection.setProperty ("osc1", document.id, nullptr);
    selection.setProperty ("osc2", document.id, nullptr);
    shared.appendChild (selection, nullptr);

    const auto revision = publishedRevision();
    restore (shared);
    const auto table = processor->getUserWavetable (0);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (processor->getUserWavetable (1), table);
    EXPECT_TRUE (table->document == document);
    // Both slots change in one publication: the revision rises by one, not by one for each
    // oscillator. No tick was needed for it.
    EXPECT_EQ (publishedRevision(), revision + 1);
    EXPECT_EQ (publishedPair(), slotPair());

    // The same state again (through the saved XML, which brings every number
    // back as text) compiles nothing and publishes nothing.
    const auto saved = saveState (*processor);
    for (int i = 0; i < 2; ++i)
    {
        processor->setStateInformation (saved.getData(), (int)saved.getSize());
        // The address is compared, so a table compiled anew from the same document would fail
        // here.
        EXPECT_EQ (processor->getUserWavetable (0), table);
        EXPECT_EQ (processor->getUserWavetable (1), table);
        EXPECT_EQ (publishedRevision(), revision + 1);
        processor->timerCallback();
        EXPECT_EQ (publishedRevision(), revision + 1);
    }

    // A state without user-wavetable nodes empties both slots.
    restore (empty);
    EXPECT_EQ (processor->getUserWavetable (0), nullptr);
    EXPECT_EQ (processor->getUserWavetable (1), nullptr);
    EXPECT_EQ (publishedRevision(), revision + 2);
    EXPECT_EQ (publishedPair(), (Exchange::RawTablePair{nullptr, nullptr}));
    EXPECT_TRUE (processor->getUserWavetableDocuments().empty());
}

TEST_F (ProcessorUserWavetables, PresetLoadsPrepareReplaceAndCommit)
{
    marlume::test::ScopedPresetFolders folders;
    const auto document = makeDocument (2);
    apply (1, document);
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("With Table").wasOk());

    // A preset naming a table its bank lacks is refused as a whole.
    auto broken = processor->getParameterState().copyState();
    // osc2 still names a stored table and osc1 does not, so one bad selection is enough to refuse
    // the whole preset.
    broken.getChildWithName ("oscillator_user_wavetables").setProperty ("osc1", Document::newID(), nullptr);
    broken.setProperty ("marlume_preset_name", "Broken", nullptr);
    broken.removeProperty ("marlume_preset_uuid", nullptr);
    const auto file = folders.user().getChildFile ("Uncategorized").getChildFile ("Broken.marlumepreset");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (broken.toXmlString()));

    // Empties the bank first, so the later load of "With Table" has to bring its own table and
    // cannot find one left from apply().
    ASSERT_TRUE (processor->resetToInitPreset().wasOk());
    EXPECT_EQ (processor->getUserWavetable (1), nullptr);
    EXPECT_TRUE (processor->getUserWavetableDocuments().empty());

    const auto before = stateXml (*processor);
    const auto loaded = processor->getPresetOperations().loadUserPreset ("Broken");
    EXPECT_TRUE (loaded.getErrorMessage().startsWith ("Selected user wavetable is missing: ")) << loaded.getErrorMessage();
    EXPECT_EQ (stateXml (*processor), before);

    // Read after the refused load, so the single step expected below belongs to the good preset
    // alone.
    const auto revision = publishedRevision();
    ASSERT_TRUE (processor->getPresetOperations().loadUserPreset ("With Table").wasOk());
    const auto table = processor->getUserWavetable (1);
    ASSERT_NE (table, nullptr);
    EXPECT_TRUE (table->document == document);
    EXPECT_EQ (publishedRevision(), revision + 1);
    EXPECT_EQ (publishedPair(), slotPair());
}

//==============================================================================
TEST_F (ProcessorUserWavetables, ApplyIsOneStepAndOneUndoRestoresSourcesTableAndSelection)
{
    const auto first = makeDocument (1, 64, 1, "First");
    const auto second = makeDocument (2, 128, 2, "Second");

    // Undoing the very first table leaves no user-wavetable node behind.
    apply (1, first);
    undo();
    EXPECT_FALSE (processor->getParameterState().state.getChildWithName ("user_wavetables").isValid());
    EXPECT_FALSE (processor->getParameterState().state.getChildWithName ("oscillator_user_wavetables").isValid());
    processor->timerCallback();
    EXPECT_EQ (processor->getUserWavetable (1), nullptr);
    redo();
    processor->timerCallback();
    ASSERT_NE (processor->getUserWavetable (1), nullptr);

    // Values other than 0 make it visible that apply() sets both sources to 0 and that one undo
    // brings 3 and 2 back.
    setPlain ("osc2_discrete_source", 3.0f);
    setPlain ("osc2_sample_source", 2.0f);
    settleUndoHistory();
    processor->prepareToPlay (48000.0, 256);
    // The exchange takes four pairs without an acknowledgement. Three were offered above (apply,
    // undo, redo) and three more follow, so without playing these out a later one would be refused
    // and the revision counts would not hold.
    playOutCrossfade();
    const auto revision = publishedRevision();

    apply (1, second);
    // The list must hold exactly this one entry, so the table, the selection and both source
    // changes share a step.
    EXPECT_EQ (undoSteps(), juce::StringArray ("Create user wavetable"));
    EXPECT_EQ (plain ("osc2_discrete_source"), 0.0f);
    EXPECT_EQ (plain ("osc2_sample_source"), 0.0f);
    ASSERT_NE (processor->getUserWavetable (1), nullptr);
    EXPECT_EQ (processor->getUserWavetable (1)->document.id, second.id);
    EXPECT_EQ (processor->getUserWavetable (0), nullptr);
    EXPECT_EQ (publishedRevision(), revision + 1);
    ASSERT_EQ (processor->getUserWavetableDocuments().size(), 2u);
    // A new table goes to the end of the bank, so index 0 stays with the first one.
    EXPECT_EQ (processor->getUserWavetableDocuments()[1].id, second.id);

    undo();
    // Nothing is left to undo, which rules out a second step recorded beside the named one.
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (plain ("osc2_discrete_source"), 3.0f);
    EXPECT_EQ (plain ("osc2_sample_source"), 2.0f);
    ASSERT_EQ (processor->getUserWavetableDocuments().size(), 1u);
    EXPECT_EQ (processor->getUserWavetableDocuments()[0].id, first.id);
    EXPECT_EQ (processor->getParameterState().state.getChildWithName ("oscillator_user_wavetables").getProperty ("osc2").toString(), first.id);

    // Undo leaves the slot to the next publication, which realigns it once.
    EXPECT_EQ (processor->getUserWavetable (1)->document.id, second.id);
    processor->timerCallback();
    ASSERT_NE (processor->getUserWavetable (1), nullptr);
    EXPECT_TRUE (processor->getUserWavetable (1)->document == first);
    EXPECT_EQ (publishedRevision(), revision + 2);
    EXPECT_EQ (publishedPair(), slotPair());
    const auto realigned = processor->getUserWavetable (1);
    // A second tick with nothing changed must keep the same object and publish nothing, so the
    // realignment is not repeated.
    processor->timerCallback();
    EXPECT_EQ (processor->getUserWavetable (1), realigned);
    EXPECT_EQ (publishedRevision(), revision + 2);

    // Redo brings the new table back and the sources to continuous playback.
    redo();
    EXPECT_EQ (plain ("osc2_discrete_source"), 0.0f);
    EXPECT_EQ (plain ("osc2_sample_source"), 0.0f);
    processor->timerCallback();
    EXPECT_EQ (processor->getUserWavetable (1)->document.id, second.id);
    EXPECT_EQ (publishedPair(), slotPair());
}

TEST_F (ProcessorUserWavetables, SelectingAddsAStepOnlyForAChange)
{
    const auto document = makeDocument (1);
    apply (0, document);
    // apply() has set the source to 0; moving it to 2 shows below which selections reset it and
    // which leave it.
    setPlain ("osc1_discrete_source", 2.0f);
    settleUndoHistory();

    // The selected id again: nothing to do, no step.
    EXPECT_TRUE (processor->selectUserWavetable (0, document.id).wasOk());
    EXPECT_TRUE (undoSteps().isEmpty());
    EXPECT_EQ (plain ("osc1_discrete_source"), 2.0f);

    // No user table: one step, the sources stay.
    EXPECT_TRUE (processor->selectUserWavetable (0, {}).wasOk());
    EXPECT_EQ (undoSteps(), juce::StringArray ("Select user wavetable"));
    EXPECT_EQ (plain ("osc1_discrete_source"), 2.0f);
    EXPECT_EQ (processor->getUserWavetable (0), nullptr);
    // Selecting nothing when nothing is selected is no change either, so the number of steps stays
    // at one.
    EXPECT_TRUE (processor->selectUserWavetable (0, {}).wasOk());
    EXPECT_EQ (undoSteps().size(), 1);

    // The table on both oscillators: one compiled table, continuous playback.
    EXPECT_TRUE (processor->selectUserWavetable (0, document.id).wasOk());
    EXPECT_EQ (plain ("osc1_discrete_source"), 0.0f);
    EXPECT_TRUE (processor->selectUserWavetable (1, document.id).wasOk());
    EXPECT_EQ (processor->getUserWavetable (1), processor->getUserWavetable (0));
    // Three steps by now: no table on OSC 1, the table on OSC 1, and the table on OSC 2.
    EXPECT_EQ (undoSteps().size(), 3);

    const auto unknown = Document::newID();
    const auto before = stateXml (*processor);
    EXPECT_EQ (processor->selectUserWavetable (1, unknown).getErrorMessage(), "Selected user wavetable is missing: " + unknown);
    EXPECT_EQ (stateXml (*processor), before);
    EXPECT_EQ (undoSteps().size(), 3);
}

TEST_F (ProcessorUserWavetables, RemoveRefusesSelectedOrUnknownTablesAndIsOneStep)
{
    const auto kept = makeDocument (1, 64, 1, "Kept");
    const auto removed = makeDocument (2, 64, 1, "Removed");
    apply (1, removed);
    settleUndoHistory();

    // The index passed to the processor starts at 0 and the message counts from 1, so index 1 is
    // reported as OSC 2.
    EXPECT_EQ (processor->removeUserWavetable (removed.id).getErrorMessage(), "Cannot remove a user wavetable selected by OSC 2.");
    EXPECT_EQ (processor->removeUserWavetable ({}).getErrorMessage(), "User wavetable was not found.");
    EXPECT_EQ (processor->removeUserWavetable (Document::newID()).getErrorMessage(), "User wavetable was not found.");
    EXPECT_TRUE (undoSteps().isEmpty());

    // Puts another table on the same oscillator, which leaves the first one stored but unselected
    // and so removable.
    apply (1, kept);
    settleUndoHistory();
    const auto revision = publishedRevision();
    const auto playing = publishedPair();

    ASSERT_TRUE (processor->removeUserWavetable (removed.id).wasOk());
    EXPECT_EQ (undoSteps(), juce::StringArray ("Remove unused user wavetable"));
    ASSERT_EQ (processor->getUserWavetableDocuments().size(), 1u);
    EXPECT_EQ (processor->getUserWavetableDocuments()[0].id, kept.id);
    // No slot used the removed table, so there is nothing to publish and the pair in play stays
    // the same.
    EXPECT_EQ (publishedRevision(), revision);
    EXPECT_EQ (publishedPair(), playing);

    undo();
    ASSERT_EQ (processor->getUserWavetableDocuments().size(), 2u);
    // Undo puts the table back at its old place, index 0, and not at the end of the bank.
    EXPECT_EQ (processor->getUserWavetableDocuments()[0].id, removed.id);

    // After an undo the slot may still play a table no oscillator selects
    // until the next publication: it is not removable before then.
    ASSERT_TRUE (processor->selectUserWavetable (0, removed.id).wasOk());
    undo();
    EXPECT_EQ (processor->removeUserWavetable (removed.id).getErrorMessage(), "Cannot remove a user wavetable selected by OSC 1.");
    // The tick realigns slot 0 with the tree, where OSC 1 selects nothing, and that lifts the
    // refusal just seen.
    processor->timerCallback();
    EXPECT_EQ (processor->getUserWavetable (0), nullptr);
    EXPECT_TRUE (processor->removeUserWavetable (removed.id).wasOk());
}

TEST_F (ProcessorUserWavetables, RefusedTablesLeaveNoStepAndNoChange)
{
    // Fills the bank to its limit of 8. The oscillators alternate, so the seventh and eighth
    // tables end up selected and the first is free to be removed later.
    for (int i = 0; i < 8; ++i)
        apply (i % 2, makeDocument (i + 1));

    settleUndoHistory();
    const auto revision = publishedRevision();
    const auto playing = slotPair();

    // The init-capture stores the state when the lambda is created, before the first refusal, so
    // all four calls are compared with the same starting point.
    const auto expectNothingChanged = [&, before = stateXml (*processor)] (const char* what)
    {
        EXPECT_EQ (stateXml (*processor), before) << what;
        EXPECT_TRUE (undoSteps().isEmpty()) << what;
        EXPECT_EQ (publishedRevision(), revision) << what;
        EXPECT_EQ (slotPair(), playing) << what;
    };

    // The sample is changed after makeDocument(), so the value outside the range is met by the
    // processor's check and not by fromFrames.
    auto outOfRange = makeDocument (1);
    outOfRange.samples[3] = 1.5f;

    EXPECT_EQ (processor->applyUserWavetable (0, makeDocument (9)).getErrorMessage(), "User bank exceeds 8 tables or 16 MiB of cycle samples.");
    expectNothingChanged ("ninth");
    // The bank is still full here, yet this call and the next two get messages of their own, so
    // the id, the samples and the oscillator are judged before the bank's size.
    EXPECT_EQ (processor->applyUserWavetable (1, processor->getUserWavetableDocuments()[0]).getErrorMessage(), "User table already exists; save as a new table.");
    expectNothingChanged ("repeated id");
    EXPECT_EQ (processor->applyUserWavetable (1, outOfRange).getErrorMessage(), "Cycle samples must be finite and within -1 to +1.");
    expectNothingChanged ("out of range");
    EXPECT_EQ (processor->applyUserWavetable (2, makeDocument (1)).getErrorMessage(), "Invalid oscillator.");
    expectNothingChanged ("oscillator");

    // The first table is no longer selected: removing it makes room.
    ASSERT_TRUE (processor->removeUserWavetable (processor->getUserWavetableDocuments()[0].id).wasOk());
    settleUndoHistory();
    const auto afterRemoval = stateXml (*processor);
    const auto pair = slotPair();
    // Seven tables remain, so the bank's size cannot be the reason; a default-constructed document
    // is refused for its lack of content.
    EXPECT_EQ (processor->applyUserWavetable (1, Document()).getErrorMessage(), "User wavetable has no non-silent harmonic content.");
    EXPECT_EQ (stateXml (*processor), afterRemoval);
    EXPECT_TRUE (undoSteps().isEmpty());
    EXPECT_EQ (slotPair(), pair);
}

TEST_F (ProcessorUserWavetables, QueriesAnswerTheBankAndTheLastListWhileTheStateIsBusy)
{
    EXPECT_EQ (processor->getUserWavetable (2), nullptr);
    EXPECT_EQ (processor->getUserWavetable (-1), nullptr);
    EXPECT_EQ (processor->selectUserWavetable (-1, {}).getErrorMessage(), "Invalid oscillator.");
    EXPECT_EQ (processor->getUserWavetableBankUsage(), (MARLUMEAudioProcessor::UserWavetableBankUsage{0, 0}));

    const auto small = makeDocument (1, 64, 1);
    const auto larger = makeDocument (2, 128, 2);
    apply (0, small);
    apply (1, larger);
    // The second number is bytes of float samples: 4 * 64 = 256 for the small table, and 4 * 256 =
    // 1024 for two frames of 128, together 1280.
    EXPECT_EQ (processor->getUserWavetableBankUsage(), (MARLUMEAudioProcessor::UserWavetableBankUsage{2, 4 * 64 + 4 * 256}));

    const auto playing = processor->getUserWavetable (1);
    // This read also gives the processor a last list to answer with once the lock is taken.
    const auto documents = processor->getUserWavetableDocuments();
    ASSERT_EQ (documents.size(), 2u);
    EXPECT_TRUE (documents[0] == small);
    EXPECT_TRUE (documents[1] == larger);

    // A host restore on its own thread holds the lock: the editor's reads
    // answer at once with what they read last, and edits say the state is busy.
    std::atomic<bool> held{false}, release{false};
    // A thread of its own is needed because juce::CriticalSection is re-entrant: held by the test
    // thread, the lock would not stop calls made from that same thread.
    std::thread host ([&]
                      {
        const juce::ScopedLock lock (processor->getStateLock());
        held = true;
        while (! release.load())
            std::this_thread::yield(); });
    // Waits until the lock is really held; otherwise the calls below could find the state free and
    // pass or fail by chance.
    while (!held.load())
        std::this_thread::yield();

    // The lock is released only after these calls, so one that waited for it would hang the test.
    // They are EXPECTs because an ASSERT would return with the thread still joinable, and
    // destroying such a std::thread ends the program.
    EXPECT_EQ (processor->getUserWavetableDocuments().size(), 2u);
    EXPECT_EQ (processor->getUserWavetableBankUsage().tables, 2);
    EXPECT_EQ (processor->getUserWavetable (1), playing);
    EXPECT_TRUE (processor->removeUserWavetable (small.id).getErrorMessage().contains ("busy"));
    EXPECT_TRUE (processor->applyUserWavetable (0, makeDocument (4)).getErrorMessage().contains ("busy"));
    release = true;
    host.join();
}

TEST_F (ProcessorUserWavetables, AuthoringDocumentIsTheUserTableOrACopyOfTheBuiltInOne)
{
    Document out;
    EXPECT_EQ (processor->createWavetableAuthoringDocument (2, out).getErrorMessage(), "Invalid oscillator.");

    const auto document = makeDocument (2);
    apply (0, document);
    ASSERT_TRUE (processor->createWavetableAuthoringDocument (0, out).wasOk());
    EXPECT_TRUE (out == document);

    // Both sources are set, so the first refusal shows that sample playback is judged before the
    // discrete source. Clearing it below brings out the second message.
    setPlain ("osc2_sample_source", 1.0f);
    setPlain ("osc2_discrete_source", 1.0f);
    // Refused calls must leave the caller's document as it was, so it is kept here for comparison.
    const auto untouched = out;
    EXPECT_EQ (processor->createWavetableAuthoringDocument (1, out).getErrorMessage(), "Sample playback cannot be edited as a wavetable.");
    setPlain ("osc2_sample_source", 0.0f);
    EXPECT_EQ (processor->createWavetableAuthoringDocument (1, out).getErrorMessage(), "Choose a continuous wavetable, or import a new user wavetable.");
    EXPECT_TRUE (out == untouched);

    // The copy itself is checked table by table against the factory bank in
    // the wavetable suite; here the bank may not have been found beside the
    // test program.
    setPlain ("osc2_discrete_source", 0.0f);
    setPlain ("osc2_wavetable", 7.0f);
    const auto copied = processor->createWavetableAuthoringDocument (1, out);
    if (marlume::wavetable::WavetableBank::getShared().isReady())
    {
        ASSERT_TRUE (copied.wasOk()) << copied.getErrorMessage();
        EXPECT_EQ (out.getFrameCount(), 256);
        EXPECT_EQ (out.frameSize, 2048);
        EXPECT_EQ (out.sourceKind, SourceKind::copiedTable);
        EXPECT_EQ (out.sourceLabel, "MARLUME wavetable copy");
        EXPECT_NE (out.id, document.id);
    }
    else
    {
        EXPECT_EQ (copied.getErrorMessage(), "Built-in wavetable bank is not ready.");
        EXPECT_TRUE (out == untouched);
    }
}

//==============================================================================
TEST_F (ProcessorUserWavetables, ARefusedPairArrivesOnceTheAudioThreadAcknowledgesAgain)
{
    processor->prepareToPlay (48000.0, 256);
    const auto start = publishedRevision();

    // No block runs, so nothing is acknowledged: the exchange takes four
    // pairs and refuses the fifth, which stays pending.
    std::vector<Document> documents;
    for (int i = 0; i < 5; ++i)
    {
        // Alternating oscillators with a new table every time changes the pair on each apply, so
        // there are five different pairs to offer.
        documents.push_back (makeDocument (i + 1));
        apply (i % 2, documents.back());
    }

    EXPECT_EQ (publishedRevision(), start + 4);
    // The slots already hold the fifth pair while the exchange still has the fourth as its newest.
    EXPECT_NE (publishedPair(), slotPair());
    const auto heldBack = slotPair();

    // Ticks alone change nothing while the audio thread is silent.
    processor->timerCallback();
    EXPECT_EQ (publishedRevision(), start + 4);

    // The audio thread takes the newest pair and acknowledges it once its
    // crossfade (20 ms: 960 samples) has run; the next tick frees the older
    // pairs and offers the refused one, which the next block plays.
    const auto& handOver = processor->getEngine().getUserWavetableHandOverForDiagnostics();
    // The 1024 samples run past the 960 of the fade, so the acknowledgement comes within these
    // blocks.
    for (int i = 0; i < 4; ++i)
        block();
    EXPECT_FALSE (handOver.isAcknowledgementPending());
    EXPECT_EQ (exchange().getAcknowledgedRevision(), start + 4);

    processor->timerCallback();
    EXPECT_EQ (publishedRevision(), start + 5);
    EXPECT_EQ (publishedPair(), heldBack);
    block();
    // One block is enough for the pair to count as applied; its acknowledgement would have to wait
    // for the end of the crossfade.
    EXPECT_EQ (handOver.getAppliedRevision(), start + 5);
}

TEST_F (ProcessorUserWavetables, TakingAndAcknowledgingTablesAllocatesAndLocksNothingOnTheAudioThread)
{
    constexpr int maximumBlock = 1024;
    processor->prepareToPlay (48000.0, maximumBlock);
    juce::AudioBuffer<float> buffer (2, maximumBlock);
    juce::MidiBuffer midi;
    // A fixed seed gives the same edits and block lengths on every run, so a block number in a
    // failure message can be reproduced.
    std::mt19937 random (21);

    for (int i = 0; i < 300; ++i)
    {
        // Between blocks the editor changes tables, undoes, and the timer ticks.
        if (i % 15 == 0)
        {
            const auto stored = processor->getUserWavetableDocuments();
            // Adds tables until the bank holds 8 and then selects stored ones, because a ninth
            // would be refused and fail apply(). An undo can make room again.
            if (stored.size() < 8)
                apply ((int)(random() % 2), makeDocument (1 + (int)(random() % 30)));
            else
                EXPECT_TRUE (processor->selectUserWavetable ((int)(random() % 2), stored[random() % stored.size()].id).wasOk());
        }
        if (i % 40 == 7)
            undo();
        // Ticking on every third block leaves some undone edits unpublished for a while, so blocks
        // also run while slots and tree differ.
        if (i % 3 == 0)
            processor->timerCallback();

        const auto numSamples = 1 + (int)(random() % maximumBlock);
        // The view refers to the memory of buffer, which gives each block a random length from 1
        // to 1024 without another sample allocation.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, numSamples);
        // The counters start after the edits and ticks and end with the pass, so they cover
        // processBlock and not the editor's work, which may allocate and lock.
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        // The synth render lock is exempted by name, so the expected count of 0 applies to the
        // other locks.
        locks.allow (processor->getEngine().getSynthRenderLock());
        processor->processBlock (view, midi);
        ASSERT_EQ (allocations.getCount(), 0u) << "block " << i;
        ASSERT_EQ (locks.getCount(), 0u) << "block " << i;
    }

    // The last pair may still be waiting for room. Playing out the fade and ticking lets it be
    // published, and the block after that applies it.
    playOutCrossfade();
    block();
    EXPECT_EQ (publishedPair(), slotPair());
    EXPECT_EQ (processor->getEngine().getUserWavetableHandOverForDiagnostics().getAppliedRevision(), publishedRevision());
}

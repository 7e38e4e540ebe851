/*
 * Saves, loads and refuses user presets on scratch folders and checks what each action does to the
 * parameters, the undo history, the generation counters and the engine's reset request. Presets
 * come either from saveUserPreset or from files written by hand, which can hold values the
 * processor itself would not save. Other tests cover the init preset, macro names, the arpeggiator
 * seed and the on-screen wheels, which share the same state and undo history. Much of the checking
 * compares the state as XML before and after.
 */
#include "dsp/synth/DspEngine.h"
#include "support/ProcessorFixture.h"
#include "support/ScopedPresetFolders.h"

#include <cmath>
#include <thread>

namespace
{
class ProcessorPresets : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::ScopedPresetFolders folders;

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* found = processor->getValueTreeState().getParameter (id);
        if (found == nullptr)
            throw std::runtime_error ("missing parameter " + id.toStdString());
        return *found;
    }

    float plain (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
    void setPlain (const juce::String& id, float value) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value)); }

    /** Writes a preset file whose tree is the current state with one value changed. */
    void writePresetFile (const juce::String& name, const juce::String& parameterId, const juce::var& value)
    {
        // A copy is edited, so the live parameters stay as they are while the file says something
        // else.
        auto tree = processor->getValueTreeState().copyState();
        tree.getChildWithProperty ("id", parameterId).setProperty ("value", value, nullptr);
        tree.setProperty ("marlume_preset_name", name, nullptr);
        tree.removeProperty ("marlume_preset_uuid", nullptr); // a file of its own, not a copy of the last save
        const auto file = folders.user().getChildFile ("Uncategorized").getChildFile (name + ".marlumepreset");
        file.getParentDirectory().createDirectory();
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE (file.replaceWithText (tree.toXmlString()));
    }
};

TEST_F (ProcessorPresets, LoadingAPresetReplacesTheStateButKeepsMpeAndOnlyTheLoadGeneration)
{
    setPlain ("master_volume", 0.25f);
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Quiet").wasOk());
    // The file switches MPE on while the live state will have it off, so a load that took MPE from
    // the preset would show.
    writePresetFile ("WithMpe", "mpe_enabled", 1.0f);

    setPlain ("master_volume", 0.9f);
    setPlain ("mpe_enabled", 0.0f);
    processor->beginUndoTransaction ("Edit");
    setPlain ("master_volume", 0.8f);
    ASSERT_TRUE (processor->getUndoManager().canUndo());
    // Any value other than 0 would do, since the load has to bring it back to 0.
    processor->editorNavigation = 5;

    // There are two counters: loading a preset raises the first by one and must leave the second
    // alone.
    const auto loads = processor->getStateLoadGeneration();
    const auto restores = processor->getStateRestoreGeneration();
    // Makes sure that the request found after the load was caused by the load.
    ASSERT_FALSE (processor->getEngine().isResetRequested());

    const auto loaded = processor->getPresetOperations().loadUserPreset ("Quiet");
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();

    EXPECT_NEAR (plain ("master_volume"), 0.25f, 1.0e-4f);
    EXPECT_EQ (plain ("mpe_enabled"), 0.0f);
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (processor->getStateLoadGeneration(), loads + 1);
    EXPECT_EQ (processor->getStateRestoreGeneration(), restores);
    EXPECT_TRUE (processor->getEngine().isResetRequested());
    // Hold chunks are pending although there are none of them: the load hands over an empty set,
    // which is not the same as handing over nothing.
    EXPECT_TRUE (processor->hasPendingHoldChunks());
    EXPECT_EQ (processor->getNumPendingHoldChunks(), 0u);
    EXPECT_EQ (processor->editorNavigation.load(), 0);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Quiet");

    // Index 1 counts on the list having Quiet before WithMpe.
    ASSERT_TRUE (processor->getPresetOperations().loadUserPresetById (processor->getPresetOperations().getUserPresets()[1].id).wasOk());
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "WithMpe");
    // The file says 1 and the live value was 0, so this is the check that really shows MPE being
    // kept.
    EXPECT_EQ (plain ("mpe_enabled"), 0.0f);
}

TEST_F (ProcessorPresets, RefusedPresetsLeaveStateUndoAndGenerationsUntouched)
{
    writePresetFile ("NotANumber", "master_volume", "nan");
    const auto folder = folders.user().getChildFile ("Uncategorized");
    // Four ways to fail: XML cut off in the middle, a foreign root element, a format number the
    // loader does not accept and, in the list below, a name with no file.
    ASSERT_TRUE (folder.getChildFile ("Damaged.marlumepreset").replaceWithText ("<MARLUME><PARAM id="));
    ASSERT_TRUE (folder.getChildFile ("Foreign.marlumepreset").replaceWithText ("<SOMETHING/>"));
    ASSERT_TRUE (folder.getChildFile ("Newer.marlumepreset").replaceWithText ("<MARLUME marlume_preset_format=\"11\"/>"));

    setPlain ("master_volume", 0.4f);
    processor->beginUndoTransaction ("Edit");
    setPlain ("master_volume", 0.6f);
    // Taken with an edit in place, so that a refusal which fell back to defaults would be noticed.
    const auto before = stateXml (*processor);
    const auto loads = processor->getStateLoadGeneration();

    for (const auto* name : { "Damaged", "Foreign", "Newer", "Missing", "../Uncategorized/Damaged" })
    {
        EXPECT_TRUE (processor->getPresetOperations().loadUserPreset (name).failed()) << name;
        EXPECT_EQ (stateXml (*processor), before) << name;
    }

    // The refused loads must not have cleared the history, as a successful one does.
    EXPECT_TRUE (processor->getUndoManager().canUndo());
    EXPECT_EQ (processor->getStateLoadGeneration(), loads);
    EXPECT_FALSE (processor->getEngine().isResetRequested());

    // A non-finite value in a preset is outside input: it loads as the default.
    ASSERT_TRUE (processor->getPresetOperations().loadUserPreset ("NotANumber").wasOk());
    EXPECT_TRUE (std::isfinite (plain ("master_volume")));
    // The file is accepted as a whole and only the bad value is replaced, by the parameter's
    // default.
    EXPECT_FLOAT_EQ (parameter ("master_volume").getValue(), parameter ("master_volume").getDefaultValue());
}

TEST_F (ProcessorPresets, UnsafeNamesAndIdsAreRefusedWithAReason)
{
    for (const auto* name : { "../Escape", "a/b", "~user", ".." })
    {
        const auto saved = processor->getPresetOperations().saveUserPreset (name);
        // Checks that the message gives a reason and not just that the save failed.
        EXPECT_TRUE (saved.getErrorMessage().contains ("because")) << name << ": " << saved.getErrorMessage();
        EXPECT_TRUE (processor->getPresetOperations().loadUserPreset (name).failed()) << name;
    }

    // The path starts inside the user folder and climbs out of it, so comparing only the beginning
    // of the text would let it through.
    EXPECT_TRUE (processor->getPresetOperations().loadUserPresetById ("path:" + folders.user().getFullPathName() + "/../../x.marlumepreset")
                     .getErrorMessage().contains ("outside the preset folders"));
    // Nothing may have been written beside the user folder either.
    EXPECT_FALSE (folders.user().getSiblingFile ("Escape.marlumepreset").exists());
}

TEST_F (ProcessorPresets, InitPresetIsTheSameTreeEveryTimeAndCentresTheWheels)
{
    setPlain ("master_volume", 0.1f);
    setPlain ("mpe_enabled", 0.0f);
    processor->setMacroName (0, "Edited");

    ASSERT_TRUE (processor->resetToInitPreset().wasOk());
    const auto first = stateXml (*processor);
    // The init preset leaves MPE as the user had it, just as loading a preset does. The XML
    // comparison further down relies on this value not changing between the two resets.
    EXPECT_EQ (plain ("mpe_enabled"), 0.0f);
    EXPECT_EQ (processor->getMacroName (0), "");
    EXPECT_TRUE (processor->getEngine().isResetRequested());
    EXPECT_FALSE (processor->getUndoManager().canUndo());

    // Different edits before the second reset show that the result does not depend on what came
    // before.
    setPlain ("master_volume", 0.9f);
    processor->setMacroName (3, "Later");
    ASSERT_TRUE (processor->resetToInitPreset().wasOk());
    EXPECT_EQ (stateXml (*processor), first);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor->processBlockControl (buffer, midi);
    std::vector<std::vector<std::uint8_t>> events;
    for (const auto metadata : midi)
    {
        EXPECT_EQ (metadata.samplePosition, 0);
        events.emplace_back (metadata.data, metadata.data + metadata.numBytes);
    }
    // The pitch wheel bytes are low seven bits, then high: 0x40 * 128 + 0 = 8192, the middle of 0
    // to 16383. The mod wheel goes to 0.
    EXPECT_EQ (events, (std::vector<std::vector<std::uint8_t>> { { 0xe0, 0x00, 0x40 }, { 0xb0, 1, 0 } }));
}

TEST_F (ProcessorPresets, StateWorkWaitsForNoHostSave)
{
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Held").wasOk());
    const auto before = stateXml (*processor);

    std::atomic<bool> locked { false }, release { false };
    // A second thread has to own the lock, because the same thread could enter it again and
    // nothing would be refused.
    std::thread host ([&]
    {
        const juce::ScopedLock lock (processor->getStateLock());
        locked = true;
        while (! release.load())
            std::this_thread::yield();
    });

    while (! locked.load())
        std::this_thread::yield();

    // All three calls run while the list is being built, so each meets the held lock before the
    // first result is checked.
    for (const auto& result : { processor->getPresetOperations().loadUserPreset ("Held"), processor->resetToInitPreset(), processor->getPresetOperations().saveUserPreset ("Other") })
        EXPECT_TRUE (result.getErrorMessage().contains ("busy")) << result.getErrorMessage();

    release = true;
    host.join();
    // Read after the release, with the lock free again. Neither the load, the reset nor the save
    // may have left a trace.
    EXPECT_EQ (stateXml (*processor), before);
    EXPECT_FALSE (processor->getPresetOperations().userPresetExists ("Other"));
}

TEST_F (ProcessorPresets, MacroRenameIsOneNamedUndoStepAndTravelsWithPresets)
{
    auto& undo = processor->getUndoManager();
    // Outer blanks are trimmed and the tab becomes a space. The index counts from 0 while the undo
    // text counts from 1, so macro 2 is shown as Macro 3.
    processor->setMacroName (2, "  Wob\tble\n");
    EXPECT_EQ (processor->getMacroName (2), "Wob ble");
    EXPECT_EQ (undo.getUndoDescription(), "Rename Macro 3");
    EXPECT_TRUE (undo.canUndo());

    // Unchanged names open no transaction: the current one keeps its name.
    const auto transactions = undo.getUndoDescriptions().size();
    processor->setMacroName (2, "Wob ble");
    // Macro 5 has no name yet and blanks are trimmed to nothing, so this changes nothing either.
    processor->setMacroName (5, "   ");
    EXPECT_EQ (undo.getCurrentTransactionName(), "Rename Macro 3");
    EXPECT_EQ (undo.getUndoDescriptions().size(), transactions);
    // 8 and -1 lie outside the macros: setting is ignored, and reading gives an empty name.
    processor->setMacroName (8, "Ignored");
    processor->setMacroName (-1, "Ignored");
    EXPECT_EQ (processor->getMacroName (8), "");
    EXPECT_EQ (processor->getMacroName (-1), "");
    EXPECT_EQ (undo.getUndoDescriptions().size(), transactions);

    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Named").wasOk());
    // Takes the name out of the live state, so that after the load it can only have come from the
    // preset.
    undo.undo();
    EXPECT_EQ (processor->getMacroName (2), "");

    ASSERT_TRUE (processor->getPresetOperations().loadUserPreset ("Named").wasOk());
    EXPECT_EQ (processor->getMacroName (2), "Wob ble");
}

TEST_F (ProcessorPresets, SeedRandomisesOnlyWhenUnlockedAndWithinTwentyFourBits)
{
    const auto seed = plain ("nuvra_arp_seed");
    setPlain ("nuvra_arp_lock_seed", 1.0f);
    EXPECT_FALSE (processor->randomizeNuvraArpSeed());
    EXPECT_EQ (plain ("nuvra_arp_seed"), seed);

    setPlain ("nuvra_arp_lock_seed", 0.0f);
    processor->getUndoManager().clearUndoHistory();
    // The seed passes through a float parameter, so it is rounded back to an integer before
    // comparing.
    auto previous = juce::roundToInt (seed);

    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE (processor->randomizeNuvraArpSeed());
        const auto next = juce::roundToInt (plain ("nuvra_arp_seed"));
        // Each call must give a seed that differs from the one before, so the button always has an
        // effect.
        EXPECT_NE (next, previous);
        EXPECT_GE (next, 0);
        // Below 2^24 = 16777216 a float holds every integer exactly, so no seed is altered by
        // being stored.
        EXPECT_LT (next, 1 << 24);
        previous = next;
    }

    // Each randomisation is its own undo step.
    const auto before = juce::roundToInt (plain ("nuvra_arp_seed"));
    ASSERT_TRUE (processor->randomizeNuvraArpSeed());
    const auto middle = juce::roundToInt (plain ("nuvra_arp_seed"));
    ASSERT_TRUE (processor->randomizeNuvraArpSeed());
    // Commits the last seed, so that the first undo takes back that one and returns to the middle
    // value.
    processor->commitPendingParameterSyncs();

    ASSERT_TRUE (processor->getUndoManager().undo());
    EXPECT_EQ (juce::roundToInt (plain ("nuvra_arp_seed")), middle);
    ASSERT_TRUE (processor->getUndoManager().undo());
    EXPECT_EQ (juce::roundToInt (plain ("nuvra_arp_seed")), before);
}

TEST_F (ProcessorPresets, GuiWheelsAreClampedAndShownAtOnce)
{
    // Out-of-range values stop at the ends, 0 to 16383 for pitch and 0 to 127 for mod: 20000
    // becomes 16383 and 128 becomes 127. The last row passes through unchanged.
    const struct { int pitch, expectedPitch, mod, expectedMod; } cases[] {
        { -5, 0, -1, 0 }, { 20000, 16383, 128, 127 }, { 9000, 9000, 64, 64 },
    };

    for (const auto& c : cases)
    {
        processor->setGuiPitchWheelValue (c.pitch);
        processor->setGuiModWheelValue (c.mod);
        // No block has been processed here, so the displayed value cannot depend on the audio
        // thread picking up the move.
        EXPECT_EQ (processor->getDisplayedPitchWheelValue(), c.expectedPitch);
        EXPECT_EQ (processor->getDisplayedModWheelValue(), c.expectedMod);
    }

    // Both accessors must return the same object, as tests and callers use either name.
    EXPECT_EQ (&processor->getValueTreeState(), &processor->getParameterState());
    EXPECT_EQ (processor->getPresetManager().getUserPresetDirectory(), folders.user());
    EXPECT_EQ (processor->getPresetOperations().getUserPresetDirectory(), folders.user());
}
} // namespace

/*
 * Exercises saving and restoring the processor's whole state: the parameter tree, the editor size,
 * the undo history, the generation counters and the hold audio kept as chunks beside the XML. A
 * test takes a real save or assembles a container by hand, passes it to setStateInformation() and
 * then inspects the live state or a second save. Hold chunks take a longer path than the tree: a
 * restore first makes them pending, and they stay so until prepareToPlay() or later blocks and
 * timer ticks take them over. A save made in between has to carry them along.
 */
#include "fx/MicroGrainHoldStateChunk.h"
#include "plugin/ProjectStateContainer.h"
#include "support/ProcessorFixture.h"

#include <cmath>
#include <random>

using marlume::presets::ProjectStateContainer;

namespace
{
class ProcessorState : public marlume::test::ProcessorFixture
{
protected:
    // Takes the normalised 0 to 1 value, not the plain one. The ASSERT leaves only this helper, so
    // after an unknown id the calling test records a failure but carries on.
    void setParameter (const juce::String& id, float normalised)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (normalised);
    }

    // Builds the container the way a save is laid out: the tree becomes JUCE binary XML first, and
    // that block is then wrapped together with the chunks. Tests use it to feed in trees and
    // chunks of their own choosing.
    juce::MemoryBlock containerWithTree (const juce::ValueTree& tree, std::vector<juce::MemoryBlock> chunks = {})
    {
        juce::MemoryBlock xmlBlock, out;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), xmlBlock);
        ProjectStateContainer::write (xmlBlock, chunks, out);
        return out;
    }
};
} // namespace

TEST_F (ProcessorState, SavedStateRestoresIntoAFreshInstanceAndSavesBackIdentically)
{
    setParameter ("master_volume", 0.25f);
    setParameter ("voice_mode", 1.0f);
    // The editor size is held in members of the processor rather than in parameters, so it needs
    // its own check that it survives the trip.
    processor->editorWidth = 870;
    processor->editorHeight = 556;
    const auto saved = saveState (*processor);

    MARLUMEAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (restored.editorWidth.load(), 870);
    EXPECT_EQ (restored.editorHeight.load(), 556);
    // The tolerance allows for the value being converted between its normalised and plain forms on
    // the way.
    EXPECT_NEAR (restored.getParameterState().getParameter ("master_volume")->getValue(), 0.25f, 1.0e-4f);
    // Comparing the bytes of both saves also covers everything the single checks above do not look
    // at.
    EXPECT_EQ (saveState (restored), saved);
    // The size travels as attributes of the saved XML but must not stay behind in the live tree,
    // where it would be a second, ageing copy of the members.
    EXPECT_FALSE (restored.getParameterState().state.hasProperty (MARLUMEAudioProcessor::editorWidthAttribute));
}

TEST_F (ProcessorState, StateCarriesSchemaVersionAndStoredAreas)
{
    const auto state = processor->getParameterState().copyState();
    // Pins the schema number, so raising the version means changing this line too.
    EXPECT_EQ ((int) state.getProperty ("state_schema_version"), 59);
    EXPECT_TRUE (state.getChildWithName ("mod_assignments").isValid());
    EXPECT_TRUE (state.getChildWithName ("midi_learn_assignments").isValid());
}

TEST_F (ProcessorState, RefusedInputLeavesStateUndoAndGenerationsUntouched)
{
    setParameter ("master_volume", 0.3f);
    // Leaves one undoable edit behind, so that the loop below can tell a refused restore, which
    // keeps the history, from an accepted one, which clears it.
    processor->beginUndoTransaction ("Edit");
    setParameter ("master_volume", 0.6f);
    const auto before = stateXml (*processor);
    const auto saved = saveState (*processor);

    // This container is well formed and fails only on the type of its root, so the refusal has to
    // come after the container and the XML have been read.
    juce::ValueTree foreign ("SOMETHING_ELSE");
    const auto foreignState = containerWithTree (foreign);

    std::vector<juce::MemoryBlock> inputs;
    inputs.push_back (juce::MemoryBlock ("garbage", 7));
    // The cuts end at two depths: half the save breaks off later in the data, while 20 bytes stop
    // right behind the binary XML's magic at offsets 16 to 19.
    inputs.push_back (juce::MemoryBlock (saved.getData(), saved.getSize() / 2));
    inputs.push_back (juce::MemoryBlock (saved.getData(), 20));
    inputs.push_back (foreignState);

    // Damage to the container's magic, version or XML size, or to the binary
    // XML's own magic, must each be refused (the chunk count and the text
    // length are left alone: some changes to those still describe a valid state).
    std::mt19937 random (7);
    // The gaps in the list are the two fields left alone: the chunk count at 12 to 15, and the
    // text length that follows the XML magic from 20 on.
    const int damageable[] { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19 };
    for (int i = 0; i < 200; ++i)
    {
        auto corrupted = saved;
        const auto offset = damageable[random() % std::size (damageable)];
        // The mask runs from 1 to 255 and is never 0, so the chosen byte really changes; a mask of
        // 0 would leave a valid state that is rightly accepted. The fixed seed above makes a
        // failing input repeatable.
        static_cast<char*> (corrupted.getData())[offset] ^= (char) (1 + random() % 255);
        inputs.push_back (corrupted);
    }

    for (const auto& input : inputs)
    {
        // The same processor receives every input in turn, so a change left by any of them shows
        // up against the one reference taken before the loop.
        processor->setStateInformation (input.getData(), (int) input.getSize());
        ASSERT_EQ (stateXml (*processor), before);
        ASSERT_EQ (processor->getStateLoadGeneration(), 0u) << juce::String::toHexString (input.getData(), 24);
        ASSERT_TRUE (processor->getUndoManager().canUndo());
    }
}

TEST_F (ProcessorState, SuccessfulRestoreClearsUndoAndAdvancesBothGenerations)
{
    const auto saved = saveState (*processor);
    processor->beginUndoTransaction ("Edit");
    setParameter ("master_volume", 0.1f);
    processor->commitPendingParameterSyncs();
    // Without something to undo here, the check after the restore would pass even if the restore
    // left the history alone.
    ASSERT_TRUE (processor->getUndoManager().canUndo());

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (processor->getStateLoadGeneration(), 1u);
    EXPECT_EQ (processor->getStateRestoreGeneration(), 1u);
}

TEST_F (ProcessorState, PlainBinaryXmlIsAcceptedAndLeavesAnEmptyHoldListPending)
{
    auto tree = processor->getParameterState().copyState();
    juce::MemoryBlock plain;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), plain);

    // Bare binary XML without the container counts as a state with no hold chunks. The empty list
    // is still pending work, which is why the flag is true while the count is 0.
    processor->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (processor->getStateLoadGeneration(), 1u);
    EXPECT_TRUE (processor->hasPendingHoldChunks()); // not prepared yet: waits for prepareToPlay
    EXPECT_EQ (processor->getNumPendingHoldChunks(), 0u);

    processor->prepareToPlay (48000.0, 256);
    EXPECT_FALSE (processor->hasPendingHoldChunks());
}

TEST_F (ProcessorState, PendingHoldChunksAreSavedAgainUntilHandedOver)
{
    auto tree = processor->getParameterState().copyState();
    juce::MemoryBlock chunk (32);
    // The filler bytes only need to be recognisable: the processor is never prepared in this test,
    // so the chunks remain pending and the save must return them unchanged.
    chunk.fillWith (0x5a);
    const auto input = containerWithTree (tree, { chunk, chunk });

    processor->setStateInformation (input.getData(), (int) input.getSize());
    ASSERT_EQ (processor->getNumPendingHoldChunks(), 2u);

    const auto saved = saveState (*processor);
    juce::MemoryBlock xml;
    std::vector<juce::MemoryBlock> chunks;
    ASSERT_TRUE (ProjectStateContainer::read (saved.getData(), (int) saved.getSize(), xml, chunks));
    ASSERT_EQ (chunks.size(), 2u);
    EXPECT_EQ (chunks[1], chunk);
}

TEST_F (ProcessorState, EditorSizeNeedsBothAttributes)
{
    processor->editorWidth = 500;
    processor->editorHeight = 320;

    auto tree = processor->getParameterState().copyState();
    auto xml = tree.createXml();
    // Only the width is given. Taking it alone would pair 1000 with the old height of 320, so the
    // restore has to keep 500 by 320, yet still strip the lone attribute from the live tree.
    xml->setAttribute (MARLUMEAudioProcessor::editorWidthAttribute, 1000);
    juce::MemoryBlock plain;
    juce::AudioProcessor::copyXmlToBinary (*xml, plain);

    processor->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (processor->editorWidth.load(), 500);
    EXPECT_EQ (processor->editorHeight.load(), 320);
    EXPECT_FALSE (processor->getParameterState().state.hasProperty (MARLUMEAudioProcessor::editorWidthAttribute));

    // A size of 0 means there is none to store, so the save leaves the attribute out instead of
    // writing a zero.
    processor->editorWidth = 0;
    processor->editorHeight = 0;
    const auto saved = saveState (*processor);
    juce::MemoryBlock xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    ASSERT_TRUE (ProjectStateContainer::read (saved.getData(), (int) saved.getSize(), xmlBlock, chunks));
    EXPECT_FALSE (juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int) xmlBlock.getSize())
                      ->hasAttribute (MARLUMEAudioProcessor::editorWidthAttribute));
}

TEST_F (ProcessorState, NonFiniteValuesAreRepairedOnRestore)
{
    auto tree = processor->getParameterState().copyState();
    // Each child is a handle to shared ValueTree data, so setting the property here changes the
    // tree itself. Three repairs are tested: a known parameter falls back to its default, an
    // unknown one loses its value, and an assignment's amount becomes 0.
    for (auto child : tree)
        if (child.getProperty ("id").toString() == "master_volume")
            child.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);

    juce::ValueTree unknown ("PARAM");
    unknown.setProperty ("id", "no_such_parameter", nullptr);
    unknown.setProperty ("value", std::numeric_limits<double>::infinity(), nullptr);
    tree.appendChild (unknown, nullptr);

    juce::ValueTree row ("mod_assignment");
    row.setProperty ("amount", std::numeric_limits<double>::infinity(), nullptr);
    tree.getChildWithName ("mod_assignments").appendChild (row, nullptr);

    const auto input = containerWithTree (tree);
    processor->setStateInformation (input.getData(), (int) input.getSize());

    const auto state = processor->getParameterState().state;
    auto* volume = processor->getParameterState().getParameter ("master_volume");
    EXPECT_FLOAT_EQ (volume->getValue(), volume->getDefaultValue());
    EXPECT_FALSE (state.getChildWithProperty ("id", "no_such_parameter").hasProperty ("value"));
    EXPECT_EQ ((float) state.getChildWithName ("mod_assignments").getChild (0).getProperty ("amount"), 0.0f);
}

namespace
{
/** Half a second of a 220 Hz tone held by the effect `identity` names. */
juce::MemoryBlock holdChunkFor (const marlume::fx::FxSlotIdentity& identity)
{
    // 24000 frames at 48 kHz are half a second, or 110 whole cycles at 220 Hz, so the RMS of a
    // sine, peak divided by the square root of 2, fits the stored audio. The right channel is the
    // inverted left, which keeps the two distinguishable.
    marlume::fx::HoldAudioSnapshot audio;
    audio.sampleRate = 48000.0;
    audio.sourceKind = 0;
    audio.frameCount = 24000;
    audio.endFrame = audio.frameCount;
    audio.ready = true;
    for (std::uint32_t i = 0; i < audio.frameCount; ++i)
    {
        const auto v = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0);
        audio.left.push_back (v);
        audio.right.push_back (-v);
    }
    audio.peak = 0.25f;
    audio.rms = 0.25f / std::sqrt (2.0f);

    juce::MemoryBlock chunk;
    // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function that
    // returns a value; the same goes for holdChunksOf().
    EXPECT_TRUE (marlume::fx::MicroGrainHoldStateChunk::serialise (identity, audio, chunk));
    return chunk;
}

std::vector<juce::MemoryBlock> holdChunksOf (const juce::MemoryBlock& state)
{
    juce::MemoryBlock xml;
    std::vector<juce::MemoryBlock> chunks;
    EXPECT_TRUE (ProjectStateContainer::read (state.getData(), (int) state.getSize(), xml, chunks));
    return chunks;
}

/** Blocks and timer ticks, as a host playing with the editor closed. */
void play (MARLUMEAudioProcessor& processor, int ticks)
{
    // Each tick follows four blocks of 256 frames, about 21 ms at 48 kHz. Both run on the calling
    // thread, so their order is the same in every run. The processor must have been prepared for
    // this block size.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int t = 0; t < ticks; ++t)
    {
        for (int b = 0; b < 4; ++b)
            processor.processBlock (buffer, midi);
        processor.timerCallback();
    }
}
} // namespace

// The host restores a session right after prepareToPlay, before the first
// block: the audio thread has not adopted the chain prepare published, so the
// restored rack reaches the engine a few ticks later, and the hold audio with it.
TEST_F (ProcessorState, HoldAudioRestoredBeforeTheFirstBlockComesBackByteIdentical)
{
    // The chunk is tied to this identity and the copied tree carries the same assignment, so the
    // effect a host restores from the session can be matched with its audio.
    const auto identity = processor->assignFxSlot (3, "micro_grain", -1, 0, marlume::fx::ParallelFxBranch::A);
    ASSERT_TRUE (identity.isValid());
    setParameter ("fx_slot_03_micro_grain_hold", 1.0f);
    const auto session = containerWithTree (processor->getParameterState().copyState(), { holdChunkFor (identity) });

    juce::MemoryBlock resaved;
    // The first pass restores the hand-made session, the second what the first pass saved. A new
    // host each time ensures that the audio can only have come from the state.
    for (int generation = 0; generation < 2; ++generation)
    {
        const auto& input = generation == 0 ? session : resaved;
        MARLUMEAudioProcessor host;
        host.prepareToPlay (48000.0, 256);
        host.setStateInformation (input.getData(), (int) input.getSize());
        ASSERT_EQ (holdChunksOf (saveState (host)).size(), 1u) << "pending audio is saved as it came";

        play (host, 4);
        // Once nothing is pending, the chunk in the next save must come from the running effect
        // and no longer from the waiting list.
        EXPECT_FALSE (host.hasPendingHoldChunks());
        const auto saved = saveState (host);
        const auto chunks = holdChunksOf (saved);
        ASSERT_EQ (chunks.size(), 1u) << generation;

        // The first generation came from outside and may describe its audio
        // differently; what the effect saved must come back byte for byte.
        if (generation == 1)
        {
            EXPECT_EQ (chunks[0], holdChunksOf (resaved)[0]);
        }
        resaved = saved;
    }
}

// Chunks for an effect the rack does not hold wait (and are saved again)
// until a later state replaces them; the matching one is restored meanwhile.
TEST_F (ProcessorState, HoldChunksForMissingSlotsStayPendingUntilAStateReplacesThem)
{
    const auto identity = processor->assignFxSlot (3, "micro_grain", -1, 0, marlume::fx::ParallelFxBranch::A);
    ASSERT_TRUE (identity.isValid());
    setParameter ("fx_slot_03_micro_grain_hold", 1.0f);
    const auto tree = processor->getParameterState().copyState();
    // No slot in the rack has this identity. The stray chunk is placed first to show that it does
    // not hold up the matching one behind it.
    const auto stray = holdChunkFor ({ 9, 4, "0123456789abcdef0123456789abcdef" });
    const auto session = containerWithTree (tree, { stray, holdChunkFor (identity) });

    MARLUMEAudioProcessor host;
    host.prepareToPlay (48000.0, 256);
    host.setStateInformation (session.getData(), (int) session.getSize());
    play (host, 4);

    EXPECT_EQ (host.getNumPendingHoldChunks(), 1u);
    auto chunks = holdChunksOf (saveState (host));
    ASSERT_EQ (chunks.size(), 2u) << "the running effect's hold and the stray chunk";
    // Holds of running effects are saved ahead of pending chunks, so the stray moves from first to
    // second place.
    EXPECT_EQ (chunks[1], stray);

    // Further ticks must neither drop the unmatched chunk nor hand it to some other effect.
    play (host, 2);
    EXPECT_EQ (host.getNumPendingHoldChunks(), 1u);

    // The tree still has the hold parameter switched on, but the container has no chunks. Its
    // empty list replaces the stray and also clears the audio held by the running effect.
    const auto without = containerWithTree (tree);
    host.setStateInformation (without.getData(), (int) without.getSize());
    play (host, 4);
    EXPECT_FALSE (host.hasPendingHoldChunks());
    EXPECT_TRUE (holdChunksOf (saveState (host)).empty()) << "the later state held nothing";
}

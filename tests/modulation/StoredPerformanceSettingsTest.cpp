/*
 * Checks how performance source settings and envelope loops are stored in a juce::ValueTree and
 * read back. On reading, a bad scalar goes to its default or nearest limit, while a misshapen map
 * or a bad loop record is dropped whole. Writing goes through StoredModulationSettings, which
 * sanitises the values and reports written, unchanged or refused. A foreign version is treated in
 * two ways on writing: the performance child is replaced, but the loop child is left alone and the
 * write refused. The last test gathers both kinds into one expansion state.
 */
#include <gtest/gtest.h>

#include "modulation/EnvelopeLoopState.h"
#include "modulation/StoredModulationSettings.h"
#include "modulation/StoredValueReader.h"

#include <clocale>
#include <cmath>
#include <limits>

using namespace marlume::modulation;

namespace
{
juce::ValueTree makePerformanceSources()
{
    juce::ValueTree node ("performance_sources");
    node.setProperty ("version", 1, nullptr);
    return node;
}

// A ValueTree is a handle to shared data, so the map is added to the caller's node, not to a copy.
// Entries other than 5 hold 0.25, which differs from the identity value 0 at index 0 and so shows
// whether the map was read.
juce::ValueTree withMap (juce::ValueTree node, const char* key, int entries, juce::var valueOfFive)
{
    juce::ValueTree map (key);

    for (int i = 0; i < entries; ++i)
    {
        juce::ValueTree entry ("entry");
        entry.setProperty ("index", i, nullptr);
        entry.setProperty ("value", i == 5 ? valueOfFive : juce::var (0.25), nullptr);
        map.appendChild (entry, nullptr);
    }

    node.appendChild (map, nullptr);
    return node;
}

// The settings with an undo manager whose named transactions are counted.
struct UndoRecorder
{
    juce::UndoManager undo;
    int transactions = 0;
    // Declared last so that undo exists when its address is passed on, and outlives this object.
    // The callback captures this, so a recorder has to stay where it was made.
    StoredModulationSettings stored { &undo, [this] (const juce::String& name)
    {
        ++transactions;
        undo.beginNewTransaction (name);
    } };
};

// Holds a single loop, at index 1, with enabled set. The other fields are juce::var so that a case
// can store a number, text or nothing.
juce::ValueTree makeLoopState (juce::var version, juce::var start, juce::var end, juce::var direction, juce::var repeats)
{
    juce::ValueTree state ("MARLUME");
    juce::ValueTree loops ("envelope_loops");
    loops.setProperty ("version", version, nullptr);
    juce::ValueTree loop ("loop");
    loop.setProperty ("index", 1, nullptr);
    loop.setProperty ("enabled", true, nullptr);
    loop.setProperty ("start", start, nullptr);
    loop.setProperty ("end", end, nullptr);
    loop.setProperty ("direction", direction, nullptr);
    loop.setProperty ("repeats", repeats, nullptr);
    loops.appendChild (loop, nullptr);
    state.appendChild (loops, nullptr);
    return state;
}
} // namespace

TEST (StoredValueReader, ReadsNumbersTolerantly)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case { juce::var stored; double expected; };
    // No readable row yields -7, so that fallback marks a rejection. Text must be one whole
    // decimal number once outer blanks are gone: a unit, a comma or hex rejects it, and so does
    // 1e400, which does not fit a double. The last two rows sit on the length limit: 64 characters
    // are read, 65 are not.
    const Case cases[] = {
        { 3, 3.0 }, { (juce::int64) 5000000000, 5.0e9 }, { 0.25, 0.25 }, { nan, -7.0 }, { inf, -7.0 },
        { "0.5 ", 0.5 }, { "  -12.5e-1", -1.25 }, { "+2", 2.0 }, { ".5", 0.5 },
        { "0.5x", -7.0 }, { "12ms", -7.0 }, { "", -7.0 }, { "   ", -7.0 }, { "abc", -7.0 },
        { "0,5", -7.0 }, { "nan", -7.0 }, { "inf", -7.0 }, { "1e400", -7.0 }, { "0x10", -7.0 },
        { "+-1", -7.0 }, { "1 2", -7.0 }, { true, -7.0 }, { juce::var(), -7.0 },
        { juce::String ("0.") + juce::String::repeatedString ("0", 61) + "1", 1.0e-62 },
        { juce::String ("0.") + juce::String::repeatedString ("0", 62) + "1", -7.0 }, // 65 characters
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("t");
        tree.setProperty ("k", c.stored, nullptr);
        EXPECT_EQ (StoredValueReader::number (tree, "k", -7.0), c.expected) << c.stored.toString();
    }

    EXPECT_EQ (PerformanceSourceSettings::number (juce::ValueTree ("t"), "missing", 4.0), 4.0);
}

TEST (StoredValueReader, IgnoresTheHostLocale)
{
    // A host may switch the C locale to one with a decimal comma.
    const char* const candidates[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8" };
    // Copied at once, because a later setlocale call may overwrite the string this one returns.
    juce::String previous (std::setlocale (LC_NUMERIC, nullptr));

    // setlocale returns null for a locale that is not installed, so the loop stops at the first
    // one that is. If none is, the current locale stays and the checks below apply to it.
    for (const auto* name : candidates)
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
            break;

    juce::ValueTree tree ("t");
    tree.setProperty ("k", "0.75", nullptr);
    EXPECT_EQ (StoredValueReader::number (tree, "k", 0.0), 0.75);
    tree.setProperty ("k", "0,75", nullptr);
    EXPECT_EQ (StoredValueReader::number (tree, "k", 0.0), 0.0);

    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale (LC_NUMERIC, previous.toRawUTF8());
}

TEST (PerformanceSourceSettings, MapsAreReadWholeOrNotAtAll)
{
    struct Case { int entries; juce::var valueOfFive; float expectedFive; float expectedZero; };
    // The identity value at index i is i / 127, about 0.039 for 5. expectedZero tells the outcomes
    // apart: 0.25 when the map was read, 0 when identity was kept. In the fourth row 7.0 is
    // clamped to 1.
    const Case cases[] = {
        { 128, 0.9, 0.9f, 0.25f },
        { 128, "0.5 ", 0.5f, 0.25f },
        { 128, "0.5x", 5.0f / 127.0f, 0.25f }, // the entry's default, the rest read
        { 128, 7.0, 1.0f, 0.25f },
        { 127, 0.9, 5.0f / 127.0f, 0.0f },     // wrong count: identity kept
        { 129, 0.9, 5.0f / 127.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto s = PerformanceSourceSettings::read (withMap (makePerformanceSources(), "key_map", c.entries, c.valueOfFive));
        EXPECT_FLOAT_EQ (s.keyMap[5], c.expectedFive) << c.entries << " " << c.valueOfFive.toString();
        EXPECT_FLOAT_EQ (s.keyMap[0], c.expectedZero);
        EXPECT_EQ (s.velocityMap, PerformanceSourceSettings::identityMap());
    }

    // A misplaced index or a foreign child type leaves the map alone.
    auto node = withMap (makePerformanceSources(), "velocity_map", 128, 0.9);
    // The count is still 128 and the values are intact. Position 7 claiming index 8 is enough to
    // reject the whole map.
    node.getChildWithName ("velocity_map").getChild (7).setProperty ("index", 8, nullptr);
    EXPECT_EQ (PerformanceSourceSettings::read (node).velocityMap, PerformanceSourceSettings::identityMap());

    node = withMap (makePerformanceSources(), "velocity_map", 128, 0.9);
    auto map = node.getChildWithName ("velocity_map");
    map.removeChild (3, nullptr);
    // The replacement takes the same position and index and keeps the count at 128, so neither of
    // those checks is what rejects the map.
    map.addChild (juce::ValueTree ("other").setProperty ("index", 3, nullptr), 3, nullptr);
    EXPECT_EQ (PerformanceSourceSettings::read (node).velocityMap, PerformanceSourceSettings::identityMap());
}

TEST (PerformanceSourceSettings, ScalarsFallBackAndClamp)
{
    struct Case { const char* key; juce::var stored; std::function<bool (const PerformanceSourceSettings&)> check; };
    // Numbers out of range go to the nearest limit (5.0e9 to 4294967295, counterLength 1 to 2),
    // while unreadable text and NaN give the default, such as 4 for counterLength. The follower is
    // on for 1, true or the text 1, and a 2 leaves it off.
    const Case cases[] = {
        { "randomSeed", -5, [] (const auto& s) { return s.randomSeed == 0u; } },
        { "randomSeed", 5.0e9, [] (const auto& s) { return s.randomSeed == 4294967295u; } },
        { "randomSeed", "12345", [] (const auto& s) { return s.randomSeed == 12345u; } },
        { "randomSeed", "seed", [] (const auto& s) { return s.randomSeed == 1831565813u; } },
        { "counterLength", 1, [] (const auto& s) { return s.counterLength == 2; } },
        { "counterLength", 16.9, [] (const auto& s) { return s.counterLength == 16; } },
        { "counterLength", "abc", [] (const auto& s) { return s.counterLength == 4; } },
        { "counterLength", 7, [] (const auto& s) { return s.counterLength == 7; } },
        { "audioFollowerEnabled", 1, [] (const auto& s) { return s.audioFollowerEnabled; } },
        { "audioFollowerEnabled", 2, [] (const auto& s) { return ! s.audioFollowerEnabled; } },
        { "audioFollowerEnabled", true, [] (const auto& s) { return s.audioFollowerEnabled; } },
        { "audioFollowerEnabled", "1", [] (const auto& s) { return s.audioFollowerEnabled; } },
        { "followerAttackMs", 9000.0, [] (const auto& s) { return s.followerAttackMs == 5000.0f; } },
        { "followerAttackMs", std::numeric_limits<double>::quiet_NaN(), [] (const auto& s) { return s.followerAttackMs == 10.0f; } },
        { "followerReleaseMs", -1.0, [] (const auto& s) { return s.followerReleaseMs == 0.0f; } },
        { "followerReleaseMs", "250", [] (const auto& s) { return s.followerReleaseMs == 250.0f; } },
        { "followerGainDb", -100.0, [] (const auto& s) { return s.followerGainDb == -60.0f; } },
        { "followerGainDb", "6 dB", [] (const auto& s) { return s.followerGainDb == 0.0f; } },
    };

    for (const auto& c : cases)
    {
        auto node = makePerformanceSources();
        node.setProperty (c.key, c.stored, nullptr);
        EXPECT_TRUE (c.check (PerformanceSourceSettings::read (node))) << c.key << " = " << c.stored.toString();
    }

    // The parent tree may be given; a foreign version reads as defaults.
    juce::ValueTree state ("MARLUME");
    auto node = makePerformanceSources();
    node.setProperty ("counterLength", 9, nullptr);
    state.appendChild (node, nullptr);
    EXPECT_EQ (PerformanceSourceSettings::read (state).counterLength, 9);
    // node is a handle to the child inside state, so the read below sees this edit.
    node.setProperty ("version", 2, nullptr);
    EXPECT_EQ (PerformanceSourceSettings::read (state), PerformanceSourceSettings());
}

TEST (PerformanceSourceSettings, SetterSanitisesComparesAndSurvivesXml)
{
    UndoRecorder recorder;
    auto& undo = recorder.undo;
    auto& stored = recorder.stored;
    const auto& transactions = recorder.transactions;
    juce::ValueTree state ("MARLUME");

    PerformanceSourceSettings s;
    // Bad fields are mended one by one: the NaN at key 10 becomes its identity value 10 / 127, 2.0
    // is cut to 1 and 40 to 16. The infinite attack turns into the default 10, not the limit 5000.
    s.keyMap[10] = std::numeric_limits<float>::quiet_NaN();
    s.keyMap[11] = 0.3f;
    s.velocityMap[127] = 2.0f;
    s.counterLength = 40;
    s.randomSeed = 99;
    s.audioFollowerEnabled = true;
    s.followerAttackMs = std::numeric_limits<float>::infinity();
    s.followerGainDb = 12.5f;

    EXPECT_EQ (stored.setPerformanceSourceSettings (state, s, true), StoredEditResult::written);
    EXPECT_EQ (transactions, 1);
    EXPECT_EQ (undo.getUndoDescription(), "Edit performance sources");

    const auto read = stored.getPerformanceSourceSettings (state);
    EXPECT_FLOAT_EQ (read.keyMap[10], 10.0f / 127.0f);
    EXPECT_FLOAT_EQ (read.keyMap[11], 0.3f);
    EXPECT_EQ (read.velocityMap[127], 1.0f);
    EXPECT_EQ (read.counterLength, 16);
    EXPECT_EQ (read.randomSeed, 99u);
    EXPECT_TRUE (read.audioFollowerEnabled);
    EXPECT_EQ (read.followerAttackMs, 10.0f);
    EXPECT_EQ (read.followerGainDb, 12.5f);
    EXPECT_EQ (read, s.sanitised());

    // The same values again: no undo step, nothing written.
    EXPECT_EQ (stored.setPerformanceSourceSettings (state, read, true), StoredEditResult::unchanged);
    EXPECT_EQ (transactions, 1);

    // Saved as XML every property comes back as text.
    const auto restored = juce::ValueTree::fromXml (state.toXmlString());
    // Equality here also means that the floats keep their exact values on the way through text.
    EXPECT_EQ (PerformanceSourceSettings::read (restored), read);

    // The child is replaced whole, even one of another version.
    state.getChildWithName ("performance_sources").setProperty ("version", 3, nullptr);
    EXPECT_EQ (stored.setPerformanceSourceSettings (state, read, false), StoredEditResult::written);
    EXPECT_EQ (state.getNumChildren(), 1);
    EXPECT_EQ (PerformanceSourceSettings::read (state), read);
}

TEST (EnvelopeLoopState, MalformedRecordsReadAsTheDefaultLoop)
{
    const EnvelopeLoopSettings defaults;
    struct Case { juce::var version, start, end, direction, repeats; bool valid; };
    // A valid record has version 1, 0 <= start <= end <= 2, direction 0 or 1 and repeats from 0 to
    // 64, as numbers or as text. Each failing row breaks one of these rules.
    const Case cases[] = {
        { 1, 0, 2, 1, 3, true },
        { "1", "1", "2", "0", "64", true },
        { 1, 1, 0, 0, 0, false },
        { 1, -1, 2, 0, 0, false },
        { 1, 0, 3, 0, 0, false },
        { 1, 0, 2, 2, 0, false },
        { 1, 0, 2, 0, 65, false },
        { 1, 0, 2, 0, -1, false },
        { 2, 0, 2, 0, 0, false },
        { juce::var(), 0, 2, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        const auto state = makeLoopState (c.version, c.start, c.end, c.direction, c.repeats);
        const auto s = EnvelopeLoopState::read (state, 1);
        // The record is stored with enabled set and the default loop is off, so this flag tells
        // whether the record was accepted.
        EXPECT_EQ (s.enabled, c.valid) << c.start.toString() << " " << c.end.toString();

        if (! c.valid)
        {
            EXPECT_EQ (s, defaults);
        }

        // Index 0 has no record here and index 4 is out of range. Both give defaults even when the
        // record at index 1 is valid.
        EXPECT_EQ (EnvelopeLoopState::read (state, 0), defaults);
        EXPECT_EQ (EnvelopeLoopState::read (state, 4), defaults);
    }
}

TEST (EnvelopeLoopState, WriterSanitisesAndRefusesUnknownVersions)
{
    UndoRecorder recorder;
    auto& undo = recorder.undo;
    auto& stored = recorder.stored;
    const auto& transactions = recorder.transactions;
    juce::ValueTree state ("MARLUME");

    // The writer mends what the reader would reject: start 5 is cut to 2, end 1 is raised to 2 so
    // that it does not precede start, direction 7 becomes 0 and repeats 100 becomes 64.
    EXPECT_EQ (stored.setEnvelopeLoopSettings (state, 2, { true, 5, 1, 7, 100 }, true), StoredEditResult::written);
    EXPECT_EQ (undo.getUndoDescription(), "Edit envelope loop");
    EXPECT_EQ (stored.getEnvelopeLoopSettings (state, 2), (EnvelopeLoopSettings { true, 2, 2, 0, 64 }));

    EXPECT_EQ (stored.setEnvelopeLoopSettings (state, 2, { true, 2, 2, 0, 64 }, true), StoredEditResult::unchanged);
    EXPECT_EQ (transactions, 1);

    EXPECT_EQ (stored.setEnvelopeLoopSettings (state, 0, { true, 0, 1, 1, 3 }, true), StoredEditResult::written);
    EXPECT_EQ (state.getChildWithName ("envelope_loops").getNumChildren(), 2);

    const auto restored = juce::ValueTree::fromXml (state.toXmlString());
    EXPECT_EQ (stored.getEnvelopeLoopSettings (restored, 0), (EnvelopeLoopSettings { true, 0, 1, 1, 3 }));

    // The two written edits each opened a transaction, so one undo takes back loop 0 and leaves
    // loop 2 in place.
    undo.undo();
    EXPECT_EQ (stored.getEnvelopeLoopSettings (state, 0), EnvelopeLoopSettings());
    EXPECT_EQ (stored.getEnvelopeLoopSettings (state, 2).repeats, 64);

    EXPECT_EQ (stored.setEnvelopeLoopSettings (state, 4, { true, 0, 2, 0, 0 }, true), StoredEditResult::refused);

    // A loop child of a newer version: refused, reported, nothing written.
    state.getChildWithName ("envelope_loops").setProperty ("version", 2, nullptr);
    // createCopy makes a deep copy. Plain assignment would share the data, and the comparison
    // below would then hold whatever was written.
    const auto before = state.createCopy();
    EXPECT_EQ (stored.setEnvelopeLoopSettings (state, 1, { true, 0, 2, 0, 0 }, true), StoredEditResult::refused);
    EXPECT_FALSE (EnvelopeLoopState::write (state, 1, { true, 0, 2, 0, 0 }, &undo));
    EXPECT_TRUE (state.isEquivalentTo (before));
    // The count is that of the two written edits: neither the unchanged call nor the refused ones
    // opened a transaction.
    EXPECT_EQ (transactions, 2);
}

TEST (StoredModulationSettings, BuildsTheExpansionControlState)
{
    juce::ValueTree state ("MARLUME");
    // Without an undo manager the setters still have to store their values, which the static
    // builder then reads from the tree.
    StoredModulationSettings stored (nullptr);
    PerformanceSourceSettings s;
    s.randomSeed = 7;
    stored.setPerformanceSourceSettings (state, s, false);
    stored.setEnvelopeLoopSettings (state, 3, { true, 1, 2, 1, 2 }, false);

    const auto expansion = StoredModulationSettings::makeExpansionControlState (state, 42);
    EXPECT_EQ (expansion.performanceSources.randomSeed, 7u);
    EXPECT_EQ (expansion.envelopeLoops[3], (EnvelopeLoopSettings { true, 1, 2, 1, 2 }));
    EXPECT_EQ (expansion.envelopeLoops[0], EnvelopeLoopSettings());
    // The generation is passed through as given and takes part in equality, unlike the one in an
    // assignment snapshot. Equal settings with another generation therefore count as a different
    // state.
    EXPECT_EQ (expansion.stateRestoreGeneration, 42u);

    auto other = expansion;
    EXPECT_EQ (other, expansion);
    other.stateRestoreGeneration = 43;
    EXPECT_FALSE (other == expansion);
    other = expansion;
    other.performanceSources.keyMap[3] = std::numeric_limits<float>::quiet_NaN();
    // Map entries are compared as floats, and NaN is not equal to itself, so a state holding one
    // differs even from itself. Code that compares states to detect a change would see one each
    // time.
    EXPECT_FALSE (other == other);

    EXPECT_EQ (StoredModulationSettings::makeExpansionControlState (juce::ValueTree ("MARLUME"), 0), ExpansionControlState());
}

/*
 * Checks how the raw parameter values and modulation amounts of a 16-slot effect rack become one
 * flat block of floats per slot. A test stores plain values straight into the parameter state,
 * sets target amounts, builds a chain of dummy effects whose bank kind selects the indices to be
 * written, and inspects the resulting blocks. The parameter host and the knob ranges are shared by
 * the whole suite, so slot parameters go back to their defaults before each test, while the
 * reader, its cache, the targets and the effects are new. The index tables near the top hold the
 * layout that the blocks are compared with.
 */
#include <gtest/gtest.h>

#include "dsp/DynamicsFilterParameterBanks.h"
#include "dsp/RackParameterBlockWriter.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/TestRackEffects.h"
#include "modulation/ModulationTargets.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "parameters/ParameterLayout.h"
#include "parameters/ParameterIds.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/ParameterHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using marlume::dsp::ParameterReader;
using marlume::dsp::RackParameterBlocks;
using marlume::fx::FxChainSnapshot;
using marlume::modulation::KnobRangeRegistry;
using marlume::modulation::TargetID;
using marlume::modulation::TargetValueArray;
namespace ids = marlume::parameters::ids::fxRack;

constexpr int numSlots = 16;
constexpr int blockCapacity = marlume::fx::RackEffectParameterBlock::capacity;

/** A rack effect that does nothing but report its bank kind. */
class DummyEffect : public marlume::test::PassThroughEffect
{
public:
    explicit DummyEffect (int kind) : PassThroughEffect (marlume::test::makeRackCreationContext (1), kind) {}
};

/** A parameter state without any effect-slot parameter: every read falls back. */
struct EmptyParameterState
{
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "unrelated", 1 }, "Unrelated",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        return layout;
    }

    marlume::test::ParameterHost owner { createLayout() };
    // Bound to a member of owner, so owner has to be declared, and thus built, before it.
    juce::AudioProcessorValueTreeState& state = owner.state;
};

// Describes one chain entry. Slots count from 0 here, and the defaults make { slot, kind } a valid
// entry for slots 0 to 15, so a test names just the field it wants to break.
struct Entry
{
    int slotIndex;
    int kind;
    int lane = 0;
    int branch = 0;
    bool withProcessor = true;
};

/** Which block index carries each parameter of a slot (the family's first
    index plus the parameter's column), for the parameters read as themselves. */
std::map<std::string, int> blockIndexById (int slotIndex)
{
    std::map<std::string, int> result;
    const auto s = (std::size_t) slotIndex;

    // Columns land on consecutive indices: column 3 of the stereo delay goes to 21 + 3 = 24. A
    // skipped column still takes up its place, so the columns after it keep their indices.
    auto add = [&result] (const auto& row, int first, std::initializer_list<int> skippedColumns = {})
    {
        for (int column = 0; column < (int) row.size(); ++column)
            if (std::find (skippedColumns.begin(), skippedColumns.end(), column) == skippedColumns.end())
                result[row[(std::size_t) column]] = first + column;
    };

    add (ids::shimmer[s], 0, { 7, 8 }); // shift and texture are not read
    add (ids::algorithmicReverb[s], 10);
    add (ids::stereoDelay[s], 21);
    // Takes index 7, which the skipped shimmer column 7 left open.
    add (ids::shimmerShiftSemitones[s], 7);
    add (ids::flexibleDistortion[s], 41);
    add (ids::stereoDelayCharacter[s], 54);
    add (ids::algorithmicReverbCharacter[s], 55);
    add (ids::shimmerCharacter[s], 56);
    add (ids::fxCharacterAmount[s], 57);
    add (ids::fxNoisePolicy[s], 58);
    add (ids::microGrain[s], 59);
    add (ids::multimodeFilter[s], 77, { 0 }); // index 77 holds the resolved mode
    add (ids::pingPongDelay[s], 86);
    add (ids::ott[s], 100);
    add (ids::bbdChorus[s], 125);
    add (ids::rotary[s], 130);
    add (ids::cassette[s], 135);
    add (ids::outputGain[s], 144);
    return result;
}

/** The index a modulation of the parameter moves: its own, except for the
    times and the filter cutoff, whose modulation travels as an offset. */
int modulationIndex (int plainIndex)
{
    // For these five the plain value stays unmodulated at its own index and the modulation appears
    // at a second one. 24 to 26 are stereo delay columns 3 to 5, 89 is the ping-pong time and 78
    // the cutoff.
    switch (plainIndex)
    {
        case 24: return 38;
        case 25: return 39;
        case 26: return 40;
        case 89: return 99;
        case 78: return 85;
        default: return plainIndex;
    }
}

// Both ends are included, so rangeOf (0, 9) holds ten indices; a last below first gives an empty
// set.
std::set<int> rangeOf (int first, int last)
{
    std::set<int> result;
    for (int i = first; i <= last; ++i)
        result.insert (i);
    return result;
}

// Kind 0 carries all banks at once, kinds 1 to 11 carry one each, and other kinds have just the
// slot's output gain at 144. That index is listed for kind 8 too, although its value there is 0,
// so a comparison by non-zero values has to take it out first.
std::set<int> expectedIndices (int kind)
{
    std::set<int> result { 144 };
    auto addAll = [&result] (const std::set<int>& more) { result.insert (more.begin(), more.end()); };
    // Kinds 1 to 3 each have a character index of their own but share the amount at 57 and the
    // noise policy at 58. Kind 5 uses the two shared ones without a separate character index.
    auto addCharacter = [&result] (int characterIndex) { result.insert ({ characterIndex, 57, 58 }); };

    switch (kind)
    {
        case 0: addAll (rangeOf (0, 143)); break;
        case 1: addAll (rangeOf (0, 9)); addCharacter (56); break;
        case 2: addAll (rangeOf (10, 20)); addCharacter (55); break;
        case 3: addAll (rangeOf (21, 40)); addCharacter (54); break;
        case 4: addAll (rangeOf (86, 99)); break;
        case 5: addAll (rangeOf (41, 53)); result.insert ({ 57, 58 }); break;
        case 6: addAll (rangeOf (59, 76)); break;
        case 7: addAll (rangeOf (77, 85)); break;
        case 8: addAll (rangeOf (100, 124)); break;
        case 9: addAll (rangeOf (125, 129)); break;
        case 10: addAll (rangeOf (130, 134)); break;
        case 11: addAll (rangeOf (135, 143)); break;
        default: break;
    }

    return result;
}

// A written 0 looks the same as an index nobody wrote, so a caller that wants to see a bank's full
// extent must choose values that do not come out as 0. The scan runs to the block's capacity and
// ignores count.
std::set<int> nonZeroIndices (const marlume::fx::RackEffectParameterBlock& block)
{
    std::set<int> result;
    for (int i = 0; i < blockCapacity; ++i)
        if (block.values[(std::size_t) i] != 0.0f)
            result.insert (i);
    return result;
}

// Compares exactly, without a tolerance, so both blocks must be filled from the same plain values
// for a modulated index to stand out. A NaN would differ even from itself.
std::set<int> differingIndices (const marlume::fx::RackEffectParameterBlock& a, const marlume::fx::RackEffectParameterBlock& b)
{
    std::set<int> result;
    for (int i = 0; i < blockCapacity; ++i)
        if (a.values[(std::size_t) i] != b.values[(std::size_t) i])
            result.insert (i);
    return result;
}

class RackParameterBlockWriterTest : public ::testing::Test
{
protected:
    // The order matters: the parameter host needs JUCE initialised, and the knob ranges are
    // registered from the host's state. TearDownTestSuite releases them in reverse, so the
    // initialiser outlives the host.
    static void SetUpTestSuite()
    {
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<marlume::test::ParameterHost> (marlume::parameters::createParameterLayout());
        layoutKnobRanges = std::make_unique<KnobRangeRegistry>();
        marlume::product::registerModulationKnobRanges (processor->state, *layoutKnobRanges);
    }

    static void TearDownTestSuite()
    {
        layoutKnobRanges.reset();
        processor.reset();
        juceInitialiser.reset();
    }

    // The host is static, so values stored by one test would otherwise reach the next.
    // getDefaultValue() returns a normalised position, which is what setEverySlotParameter
    // converts back to a plain value.
    void SetUp() override { setEverySlotParameter ([] (const juce::RangedAudioParameter& p) { return p.getDefaultValue(); }); }

    /** Stores, for every effect-slot parameter, the plain value of the given normalised position. */
    template <typename NormalisedOf>
    static void setEverySlotParameter (NormalisedOf normalisedOf)
    {
        // The value goes straight into the raw atomic, past the parameter object, so the object's
        // own value stays as it was and no listener is called. Parameters without the fx_slot_
        // prefix are left alone.
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID().startsWith ("fx_slot_"))
                    raw (ranged->getParameterID().toRawUTF8())->store (ranged->convertFrom0to1 (normalisedOf (*ranged)));
    }

    // Stores the number as given, with no conversion or clamping by the parameter. This is how
    // NaN, infinities and values outside a range get into the state.
    static void setEverySlotParameterRaw (float value)
    {
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID().startsWith ("fx_slot_"))
                    raw (ranged->getParameterID().toRawUTF8())->store (value);
    }

    // Throws on an unknown id, so a misspelt or removed parameter fails the test with its name
    // rather than through a null pointer. The atomic belongs to the parameter state and is valid
    // as long as processor is.
    static std::atomic<float>* raw (const char* id)
    {
        auto* value = processor->state.getRawParameterValue (id);
        if (value == nullptr)
            throw std::runtime_error (std::string ("missing parameter ") + id);
        return value;
    }

    static void set (const char* id, float plainValue) { raw (id)->store (plainValue); }

    // The reference points into layoutKnobRanges and lasts as long as that registry. A target
    // without a range throws here; tests that want that case pass noKnobRanges to fill instead.
    static const juce::NormalisableRange<float>& knobRange (TargetID target)
    {
        const auto* range = layoutKnobRanges->find (target);
        if (range == nullptr)
            throw std::runtime_error ("no knob range registered");
        return *range;
    }

    /** A chain of dummy effects, one per entry, each reporting the entry's kind. */
    FxChainSnapshot chainOf (const std::vector<Entry>& entries)
    {
        // The chain holds bare pointers and effects owns the objects, so a chain can be used until
        // the fixture ends. Growing the vector moves the unique_ptrs but not the effects, which
        // keeps pointers in earlier chains valid.
        FxChainSnapshot chain;
        for (const auto& entry : entries)
        {
            effects.push_back (std::make_unique<DummyEffect> (entry.kind));
            auto& e = chain.entries[chain.count++];
            // The effect is created even when the entry goes without it, because its kind is still
            // read below. The missing processor is then the one thing wrong with the entry.
            e.processor = entry.withProcessor ? effects.back().get() : nullptr;
            e.slotIndex = (std::uint8_t) entry.slotIndex;
            e.lane = (std::uint8_t) entry.lane;
            e.branch = (std::uint8_t) entry.branch;
            e.parameterBankKind = (std::uint8_t) effects.back()->getParameterBankKind();
        }
        return chain;
    }

    RackParameterBlocks fill (const FxChainSnapshot& chain) { return fill (chain, *layoutKnobRanges); }

    // Begins with new blocks on each call, so nothing from an earlier fill can pass for a result
    // of this one. Slots the chain does not reach keep their initial state, which the tests expect
    // to be a count of 0.
    RackParameterBlocks fill (const FxChainSnapshot& chain, const KnobRangeRegistry& registry)
    {
        RackParameterBlocks blocks;
        marlume::dsp::fillFxRackParameterStates (reader, *targets, chain, registry, blocks);
        return blocks;
    }

    marlume::fx::RackEffectParameterBlock fillSlot (int slotIndex, int kind) { return fillSlot (slotIndex, kind, *layoutKnobRanges); }

    // Builds a one-entry chain and returns a copy of that slot's block. Results of several calls
    // can therefore be kept side by side and compared, as the modulation tests do with a baseline.
    marlume::fx::RackEffectParameterBlock fillSlot (int slotIndex, int kind, const KnobRangeRegistry& registry)
    {
        return fill (chainOf ({ { slotIndex, kind } }), registry)[(std::size_t) slotIndex];
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    static inline std::unique_ptr<marlume::test::ParameterHost> processor;
    // The layout's knob ranges, as the processor registers them process-wide.
    static inline std::unique_ptr<KnobRangeRegistry> layoutKnobRanges;

    std::unique_ptr<ParameterReader::Cache> cache = std::make_unique<ParameterReader::Cache>();
    // Built from cache and from the suite's host, so cache must stay declared above it and
    // SetUpTestSuite must have run.
    ParameterReader reader { processor->state, *cache };
    std::unique_ptr<TargetValueArray> targets = std::make_unique<TargetValueArray>();
    // Stays empty, so a lookup finds no range and the modulation amount is applied in the target's
    // own units.
    std::unique_ptr<KnobRangeRegistry> noKnobRanges = std::make_unique<KnobRangeRegistry>();
    std::vector<std::unique_ptr<DummyEffect>> effects;
};

//==============================================================================
TEST_F (RackParameterBlockWriterTest, EachBankKindWritesItsIndexSetAndCount145)
{
    // Every parameter three quarters up its range and every target modulated a
    // little: each index a bank writes then holds a non-zero value.
    setEverySlotParameter ([] (const juce::RangedAudioParameter&) { return 0.75f; });
    // The modulation is what fills the offset indices 38 to 40, 85 and 99. With all targets at 0
    // they would hold 0 and be missing from the set.
    targets->fill (0.05f);

    // 12 and 200 match no bank, yet they give a full count of 145 with only the output gain at
    // 144.
    for (int kind : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 200 })
    {
        SCOPED_TRACE ("kind " + std::to_string (kind));
        const auto blocks = fill (chainOf ({ { 2, kind } }));

        auto expected = expectedIndices (kind);
        if (kind == 8)
            expected.erase (144); // the OTT slot's output gain is written as 0

        EXPECT_EQ (blocks[2].count, 145);
        EXPECT_EQ (nonZeroIndices (blocks[2]), expected);

        for (int slot = 0; slot < numSlots; ++slot)
            if (slot != 2)
            {
                EXPECT_EQ (blocks[(std::size_t) slot].count, 0) << "slot " << slot;
            }
    }
}

TEST_F (RackParameterBlockWriterTest, OnlyValidChainEntriesMarkTheirSlot)
{
    // A non-zero gain makes index 144 of slot 3 visible, so an entry that was rejected but still
    // wrote its block would be noticed.
    set (ids::outputGain[3][0], 6.0f);

    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        std::vector<int> presentSlots;
    };

    // Each rejected entry breaks a single condition and is otherwise fine. The accepted ones show
    // the limits: lane and branch may be 1 but not 2, and the slot index may be 15 but not 16.
    const std::vector<Case> cases {
        { "empty chain", {}, {} },
        { "lane 2", { { 3, 1, 2, 0 } }, {} },
        { "branch 2", { { 3, 1, 0, 2 } }, {} },
        { "no processor", { { 3, 1, 0, 0, false } }, {} },
        { "slot index 16", { { 16, 1 } }, {} },
        { "lane 1, branch 1", { { 3, 1, 1, 1 } }, { 3 } },
        { "two slots", { { 0, 9 }, { 15, 10 } }, { 0, 15 } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        const auto blocks = fill (chainOf (testCase.entries));

        for (int slot = 0; slot < numSlots; ++slot)
        {
            const auto present = std::find (testCase.presentSlots.begin(), testCase.presentSlots.end(), slot)
                              != testCase.presentSlots.end();
            const auto& block = blocks[(std::size_t) slot];
            EXPECT_EQ (block.count, present ? 145 : 0) << "slot " << slot;
            if (! present)
            {
                EXPECT_TRUE (nonZeroIndices (block).empty()) << "slot " << slot;
            }
        }
    }
}

TEST_F (RackParameterBlockWriterTest, ALaterEntryForTheSameSlotReplacesTheBank)
{
    // Kind 1 would leave the constant texture 1 at index 8 and the semitone shift at 7. Finding 0
    // at index 8 shows that the second entry did not just write its own bank over the first one's
    // block.
    const auto blocks = fill (chainOf ({ { 2, 1 }, { 2, 5 } }));

    EXPECT_EQ (blocks[2].count, 145);
    EXPECT_EQ (blocks[2].values[42], 0.35f);  // distortion drive (default)
    EXPECT_EQ (blocks[2].values[50], 1.0f);   // post filter "LP"
    EXPECT_EQ (blocks[2].values[8], 0.0f);    // no shimmer bank
    EXPECT_EQ (blocks[2].values[0], 0.0f);
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, SlotWideIndicesFollowTheBankKind)
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        set (ids::outputGain[(std::size_t) slot][0], 6.0f);
        set (ids::fxNoisePolicy[(std::size_t) slot][0], 2.0f);
        set (ids::fxCharacterAmount[(std::size_t) slot][0], 0.25f);
    }

    // The kinds that carry the shared character amount and noise policy.
    for (int kind : { 0, 1, 2, 3, 5 })
    {
        const auto block = fillSlot (4, kind);
        EXPECT_EQ (block.values[58], 2.0f) << "kind " << kind;
        EXPECT_EQ (block.values[57], 0.25f) << "kind " << kind;
        EXPECT_EQ (block.values[144], 6.0f) << "kind " << kind;
    }

    // These kinds keep 57 and 58 at 0 although the parameters hold 0.25 and 2, so the 0 comes from
    // the kind and not from the stored value.
    for (int kind : { 4, 6, 7, 9, 10, 11, 12 })
    {
        const auto block = fillSlot (4, kind);
        EXPECT_EQ (block.values[57], 0.0f) << "kind " << kind;
        EXPECT_EQ (block.values[58], 0.0f) << "kind " << kind;
        EXPECT_EQ (block.values[144], 6.0f) << "kind " << kind;
    }

    EXPECT_EQ (fillSlot (4, 8).values[144], 0.0f); // OTT: its own output gain, slot gain not read
}

TEST_F (RackParameterBlockWriterTest, ChoicesRoundHalvesAwayFromZeroAndSwitchesAtOneHalf)
{
    // Holds the address of an entry in the id tables, the kind whose bank contains that parameter,
    // the number stored, and the block index and value expected from it.
    struct Case
    {
        const char* const* id;
        int kind;
        float raw;
        int index;
        float expected;
    };

    // The halves tell rounding rules apart: rounding to even would turn 2.5 into 2 and 0.5 into 0,
    // and floor (x + 0.5) would turn -0.5 into 0 rather than -1. NaN gives 0 for the chorus
    // switch, which is not its default of 1.
    const Case cases[] {
        { &ids::stereoDelay[0][8], 3, 19.0f, 29, 19.0f },   // "2/1"
        { &ids::stereoDelay[0][8], 3, 9.5f, 29, 10.0f },
        { &ids::microGrain[0][12], 6, 2.5f, 71, 3.0f },     // "D"
        { &ids::rotary[0][0], 10, 0.5f, 130, 1.0f },        // "Fast"
        { &ids::flexibleDistortion[0][0], 5, -0.5f, 41, -1.0f },
        { &ids::microGrain[0][11], 6, 7.0f, 70, 7.0f },      // not clamped to the choices
        { &ids::bbdChorus[0][0], 9, 0.49f, 125, 0.0f },
        { &ids::bbdChorus[0][0], 9, 0.5f, 125, 1.0f },
        { &ids::bbdChorus[0][0], 9, std::numeric_limits<float>::quiet_NaN(), 125, 0.0f },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (*testCase.id + std::string (" = ") + std::to_string (testCase.raw));
        set (*testCase.id, testCase.raw);
        EXPECT_EQ (fillSlot (0, testCase.kind).values[(std::size_t) testCase.index], testCase.expected);
        // Restores the defaults, so no row runs with a value stored by an earlier one.
        SetUp();
    }
}

TEST_F (RackParameterBlockWriterTest, ShimmerBankTakesTheSemitoneShiftAndAConstantTexture)
{
    // Texture and the older shift are both set to 0, so reading either of them would give 0 in
    // place of the expected 1 and -5.
    set (ids::shimmer[0][8], 0.0f);  // texture
    set (ids::shimmer[0][7], 0.0f);  // older shift choice
    set (ids::shimmerShiftSemitones[0][0], -5.0f);

    const auto block = fillSlot (0, 1);
    EXPECT_EQ (block.values[8], 1.0f);
    EXPECT_EQ (block.values[7], -5.0f);
}

TEST_F (RackParameterBlockWriterTest, BothChorusModesCanBeOn)
{
    // The two modes are separate switches rather than a choice of one, so turning on the second
    // must not clear the first.
    set (ids::bbdChorus[0][0], 1.0f);
    set (ids::bbdChorus[0][1], 1.0f);
    const auto block = fillSlot (0, 9);
    EXPECT_EQ (block.values[125], 1.0f);
    EXPECT_EQ (block.values[126], 1.0f);
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, FallbacksEqualTheLayoutDefaults)
{
    // Every parameter at its default and no modulation: a block read from the
    // real parameter state equals one read from a state without the parameters.
    EmptyParameterState emptyHost;
    // The empty state has a cache of its own, so nothing looked up in the real state can answer a
    // read here.
    auto emptyCache = std::make_unique<ParameterReader::Cache>();
    ParameterReader emptyReader { emptyHost.state, *emptyCache };

    for (int slot : { 0, 8, 15 })
    {
        // Kind 0 compares the banks together in one block; kind 8 adds the case in which index 144
        // is written as 0 instead of being read.
        for (int kind : { 0, 8 })
        {
            const auto chain = chainOf ({ { slot, kind } });
            RackParameterBlocks fromFallbacks;
            marlume::dsp::fillFxRackParameterStates (emptyReader, *targets, chain, *layoutKnobRanges, fromFallbacks);
            const auto fromDefaults = fill (chain);

            const auto& a = fromDefaults[(std::size_t) slot];
            const auto& b = fromFallbacks[(std::size_t) slot];
            EXPECT_EQ (b.count, 145);
            // SetUp stores the defaults after a trip through the normalised range, which can
            // change the last bits. EXPECT_FLOAT_EQ accepts a difference of up to four units in
            // the last place.
            for (int i = 0; i < blockCapacity; ++i)
                EXPECT_FLOAT_EQ (b.values[(std::size_t) i], a.values[(std::size_t) i])
                    << "slot " << slot << " kind " << kind << " index " << i;
        }
    }

    // The comparison above would also pass if a layout default and its fallback changed together,
    // so some fallbacks are checked against literal numbers as well.
    RackParameterBlocks blocks;
    marlume::dsp::fillFxRackParameterStates (emptyReader, *targets, chainOf ({ { 0, 0 } }),
                                             *layoutKnobRanges, blocks);
    const auto& block = blocks[0];
    const float thresholds[] { -40.8f, -33.8f, -41.8f, -30.2f, -40.8f, -35.5f };
    // Columns 12, 13, 16, 17, 20 and 21 of the OTT row, counted from the bank's first index 100.
    const int thresholdIndices[] { 112, 113, 116, 117, 120, 121 };
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (block.values[(std::size_t) thresholdIndices[i]], thresholds[i]);

    EXPECT_EQ (block.values[125], 1.0f);  // bbd_mode_i
    EXPECT_EQ (block.values[50], 1.0f);   // distortion_post_type "LP"
    EXPECT_EQ (block.values[77], 1.0f);   // "Legacy" model, "LP 24" mode
    EXPECT_EQ (block.values[7], 12.0f);   // shimmer_shift_semitones
    EXPECT_EQ (block.values[144], 0.0f);  // output gain
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, EveryEffectSlotTargetModulatesItsOwnIndex)
{
    const auto* table = marlume::modulation::getTargetTable();
    std::vector<std::map<std::string, int>> indexMaps;
    for (int slot = 0; slot < numSlots; ++slot)
        indexMaps.push_back (blockIndexById (slot));

    // Counts the targets that reach the comparison. Without it the test would also pass if
    // isFxSlotTarget accepted too few of them or none at all.
    int checked = 0;

    for (int t = 0; t < marlume::modulation::numTargets; ++t)
    {
        const TargetID target (t);
        if (! marlume::modulation::isFxSlotTarget (target))
            continue;

        // Slot ids count from 1 and block indices from 0, hence the subtraction.
        const auto slotIndex = marlume::modulation::getFxSlotIdForTarget (target) - 1;
        ASSERT_GE (slotIndex, 0);
        const auto& indexMap = indexMaps[(std::size_t) slotIndex];
        const auto found = indexMap.find (table[t].parameterId);
        ASSERT_NE (found, indexMap.end()) << table[t].parameterId;

        // Clears the amount left by the previous target before taking the baseline. Kind 0 is used
        // so that a modulation spilling into another bank's index shows up in the same block.
        targets->fill (0.0f);
        const auto baseline = fillSlot (slotIndex, 0);
        (*targets)[(std::size_t) t] = 0.3f;
        const auto up = fillSlot (slotIndex, 0);
        (*targets)[(std::size_t) t] = -0.3f;
        const auto down = fillSlot (slotIndex, 0);

        // A parameter whose default sits at one end of its range can move in one direction only,
        // so the indices moved by +0.3 and by -0.3 are joined before the comparison.
        auto moved = differingIndices (baseline, up);
        const auto movedDown = differingIndices (baseline, down);
        moved.insert (movedDown.begin(), movedDown.end());

        EXPECT_EQ (moved, std::set<int> { modulationIndex (found->second) }) << "target " << t << " " << table[t].parameterId;
        ++checked;
    }

    EXPECT_EQ (checked, 1600);
}

TEST_F (RackParameterBlockWriterTest, SlotsNineToSixteenUseTheirOwnTargets)
{
    struct Case
    {
        int slotIndex;
        int kind;
        int target;
        int index;
    };

    // A slot and the one eight places above it are not a fixed distance apart in the target table:
    // the shimmer mix goes from 108 to 918, which is 810, but the left time from 242 to 1049,
    // which is 807. Adding a constant to the lower slot's target would therefore hit the wrong
    // parameter.
    const Case cases[] {
        { 0, 1, 108, 0 },    // shimmer_mix
        { 8, 1, 918, 0 },
        { 0, 3, 242, 38 },   // left free time offset
        { 8, 3, 1049, 38 },
        { 3, 11, 863, 135 }, // cassette_drive
        { 11, 11, 1670, 135 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE ("target " + std::to_string (testCase.target));
        targets->fill (0.0f);
        const auto baseline = fillSlot (testCase.slotIndex, testCase.kind);
        (*targets)[(std::size_t) testCase.target] = -0.2f;
        const auto modulated = fillSlot (testCase.slotIndex, testCase.kind);
        EXPECT_EQ (differingIndices (baseline, modulated), std::set<int> { testCase.index });
    }
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, DelayTimeModulationTravelsAsAnOffset)
{
    // Target 242 is the left time of slot index 0, read from stereo delay column 3 into index 24,
    // with its offset at 38.
    const TargetID leftTime (242);
    set (ids::stereoDelay[0][3], 300.0f);

    auto block = fillSlot (0, 3);
    EXPECT_EQ (block.values[24], 300.0f);
    EXPECT_EQ (block.values[38], 0.0f);

    // A modulation that lands the left time on 2000 ms in knob space.
    const auto& range = knobRange (leftTime);
    // The range ends are checked first because the cases below build on them: a plain time of 0 is
    // raised to 1 before the offset is taken.
    EXPECT_EQ (range.start, 1.0f);
    EXPECT_EQ (range.end, 8000.0f);
    (*targets)[leftTime.index()] = range.convertTo0to1 (2000.0f) - range.convertTo0to1 (300.0f);
    // The amount is the distance between two normalised positions, not a number of milliseconds.
    // It moves 300 ms to 2000 ms, so the offset is 2000 - 300 = 1700 while index 24 keeps the
    // plain 300.
    block = fillSlot (0, 3);
    EXPECT_EQ (block.values[24], 300.0f);
    EXPECT_NEAR (block.values[38], 1700.0f, 0.05f);
    EXPECT_EQ (block.values[39], 0.0f);

    // A plain time outside the knob range: the offset is taken from the clamped time.
    set (ids::stereoDelay[0][3], 0.0f);
    // A time of 0 is clamped to 1, the range start at position 0. The modulated time is then the
    // amount itself converted from its position, and the offset is that time minus 1, while index
    // 24 still shows the unclamped 0.
    block = fillSlot (0, 3);
    EXPECT_EQ (block.values[24], 0.0f);
    EXPECT_NEAR (1.0f + block.values[38], range.convertFrom0to1 ((*targets)[leftTime.index()]), 0.05f);

    // Without a knob range the target value itself, within +-8000 ms.
    (*targets)[leftTime.index()] = 9000.0f;
    EXPECT_EQ (fillSlot (0, 3, *noKnobRanges).values[38], 8000.0f);
    (*targets)[leftTime.index()] = -9000.0f;
    EXPECT_EQ (fillSlot (0, 3, *noKnobRanges).values[38], -8000.0f);
    (*targets)[leftTime.index()] = 120.0f;
    EXPECT_EQ (fillSlot (0, 3, *noKnobRanges).values[38], 120.0f);

    // The ping-pong time (target 538 for slot 1) has its offset at 99.
    const TargetID pingPongTime (538);
    set (ids::pingPongDelay[0][3], 300.0f);
    (*targets)[pingPongTime.index()] = knobRange (pingPongTime).convertTo0to1 (2000.0f) - knobRange (pingPongTime).convertTo0to1 (300.0f);
    // Works like the left time above: 2000 - 300 = 1700 goes to the offset index and the plain 300
    // ms stays at 89.
    block = fillSlot (0, 4);
    EXPECT_EQ (block.values[89], 300.0f);
    EXPECT_NEAR (block.values[99], 1700.0f, 0.05f);
}

TEST_F (RackParameterBlockWriterTest, CutoffModulationTravelsAsSemitones)
{
    const TargetID cutoff (495);
    const auto& range = knobRange (cutoff);
    // The cases at the bottom of the range below depend on this start of 20 Hz.
    EXPECT_EQ (range.start, 20.0f);

    set (ids::multimodeFilter[0][1], 1000.0f);
    auto block = fillSlot (0, 7);
    EXPECT_EQ (block.values[78], 1000.0f);
    EXPECT_EQ (block.values[85], 0.0f);

    (*targets)[cutoff.index()] = range.convertTo0to1 (2000.0f) - range.convertTo0to1 (1000.0f);
    // Doubling the frequency is one octave: 12 * log2 (2000 / 1000) = 12 semitones. The cutoff at
    // 78 is not moved, so whoever reads the block has to combine the two.
    block = fillSlot (0, 7);
    EXPECT_EQ (block.values[78], 1000.0f);
    EXPECT_NEAR (block.values[85], 12.0f, 0.01f);

    (*targets)[cutoff.index()] = -1.0f; // down to the range start, 20 Hz
    EXPECT_NEAR (fillSlot (0, 7).values[85], 12.0 * std::log2 (20.0 / 1000.0), 0.01); // about -67.73

    // A plain 0 Hz counts as the range start in the offset and stays 0 at 78.
    set (ids::multimodeFilter[0][1], 0.0f);
    (*targets)[cutoff.index()] = range.convertTo0to1 (80.0f);
    // The amount is the position of 80 Hz and the clamped cutoff sits at position 0, so the result
    // is 12 * log2 (80 / 20) = 24. Taking the ratio from the plain 0 Hz would give no finite
    // number.
    block = fillSlot (0, 7);
    EXPECT_EQ (block.values[78], 0.0f);
    EXPECT_NEAR (block.values[85], 24.0f, 0.01f);

    // Without a knob range the target value is the offset, within +-120.
    (*targets)[cutoff.index()] = 300.0f;
    EXPECT_EQ (fillSlot (0, 7, *noKnobRanges).values[85], 120.0f);
    (*targets)[cutoff.index()] = -7.5f;
    EXPECT_EQ (fillSlot (0, 7, *noKnobRanges).values[85], -7.5f);
}

TEST_F (RackParameterBlockWriterTest, TargetsWithoutKnobRangeModulateInTheirOwnUnits)
{
    set (ids::microGrain[0][5], 0.3f);   // mod rate, an octave target
    set (ids::rotary[0][2], 0.25f);      // balance, -1..1
    (*targets)[407 + 5] = 1.0f;          // one octave up
    (*targets)[815 + 1] = 2.0f;          // beyond the range

    // An octave target multiplies: 0.3 * 2^1 = 0.6. The balance starts from 0.25, and an amount of
    // 2 carries it past the end of its range, so it stops at 1. Its target is 815 + 1 although the
    // balance is column 2 of its row, so target offsets and columns do not run in step.
    EXPECT_NEAR (fillSlot (0, 6, *noKnobRanges).values[64], 0.6f, 1.0e-6f);
    EXPECT_EQ (fillSlot (0, 10, *noKnobRanges).values[132], 1.0f);
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, FilterModeResolvesModelAndLegacyMode)
{
    // The two stored numbers, one for each parameter, and the single mode expected from them at
    // index 77.
    struct Case
    {
        float model;
        float mode;
        float expected;
    };

    // Model 0 lets the mode parameter decide, clamped to 0 to 8. From model 1 on the mode is
    // ignored and the model maps to a value that is not a plain shift: 1 gives 0, 2 gives 9, 3
    // gives 1, 4 gives 10. The results 9 and 10 lie beyond the clamped legacy modes, so only a
    // model can select them.
    const Case cases[] {
        { 0.0f, 6.0f, 6.0f },   // "Legacy" + "Peak"
        { 0.0f, 0.0f, 0.0f },   // "LP 12"
        { 0.0f, 1.0f, 1.0f },   // "LP 24"
        { 0.0f, 2.0f, 2.0f },   // "HP 12"
        { 0.0f, 8.0f, 8.0f },   // "Formant"
        { 0.0f, 12.0f, 8.0f },  // clamped to "Formant"
        { 0.0f, -3.0f, 0.0f },  // clamped to "LP 12"
        { 0.4f, 6.4f, 6.0f },   // rounded to "Legacy" and "Peak"
        { 1.0f, 6.0f, 0.0f },   // "LP 12"
        { 2.0f, 6.0f, 9.0f },   // "LP 18", whatever the mode
        { 3.0f, 0.0f, 1.0f },   // "LP 24"
        { 4.0f, 0.0f, 10.0f },  // "LP 36"
        { 5.0f, 0.0f, 2.0f },   // "HP 12"
        { 9.0f, 0.0f, 6.0f },   // "Peak"
        { 11.0f, 0.0f, 8.0f },  // "Formant"
        { 14.0f, 0.0f, 8.0f },  // counts as "Formant"
        { -2.0f, 3.0f, 3.0f },  // below "Legacy": the legacy mode ("HP 24")
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE ("model " + std::to_string (testCase.model) + " mode " + std::to_string (testCase.mode));
        set (ids::multimodeFilterModel[5][0], testCase.model);
        set (ids::multimodeFilter[5][0], testCase.mode);
        EXPECT_EQ (fillSlot (5, 7).values[77], testCase.expected);
    }
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, NonFiniteValuesAndModulationGiveFiniteInRangeBlocks)
{
    // Parameter values and modulation amounts each take all three, so the pairs include an
    // infinite value met by an opposite infinite amount, whose sum would be NaN.
    const float nonFinite[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

    // Slots 1 to 4 every bank, the others one bank each.
    std::vector<Entry> entries;
    // Slot indices 4 to 11 get the kind of the same number. The remainder makes index 12 kind 0
    // again and 13 to 15 kinds 1 to 3.
    for (int slot = 0; slot < numSlots; ++slot)
        entries.push_back ({ slot, slot < 4 ? 0 : slot % 12 });
    const auto chain = chainOf (entries);

    // Modulation is worked out differently with and without a knob range, so both registries go
    // through the nine combinations.
    for (const auto* registry : { layoutKnobRanges.get(), noKnobRanges.get() })
    {
        for (auto parameterValue : nonFinite)
        {
            for (auto modulation : nonFinite)
            {
                setEverySlotParameterRaw (parameterValue);
                targets->fill (modulation);
                const auto blocks = fill (chain, *registry);

                for (int slot = 0; slot < numSlots; ++slot)
                {
                    const auto& block = blocks[(std::size_t) slot];
                    ASSERT_EQ (block.count, 145);

                    for (int i = 0; i < blockCapacity; ++i)
                        ASSERT_TRUE (std::isfinite (block.values[(std::size_t) i])) << "slot " << slot << " index " << i;

                    for (const auto& [id, index] : blockIndexById (slot))
                    {
                        // An index outside the slot's bank is not written and holds 0, which need
                        // not lie within that parameter's own range. Slots below 4 carry all
                        // banks, so nothing is skipped there.
                        if (slot >= 4 && ! expectedIndices (slot % 12).count (index))
                            continue;

                        const auto& range = processor->state.getParameter (id)->getNormalisableRange();
                        const auto value = block.values[(std::size_t) index];
                        EXPECT_TRUE (value >= range.start && value <= range.end)
                            << id << " = " << value << " (raw " << parameterValue << ", modulation " << modulation << ")";
                    }

                    // The resolved mode and the offsets do not stand for a single parameter, so
                    // blockIndexById does not list them and they need bounds of their own. 10 is
                    // the highest mode the filter model test expects.
                    EXPECT_GE (block.values[77], 0.0f);
                    EXPECT_LE (block.values[77], 10.0f);
                    for (int offsetIndex : { 38, 39, 40, 99 })
                        EXPECT_LE (std::abs (block.values[(std::size_t) offsetIndex]), 8000.0f);
                    EXPECT_LE (std::abs (block.values[85]), 120.0f);
                }
            }
        }
    }
}

//==============================================================================
TEST_F (RackParameterBlockWriterTest, AWarmRunAllocatesAndLocksNothing)
{
    std::vector<Entry> entries;
    for (int slot = 0; slot < numSlots; ++slot)
        entries.push_back ({ slot, slot == 12 ? 0 : slot }); // every bank, and kinds above 11
    const auto chain = chainOf (entries);

    // Repeats 0.1, -0.1 and 0 over the targets, so upward, downward and absent modulation all
    // occur in the measured runs.
    for (int t = 0; t < marlume::modulation::numTargets; ++t)
        (*targets)[(std::size_t) t] = (t % 3 == 0) ? 0.1f : ((t % 3 == 1) ? -0.1f : 0.0f);

    // Allocated ahead of the counters and reused by all later runs, so this allocation is not part
    // of the count.
    auto blocks = std::make_unique<RackParameterBlocks>();
    *blocks = marlume::dsp::getFxRackParameterStates (reader, *targets, chain); // warms the reader's cache

    std::size_t allocations = 0;
    std::size_t locks = 0;
    {
        marlume::test::ScopedAllocationCounter allocationCounter;
        marlume::test::ScopedLockCounter lockCounter;

        // Runs both entry points, the one that returns the blocks and the one that fills them with
        // a registry passed in. Repeating them would also reveal a cost that does not appear on
        // the first pass.
        for (int run = 0; run < 4; ++run)
        {
            *blocks = marlume::dsp::getFxRackParameterStates (reader, *targets, chain);
            marlume::dsp::fillFxRackParameterStates (reader, *targets, chain, *layoutKnobRanges, *blocks);
        }

        // Copied out while the counters exist; the checks come after their scope has closed, so
        // whatever the test macros allocate is not measured.
        allocations = allocationCounter.getCount();
        locks = lockCounter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    // Slot index 12 is the one with all banks. Its count shows that the measured runs filled
    // blocks and did not reach zero allocations by doing nothing.
    EXPECT_EQ ((*blocks)[12].count, 145);
}
} // namespace

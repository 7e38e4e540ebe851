/*
 * Checks the effect registry from three sides: the shipped table itself, the lists it offers to
 * the browser, and what it creates or reports on request. The shipped table comes from the shared
 * instance. Tests that need processors build a registry of their own, from test descriptors that
 * are filled in by hand or with the shipped values. Expected ids are written out here in order, so
 * adding, removing or moving an effect must be matched in these tests.
 */
#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "fx/registry/FxRegistry.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using marlume::fx::FxCategory;
using marlume::fx::FxDescriptor;
using marlume::fx::FxRegistry;
using marlume::fx::FxSlotSnapshot;

namespace
{
// Position counts as well as content: the table test compares entry by entry and then reads
// descriptors 0, 1, 2 and 7 directly, which are micro_grain, shimmer_reverb, ott and
// ping_pong_delay here.
const std::vector<std::string> registryOrder {
    "micro_grain", "shimmer_reverb", "ott", "bbd_chorus", "multimode_filter", "algorithmic_reverb",
    "stereo_delay", "ping_pong_delay", "flexible_distortion", "rotary", "cassette",
};

/** The product's table of eleven effects, each with a test processor factory. */
FxRegistry realTableWithTestFactories()
{
    std::vector<FxDescriptor> descriptors;
    for (const auto& shipped : FxRegistry::getInstance().getDescriptors())
    {
        // The test descriptor supplies both factories, which are deliberately not copied from the
        // shipped entry. A field added to the descriptor has to be copied below too, or this table
        // keeps the test value for it.
        auto descriptor = marlume::test::makeTestDescriptor ("");
        descriptor.id = shipped.id;
        descriptor.name = shipped.name;
        descriptor.category = shipped.category;
        descriptor.description = shipped.description;
        descriptor.parameters = shipped.parameters;
        descriptor.hasTail = shipped.hasTail;
        descriptor.tailSeconds = shipped.tailSeconds;
        descriptor.browserVisible = shipped.browserVisible;
        descriptors.push_back (std::move (descriptor));
    }
    return FxRegistry (std::move (descriptors));
}

// Reduces entries to their ids, keeping their order, so that a failed comparison prints names
// instead of addresses. Entries must not be null.
std::vector<std::string> idsOf (const std::vector<const FxDescriptor*>& entries)
{
    std::vector<std::string> ids;
    for (const auto* entry : entries)
        ids.push_back (entry->id.toStdString());
    return ids;
}

FxSlotSnapshot activeSlot (int slotId, const char* type, bool bypass = false)
{
    FxSlotSnapshot slot;
    slot.slotId = slotId;
    slot.generation = 1;
    slot.instanceUuid = "id";
    slot.type = type;
    // Order counts from zero while slot ids count from one, so slot 3 gets order 2.
    slot.order = slotId - 1;
    slot.bypass = bypass;
    return slot;
}
} // namespace

TEST (FxRegistry, TheElevenEffectsInOrderWithTheirTable)
{
    const auto& descriptors = FxRegistry::getInstance().getDescriptors();
    // Stops the test on a size mismatch, because the loop below indexes registryOrder with
    // positions taken from descriptors.
    ASSERT_EQ (descriptors.size(), registryOrder.size());

    struct Expected
    {
        const char* name;
        FxCategory category;
        bool tail;
        double seconds;
        size_t parameters;
    };

    // Keyed by id, so this map says nothing about order; registryOrder checks that separately.
    const std::map<std::string, Expected> expected {
        { "micro_grain", { "MICRO GRAIN", FxCategory::MicroGrain, true, 32.0, 18 } },
        { "shimmer_reverb", { "Shimmer Reverb", FxCategory::Reverb, true, 30.0, 12 } },
        { "ott", { "OTT", FxCategory::Dynamics, false, 0.0, 25 } },
        { "bbd_chorus", { "BBD CHORUS", FxCategory::Modulation, false, 0.0, 5 } },
        { "multimode_filter", { "Multimode Filter", FxCategory::Filter, true, 30.0, 8 } },
        { "algorithmic_reverb", { "Reverb", FxCategory::Reverb, true, 30.0, 13 } },
        { "stereo_delay", { "Stereo Delay", FxCategory::Delay, true, 30.0, 18 } },
        { "ping_pong_delay", { "Ping Pong Delay", FxCategory::Delay, true, 30.0, 13 } },
        { "flexible_distortion", { "Flexible Distortion", FxCategory::Distortion, false, 0.0, 14 } },
        { "rotary", { "ROTARY", FxCategory::Modulation, false, 0.0, 5 } },
        { "cassette", { "CASSETTE", FxCategory::Distortion, false, 0.0, 9 } },
    };

    size_t parameterCount = 0;
    for (size_t i = 0; i < descriptors.size(); ++i)
    {
        const auto& d = descriptors[i];
        SCOPED_TRACE (d.id);
        // An assertion rather than an expectation: once an id is out of place, the row looked up
        // next would belong to another effect.
        ASSERT_EQ (d.id.toStdString(), registryOrder[i]);
        const auto& e = expected.at (registryOrder[i]);
        EXPECT_EQ (d.name, e.name);
        EXPECT_EQ (d.category, e.category);
        EXPECT_EQ (d.hasTail, e.tail);
        // Exact comparison is fine for these doubles, since 0.0, 30.0 and 32.0 are all represented
        // exactly.
        EXPECT_EQ (d.tailSeconds, e.seconds);
        EXPECT_EQ (d.parameters.size(), e.parameters);
        EXPECT_TRUE (d.browserVisible);
        EXPECT_TRUE (d.description.isNotEmpty());
        EXPECT_NE (d.createEditor, nullptr);

        // Created anew for each effect, so a parameter id must be unique within its effect but may
        // recur in another.
        std::set<juce::String> seen;
        for (const auto& p : d.parameters)
        {
            // Holds in both directions: a continuous parameter must be modulatable, and a
            // parameter of another kind must not be.
            EXPECT_EQ (p.modulatable, p.kind == marlume::fx::FxParameterDescriptor::continuous) << p.id;
            // A continuous parameter needs a unit unless its id is one of the six listed here. A
            // new one without a unit has to be added to this list.
            EXPECT_TRUE (p.kind != marlume::fx::FxParameterDescriptor::continuous || p.unit.isNotEmpty() || p.id == "time"
                         || p.id == "vowel" || p.id == "pre_q" || p.id == "post_q" || p.id == "balance" || p.id == "bias")
                << p.id;
            EXPECT_TRUE (seen.insert (p.id).second) << "duplicate " << p.id;
        }
        parameterCount += d.parameters.size();
    }
    // The sum of the table's last column: 18 + 12 + 25 + 5 + 8 + 13 + 18 + 13 + 14 + 5 + 9 = 140.
    EXPECT_EQ (parameterCount, 140u);

    // Effect ids as the effects name them, not as host parameter suffixes.
    const auto& ott = descriptors[2].parameters;
    EXPECT_EQ (ott[12].id, "low_below_threshold");
    EXPECT_EQ (ott[12].name, "Low Below Threshold");
    EXPECT_EQ (ott[12].unit, "dB");
    const auto& pingPong = descriptors[7].parameters;
    EXPECT_EQ (pingPong[2].id, "cross_feedback");
    EXPECT_EQ (pingPong[2].name, "Cross");
    EXPECT_EQ (descriptors[0].description, "Reactive micro-loop, granular, glitch and multi-delay reconstruction");
    EXPECT_EQ (descriptors[1].parameters[8].name, "Texture (Legacy)");
    EXPECT_EQ (descriptors[1].parameters[8].kind, marlume::fx::FxParameterDescriptor::choice);
}

TEST (FxRegistry, EditorFactoriesMakeBareEditorsKeepingTheirContext)
{
    const auto& descriptors = FxRegistry::getInstance().getDescriptors();
    const marlume::fx::RackEditorCreationContext context { { 4, 9, "feed" } };

    for (const auto* id : { "stereo_delay", "ping_pong_delay" })
    {
        const auto* descriptor = FxRegistry::getInstance().find (id);
        ASSERT_NE (descriptor, nullptr);
        const auto editor = descriptor->createEditor (context);
        // Both delays share one editor class, so the cast must succeed for either id; a different
        // class would give null.
        EXPECT_NE (dynamic_cast<marlume::fx::StereoDelayRackEditor*> (editor.get()), nullptr) << id;
        EXPECT_EQ (editor->getContext().identity, context.identity);
    }

    for (const auto& d : descriptors)
        EXPECT_NE (d.createEditor (context), nullptr) << d.id;
}

TEST (FxRegistry, BrowserListsCompleteEffectsByCategoryInRegistryOrder)
{
    // Test factories are needed because an entry lacking a processor or editor factory is left out
    // of the lists, as the next test shows.
    const auto registry = realTableWithTestFactories();

    EXPECT_EQ (idsOf (registry.getBrowserEntries (FxCategory::Delay)), (std::vector<std::string> { "stereo_delay", "ping_pong_delay" }));
    EXPECT_EQ (idsOf (registry.getBrowserEntries (FxCategory::Modulation)), (std::vector<std::string> { "bbd_chorus", "rotary" }));
    EXPECT_EQ (idsOf (registry.getBrowserEntries (FxCategory::Reverb)), (std::vector<std::string> { "shimmer_reverb", "algorithmic_reverb" }));
    EXPECT_TRUE (registry.getBrowserEntries (FxCategory::Uncategorised).empty());
    // No effect in the table has All as its own category, so the full list here shows that it
    // selects everything instead of matching literally.
    EXPECT_EQ (idsOf (registry.getBrowserEntries (FxCategory::All)), registryOrder);
    EXPECT_EQ (registry.getSupportedEffectIds().size(), 11);
}

TEST (FxRegistry, IncompleteOrHiddenDescriptorsAreNotOffered)
{
    // Builds a complete descriptor and then takes away what the case says, so each refused entry
    // below breaks one rule only.
    const auto make = [] (const char* id, const char* name, bool visible, bool processor, bool editor)
    {
        auto d = marlume::test::makeTestDescriptor (id);
        d.name = name;
        d.browserVisible = visible;
        if (! processor)
            d.createProcessor = nullptr;
        if (! editor)
            d.createEditor = nullptr;
        return d;
    };

    std::vector<FxDescriptor> descriptors;
    descriptors.push_back (make ("ott", "OTT", true, true, true));
    descriptors.push_back (make ("hidden", "Hidden", false, true, true));
    descriptors.push_back (make ("", "No id", true, true, true));
    descriptors.push_back (make ("nameless", "", true, true, true));
    descriptors.push_back (make ("no_processor", "No processor", true, false, true));
    descriptors.push_back (make ("no_editor", "No editor", true, true, false));
    descriptors.push_back (make ("rotary", "Rotary", true, true, true));
    // A hidden duplicate placed after the visible one. If the later entry won, rotary would vanish
    // from the lists and could not be created.
    descriptors.push_back (make ("rotary", "Second rotary", false, true, true));
    const FxRegistry registry (std::move (descriptors));

    EXPECT_EQ (registry.getSupportedEffectIds(), juce::StringArray ({ "ott", "rotary" }));
    EXPECT_EQ (idsOf (registry.getBrowserEntries (FxCategory::All)), (std::vector<std::string> { "ott", "rotary" }));

    const auto context = marlume::test::makeRackCreationContext (2, 1, "id");
    EXPECT_NE (registry.createProcessor ("ott", context), nullptr);
    EXPECT_NE (registry.createProcessor ("rotary", context), nullptr) << "the first descriptor with the id";
    // The empty id is refused even though an entry with that id was added above, so a blank
    // request cannot match it.
    for (const auto* refused : { "hidden", "no_processor", "no_editor", "nameless", "unknown", "" })
        EXPECT_EQ (registry.createProcessor (refused, context), nullptr) << refused;

    // The context must name a slot consistently.
    auto wrongIndex = context;
    // The index must be one less than the slot id: slot 2 goes with index 1, so index 2
    // contradicts the rest of this context.
    wrongIndex.slotIndex = 2;
    auto noGeneration = context;
    noGeneration.identity.generation = 0;
    auto noUuid = context;
    noUuid.identity.instanceUuid = {};
    auto slot17 = marlume::test::makeRackCreationContext (17);
    // The id is a valid one throughout, so each refusal comes from the context alone.
    for (const auto& bad : { wrongIndex, noGeneration, noUuid, slot17 })
        EXPECT_EQ (registry.createProcessor ("ott", bad), nullptr);

    const auto created = registry.createProcessor ("ott", context);
    EXPECT_EQ (created->getIdentity(), context.identity);
    // Slot 2 uses parameter bank 1, the same zero-based numbering as the slot index.
    EXPECT_EQ (created->getParameterBankIndex(), 1);
}

TEST (FxRegistry, HostTailIsTheLongestTailOfTheUnbypassedEffects)
{
    const auto& registry = FxRegistry::getInstance();

    // The reverb has a tail but is bypassed, and ott plays but has none, so the result is zero for
    // two different reasons.
    std::vector<FxSlotSnapshot> rack { activeSlot (1, "algorithmic_reverb", true), activeSlot (2, "ott") };
    EXPECT_EQ (registry.getTailSeconds (rack), 0.0);

    rack[0].bypass = false;
    EXPECT_EQ (registry.getTailSeconds (rack), 30.0);

    rack.push_back (activeSlot (3, "micro_grain"));
    // The maximum of 30, 0 and 32, not their sum of 62.
    EXPECT_EQ (registry.getTailSeconds (rack), 32.0);

    // Unknown, empty and inactive slots count no tail.
    EXPECT_EQ (registry.getTailSeconds ({ activeSlot (1, "unknown"), activeSlot (2, "none"), FxSlotSnapshot {} }), 0.0);
}

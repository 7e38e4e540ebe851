// The three-band compressor reads its block as the engine writes it: every
// one of its 25 host parameters arrives at the index the processor takes it
// from, with the layout's defaults and at arbitrary positions.

#include "dsp/RackParameterBlockWriter.h"
#include "fx/effects/ott/OttRackProcessor.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "parameters/ParameterIds.h"
#include "parameters/ParameterLayout.h"
#include "tests/support/ParameterHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

// Drives one block's parameter path from end to end: values set on the host state go through the
// cached reader into the rack's parameter blocks, and from there into the processor, which hands
// back what it understood. The chain holds a single entry in slot 10, so the host ids and the
// block read must both use that same slot. The layout's defaults are checked first, then five
// rounds of random positions.
TEST (OttParameterBank, TheProcessorReadsEveryHostParameterAtItsIndex)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    marlume::test::ParameterHost host (marlume::parameters::createParameterLayout());
    marlume::modulation::KnobRangeRegistry knobRanges;
    marlume::product::registerModulationKnobRanges (host.state, knobRanges);
    auto cache = std::make_unique<marlume::dsp::ParameterReader::Cache>();
    const marlume::dsp::ParameterReader reader { host.state, *cache };
    const auto targets = std::make_unique<marlume::modulation::TargetValueArray>();
    // Zero in each target leaves no modulation offset, so the values read back can be compared
    // directly with the host's.
    targets->fill (0.0f);

    constexpr int slotIndex = 10;
    marlume::fx::RackProcessorCreationContext context;
    context.identity = { slotIndex + 1, 1, "0123456789abcdef0123456789abcdef" };
    context.slotIndex = slotIndex;
    marlume::fx::OttRackProcessor processor (context);

    marlume::fx::FxChainSnapshot chain;
    auto& entry = chain.entries[chain.count++];
    entry.processor = &processor;
    entry.slotIndex = (std::uint8_t) slotIndex;
    entry.parameterBankKind = (std::uint8_t) processor.getParameterBankKind();

    const auto& ids = marlume::parameters::ids::fxRack::ott[(size_t) slotIndex];
    const auto readBack = [&]
    {
        // Fresh blocks on each call keep values of an earlier round from passing for newly written
        // ones.
        auto blocks = std::make_unique<marlume::dsp::RackParameterBlocks>();
        marlume::dsp::fillFxRackParameterStates (reader, *targets, chain, knobRanges, *blocks);
        processor.setParameterState ((*blocks)[(size_t) slotIndex]);
        return processor.getParameters();
    };

    const auto defaults = readBack();
    EXPECT_EQ (defaults.values, marlume::fx::OttParameters::defaults().values);
    EXPECT_FALSE (defaults.bypass);

    std::mt19937 random (29);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    for (int round = 0; round < 5; ++round)
    {
        // Indexed by ids below, so the id list may not hold more than 25 entries.
        std::array<float, 25> plain {};
        for (size_t i = 0; i < ids.size(); ++i)
        {
            auto* parameter = host.state.getParameter (ids[i]);
            ASSERT_NE (parameter, nullptr) << ids[i];
            plain[i] = parameter->convertFrom0to1 (position (random));
            host.set (ids[i], plain[i]);
        }

        const auto p = readBack();
        for (size_t i = 0; i < p.values.size(); ++i)
            EXPECT_FLOAT_EQ (p.values[i], plain[i]) << ids[i];
        // Index 24 is the bypass, which counts as on from 0.5 upwards.
        EXPECT_EQ (p.bypass, plain[24] >= 0.5f);
    }
}

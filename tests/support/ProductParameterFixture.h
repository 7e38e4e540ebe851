#pragma once

#include "parameters/ParameterLayout.h"
#include "tests/support/ParameterHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace marlume::test
{
/** The product's whole parameter layout in a bare host, with JUCE's message
    manager alive: for engine-side tests that read parameters the way the
    processor's state holds them, without linking the processor. */
class ProductParameterFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<ParameterHost> host = std::make_unique<ParameterHost> (parameters::createParameterLayout());

    juce::AudioProcessorValueTreeState& parameterState() const { return host->state; }
};
} // namespace marlume::test

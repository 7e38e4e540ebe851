#include "synth/voice/VoiceHeldBusQueue.h"

#include "synth/voice/VoiceOutputWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::synth::DeferredFilterRenderBlock;
using marlume::synth::VcoStereoSample;
using marlume::synth::VoiceHeldBusQueue;
using marlume::synth::VoiceHeldSourceRoute;
using marlume::synth::VoiceOutputWriter;
using marlume::synth::VoiceSignalPath;

/** A block's bus planes, each filled with a marker value the queue must not leave behind. */
struct Planes
{
    static constexpr std::size_t size = 160;
    std::array<std::vector<float>, 6> data;
    DeferredFilterRenderBlock block;

    Planes (bool filter2, bool serial)
    {
        for (auto& plane : data)
            plane.assign (size, 1234.5f);
        block.filterLeft = data[0].data();
        block.filterRight = data[1].data();
        block.dryLeft = data[2].data();
        block.dryRight = data[3].data();
        block.filter2Left = data[4].data();
        block.filter2Right = data[5].data();
        block.capacity = size;
        block.filter2 = filter2;
        block.serialFilters = serial;
    }
};
} // namespace

// The queue's eight lanes a sample give the bits of the held route taken
// sample by sample, in every routing (no filter 2 inputs, series, parallel)
// and with filter 2's plane taken or not: the samples hit each case of the
// drive (signed zeros, equal and unequal sides, NaN, infinities, the ±5
// limits, subnormals), silent noise and sub (the route's own zero terms)
// and sounding ones; a run longer than the queue lands in pieces (a full
// queue flushes itself, then a remainder of fewer than four samples), and
// the planes outside the run are left alone.
TEST (VoiceHeldBusQueue, LanesGiveTheBitsOfTheHeldRouteSampleBySample)
{
    if (!juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<VcoStereoSample> values{{0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {0.3f, 0.3f}, {0.3f, -0.21f}, {nan, 0.2f}, {0.2f, nan},
                                              {inf, -inf}, {6.0f, -6.0f}, {5.0f, -5.0f}, {1.0e-30f, 1.0e-42f}, {-1.3f, 1.3f}, {0.9f, 0.0f}};
    struct Case
    {
        std::array<float, 4> filter1Gains, filter2Gains;
        float vco1Level, vco2Level, drive, output;
    };
    const std::vector<Case> cases{{{1.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 0.55f, 0.3f, 0.9f}, 0.75f, 0.0f, 1.0f, 0.85f},
                                  {{0.5f, 0.55f, 0.3f, 0.9f}, {1.0f, 0.0f, 1.0f, 0.25f}, 0.53f, 0.31f, 15.85f, 1.0f},
                                  {{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, -0.0f, 0.75f, 6.3f, 0.7f}};
    constexpr int first = 5, count = 2 * 64 + 7;

    for (const auto& c : cases)
        for (int routing = 0; routing < 3; ++routing)
            for (const bool filter2Plane : {false, true})
                for (const bool sounding : {false, true})
                {
                    if (filter2Plane && routing == 0)
                        continue; // filter 2 on always takes its inputs
                    SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", routing " << routing << ", filter 2 plane " << filter2Plane
                                                     << ", noise and sub " << sounding);
                    VoiceSignalPath::Inputs in;
                    in.filter1Gains = c.filter1Gains;
                    in.filter2Gains = c.filter2Gains;
                    in.driveGain = c.drive;
                    in.outputGain = c.output;
                    in.filter2Inputs = routing > 0;
                    in.parallel = routing == 2;
                    VoiceHeldSourceRoute route;
                    route.prepare (in, c.vco1Level, c.vco2Level);

                    Planes expected (filter2Plane, routing != 2), got (filter2Plane, routing != 2);
                    VoiceHeldBusQueue queue;
                    for (int j = 0; j < count; ++j)
                    {
                        const auto at = [&] (int shift) { return values[static_cast<std::size_t> (j + shift) % values.size()]; };
                        VoiceHeldBusQueue::Sources x;
                        x.vco1 = at (0);
                        x.vco2 = c.vco2Level != 0.0f ? at (4) : VcoStereoSample{};
                        if (sounding)
                        {
                            x.noise = {at (7).left, at (7).right};
                            x.sub = j % 3 == 0 ? 0.0f : at (2).right;
                        }
                        queue.push (first + j, x, route, got.block);
                        VoiceOutputWriter::writeDeferredBuses (expected.block, first + j,
                                                               sounding ? route.route (x.vco1, x.vco2, x.noise, x.sub) : route.route (x.vco1, x.vco2));
                    }
                    queue.flush (route, got.block);

                    for (std::size_t p = 0; p < expected.data.size(); ++p)
                        EXPECT_EQ (std::memcmp (expected.data[p].data(), got.data[p].data(), Planes::size * sizeof (float)), 0) << "plane " << p;
                }
}

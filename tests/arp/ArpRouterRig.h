#pragma once

#include "arp/ArpModeRouter.h"
#include "arp/ClassicArpEngine.h"
#include "arp/NuvraArpEngine.h"

#include <memory>

// The router with both engines, as the DSP engine holds them, played block
// by block on the router's own clock.
namespace marlume::arp::test
{
struct ArpRouterRig
{
    explicit ArpRouterRig (double sampleRate = 48000.0, int maximumBlockSize = 4096)
    {
        nuvra->prepare (sampleRate, maximumBlockSize);
        classic->prepare (sampleRate, maximumBlockSize);
        router->prepare (maximumBlockSize);
        transport.sampleRate = sampleRate;
    }

    void process (juce::MidiBuffer& midi, int numSamples, bool arpEnabled, bool useClassic, bool mpeEnabled = false)
    {
        auto snapshot = transport;
        snapshot.numSamples = numSamples;
        snapshot.samplePosition = now;
        router->process (midi, snapshot, arpEnabled, useClassic, *nuvra, *classic, settings, mpeEnabled);
        now += numSamples;
    }

    /** As ArpeggiatorSection serves a reset request. */
    void serveResetRequest() noexcept
    {
        nuvra->reset();
        classic->reset();
        router->reset();
    }

    std::unique_ptr<NuvraArpEngine> nuvra = std::make_unique<NuvraArpEngine>();
    std::unique_ptr<ClassicArpEngine> classic = std::make_unique<ClassicArpEngine>();
    std::unique_ptr<ArpModeRouter> router = std::make_unique<ArpModeRouter>();
    classic::Settings settings;
    TransportSnapshot transport;
    std::int64_t now = 0;
};
} // namespace marlume::arp::test

/*
 * Checks how the rack's host context is built for a block from a transport snapshot, plus a tempo
 * and its validity flag passed separately. One test gives the snapshot recognisable numbers and
 * follows each into the context; the other raises one flag at a time to show that none is crossed
 * with another.
 */
#include "dsp/RackHostContextBuilder.h"

#include <gtest/gtest.h>

using marlume::arp::TransportSnapshot;
using marlume::fx::RackHostContext;

// The snapshot says 87 bpm and the argument 140, and the argument must win. Loop start, bar start
// and loop end are 8, 12 and 16, so swapping them would be noticed. Pitch tracking has no source
// in the snapshot set up here and is expected as note 60, marked not valid.
TEST (RackHostContextBuilder, PositionsAndTempoComeFromTheResolvedTransport)
{
    TransportSnapshot t;
    t.sampleRate = 96000.0;
    t.bpm = 87.0;
    t.ppqPosition = 12.5;
    t.beatsPerSample = 0.001;
    t.loopStartPpq = 8.0;
    t.loopEndPpq = 16.0;
    t.barStartPpq = 12.0;
    t.samplePosition = 777;
    t.hostTimeInSamples = 123456;
    t.numSamples = 256;
    t.timeSignatureNumerator = 7;
    t.timeSignatureDenominator = 8;

    const auto c = marlume::dsp::makeRackHostContext (t, 140.0, true);
    EXPECT_EQ (c.sampleRate, 96000.0);
    EXPECT_EQ (c.bpm, 140.0) << "the engine's tempo, not the clock's";
    EXPECT_TRUE (c.bpmValid);
    EXPECT_EQ (c.ppqPosition, 12.5);
    EXPECT_EQ (c.beatsPerSample, 0.001);
    EXPECT_EQ (c.loopStartPpq, 8.0);
    EXPECT_EQ (c.loopEndPpq, 16.0);
    EXPECT_EQ (c.barStartPpq, 12.0);
    EXPECT_EQ (c.rackSamplePosition, 777);
    EXPECT_EQ (c.hostTimeInSamples, 123456);
    EXPECT_EQ (c.numSamples, 256);
    EXPECT_EQ (c.timeSignatureNumerator, 7);
    EXPECT_EQ (c.timeSignatureDenominator, 8);
    EXPECT_EQ (c.globalPitchTracking.note, 60.0f);
    EXPECT_FALSE (c.globalPitchTracking.valid);
}

TEST (RackHostContextBuilder, EveryTransportFlagIsCopiedOnItsOwn)
{
    // Pairs a snapshot flag with its context counterpart through member pointers, so a new flag
    // needs only one more row.
    struct Flag
    {
        const char* name;
        bool TransportSnapshot::*from;
        bool RackHostContext::*to;
    };

    const Flag flags[] {
        { "hasPlayHeadPosition", &TransportSnapshot::hasPlayHeadPosition, &RackHostContext::hasPlayHeadPosition },
        { "hasPpqPosition", &TransportSnapshot::hasPpqPosition, &RackHostContext::hasPpqPosition },
        { "hasTimeInSamples", &TransportSnapshot::hasTimeInSamples, &RackHostContext::hasTimeInSamples },
        { "hasValidLoop", &TransportSnapshot::hasValidLoop, &RackHostContext::hasValidLoop },
        { "isPlaying", &TransportSnapshot::isPlaying, &RackHostContext::isPlaying },
        { "isLooping", &TransportSnapshot::isLooping, &RackHostContext::isLooping },
        { "isNonRealtime", &TransportSnapshot::isNonRealtime, &RackHostContext::isNonRealtime },
        { "transportStarted", &TransportSnapshot::transportStarted, &RackHostContext::transportStarted },
        { "transportStopped", &TransportSnapshot::transportStopped, &RackHostContext::transportStopped },
        { "loopWrapped", &TransportSnapshot::loopWrapped, &RackHostContext::loopWrapped },
        { "positionJumped", &TransportSnapshot::positionJumped, &RackHostContext::positionJumped },
    };

    for (const auto& set : flags)
    {
        TransportSnapshot t;
        t.*(set.from) = true;
        const auto c = marlume::dsp::makeRackHostContext (t, 120.0, false);

        // Exactly the partner of the raised flag may be true. With isPlaying set, for example,
        // isLooping must stay false, which also requires the flags to be false by default.
        for (const auto& other : flags)
            EXPECT_EQ (c.*(other.to), &other == &set) << set.name << " -> " << other.name;
        EXPECT_FALSE (c.bpmValid);
    }
}

/*
 * Flattens one block's transport snapshot, plus a tempo and its validity flag supplied by the
 * caller, into the context the rack reads.
 */
#include "dsp/RackHostContextBuilder.h"

namespace marlume::dsp
{
fx::RackHostContext makeRackHostContext (const arp::TransportSnapshot& transport, double bpm, bool bpmValid) noexcept
{
    // Fields not assigned below keep the defaults of the context type, so a field added there has
    // to be copied here as well before it carries transport data.
    fx::RackHostContext context;
    context.sampleRate = transport.sampleRate;
    // Tempo and bpmValid come from the arguments, not the snapshot, so the context can carry a
    // usable tempo while bpmValid is false.
    context.bpm = bpm;
    context.ppqPosition = transport.ppqPosition;
    context.beatsPerSample = transport.beatsPerSample;
    context.loopStartPpq = transport.loopStartPpq;
    context.loopEndPpq = transport.loopEndPpq;
    context.barStartPpq = transport.barStartPpq;
    // The names differ here: the snapshot's samplePosition becomes the rack's own position,
    // separate from the host time on the next line.
    context.rackSamplePosition = transport.samplePosition;
    context.hostTimeInSamples = transport.hostTimeInSamples;
    context.numSamples = transport.numSamples;
    context.timeSignatureNumerator = transport.timeSignatureNumerator;
    context.timeSignatureDenominator = transport.timeSignatureDenominator;
    context.bpmValid = bpmValid;
    context.hasPlayHeadPosition = transport.hasPlayHeadPosition;
    context.hasPpqPosition = transport.hasPpqPosition;
    context.hasTimeInSamples = transport.hasTimeInSamples;
    context.hasValidLoop = transport.hasValidLoop;
    context.isPlaying = transport.isPlaying;
    context.isLooping = transport.isLooping;
    context.isNonRealtime = transport.isNonRealtime;
    context.transportStarted = transport.transportStarted;
    context.transportStopped = transport.transportStopped;
    context.loopWrapped = transport.loopWrapped;
    context.positionJumped = transport.positionJumped;
    return context;
}
} // namespace marlume::dsp

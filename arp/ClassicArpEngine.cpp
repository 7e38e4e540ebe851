/*
 * Turns held keys into timed notes, block by block, on a sample clock of its own that advances
 * whether or not the host plays. For each instant, takeInput gathers messages in scratch,
 * applyInput turns them into held lanes, a latched set and a note pool, and startAt or stopAt
 * changes the running state. emitStep then writes notes to output and moves nextStepSample on,
 * while activeNotes remembers when each one ends. prepare belongs before the first process, since
 * it reserves both buffers.
 */
#include "arp/ClassicArpEngine.h"

#include "arp/ArpModeRouter.h"
#include "arp/ChannelMessage.h"
#include "arp/ClassicArpModes.h"
#include "arp/ClassicArpRates.h"
#include "arp/MidiWriter.h"
#include "arp/SeededRandom.h"

#include <algorithm>
#include <cmath>

namespace marlume::arp
{
namespace
{
enum Start
{
    legatoStart = 0,
    noteStart = 1,
    songPositionStart = 2
};

enum Play
{
    loopPlay = 0,
    oncePlay = 1,
    randomStepsPlay = 2
};

// The value 2, which sanitised also admits, matches neither name and so applies humanity to both
// timing and velocity.
enum HumanityMode
{
    timingHumanity = 0,
    velocityHumanity = 1
};

// A step due within this many samples of the instant plays at it, so that
// rounding in the step arithmetic never pushes a step one sample late.
constexpr double stepTolerance = 0.0001;

// Room for one more short message in the scratch buffer, with its header.
constexpr std::size_t scratchHeadroom = 16;

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// The block's copy: integers into their ranges, non-finite values replaced
// by the record's defaults and every value clamped to the range it is used in.
classic::Settings sanitised (const classic::Settings& in) noexcept
{
    const classic::Settings defaults;
    classic::Settings out = in;

    // Later code relies on these ranges without checking again: rate indexes rateBeats, and steps
    // is the divisor of modulo operations, so 0 must not get through.
    out.order = std::clamp (in.order, 0, (int)classic::modes.size() - 1);
    out.steps = std::clamp (in.steps, 1, 32);
    out.start = std::clamp (in.start, 0, 2);
    out.play = std::clamp (in.play, 0, 2);
    out.octave = std::clamp (in.octave, 1, 4);
    out.rate = std::clamp (in.rate, 0, (int)classic::rateBeats.size() - 1);
    out.humanityMode = std::clamp (in.humanityMode, 0, 2);
    out.rateHz = std::clamp (finiteOr (in.rateHz, defaults.rateHz), 0.25f, 32.0f);
    out.length = std::clamp (finiteOr (in.length, defaults.length), 1.0f, 100.0f);
    out.swing = std::clamp (finiteOr (in.swing, defaults.swing), 0.0f, 100.0f);
    out.humanity = std::clamp (finiteOr (in.humanity, defaults.humanity), 0.0f, 100.0f);
    out.life = std::clamp (finiteOr (in.life, defaults.life), 0.0f, 100.0f);
    out.keyVelocity = std::clamp (finiteOr (in.keyVelocity, defaults.keyVelocity), 0.0f, 100.0f);
    out.groove = std::clamp (finiteOr (in.groove, defaults.groove), 0.0f, 100.0f);

    const classic::StepSettings defaultStep;
    for (auto& step : out.stepSettings)
    {
        step.velocity = std::clamp (finiteOr (step.velocity, defaultStep.velocity), 1.0f, 127.0f);
        step.gate = std::clamp (finiteOr (step.gate, defaultStep.gate), 0.05f, 1.0f);
        step.grooveOffset = std::clamp (finiteOr (step.grooveOffset, defaultStep.grooveOffset), -0.45f, 0.45f);
    }

    return out;
}

bool containsNote (const VoiceLaneCollection& lanes, int note, int channel) noexcept
{
    for (const auto& lane : lanes)
        if (lane.note == note && lane.channel == channel)
            return true;
    return false;
}
} // namespace

ClassicArpEngine::ClassicArpEngine()
{
    reset();
}

void ClassicArpEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    outputBytes = ArpModeRouter::workBufferBytesFor (maximumBlockSize);
    output.ensureSize (outputBytes);
    scratch.ensureSize (scratchBytes);
    reset();
}

void ClassicArpEngine::reset() noexcept
{
    noteSelection.reset();
    // Cleared without note-offs; at a change of engine ArpModeRouter puts sustain off and
    // all-notes-off in front of the block to silence what was sounding.
    activeNotes.clear();
    lastStep = -1;
    displayStep.store (-1, std::memory_order_relaxed);
    heldNotes.reset();
    latchedLanes.clear();
    output.clear();
    scratch.clear();
    stepPosition = 0;
    stepCounter = 0;
    randomState = initialRandomState;
    samplePosition = 0;
    nextStepSample = 0.0;
    running = false;
    finished = false;
    previousLatch = false;
    tieHold = false;
}

std::uint32_t ClassicArpEngine::nextRandom() noexcept
{
    randomState = SeededRandom::step (randomState);
    return randomState;
}

// Lies between 0 and 1. Each call advances the shared random state, so adding or reordering a call
// changes the draws that follow.
double ClassicArpEngine::nextUnit() noexcept
{
    return (double)nextRandom() / 4294967295.0;
}

bool ClassicArpEngine::canStep() const noexcept
{
    return running && !finished && noteSelection.getPoolCount() > 0;
}

// At 48000 Hz and 120 bpm, a rate of 0.25 beats gives 48000 * 60 / 120 * 0.25 = 6000 samples;
// unsynced, 8 Hz gives the same 6000. tempo is at least 10 and rateHz at least 0.25, so neither
// division meets zero.
double ClassicArpEngine::stepLengthInSamples() const noexcept
{
    if (settings.rateSync)
        return sampleRate * 60.0 / tempo * classic::rateBeats[(std::size_t)settings.rate].beats;

    return sampleRate / (double)settings.rateHz;
}

void ClassicArpEngine::rebuildPool() noexcept
{
    noteSelection.rebuildPool (settings.latch ? latchedLanes : heldNotes.getPlayedOrder(), settings.order, settings.octave);
}

void ClassicArpEngine::stopAt (int offset) noexcept
{
    activeNotes.endAll (output, offset);
    tieHold = false;
    running = false;
    finished = false;
}

void ClassicArpEngine::process (juce::MidiBuffer& midi, const TransportSnapshot& transport, const classic::Settings& newSettings) noexcept
{
    settings = sanitised (newSettings);
    output.clear();

    if (std::isfinite (transport.bpm))
        tempo = std::clamp (transport.bpm, 10.0, 999.0);

    const auto numSamples = std::max (0, transport.numSamples);
    const auto lastOffset = std::max (0, numSamples - 1);
    const auto blockEnd = samplePosition + numSamples;

    // Latch switched: off forgets the latched set, on latches what is held.
    if (previousLatch && !settings.latch)
        latchedLanes.clear();
    else if (!previousLatch && settings.latch)
        latchedLanes = heldNotes.getPlayedOrder();
    previousLatch = settings.latch;

    const auto restart = transport.positionJumped || transport.loopWrapped || (transport.transportStarted && settings.start == songPositionStart);

    if (restart || transport.transportStopped)
    {
        activeNotes.endAll (output, 0);
        tieHold = false;
        running = false;
        finished = false;

        if (transport.transportStopped)
        {
            heldNotes.reset();
            latchedLanes.clear();
        }
    }

    // Rebuilt each block because order, octave and latch may have changed since the last one, even
    // with no input.
    rebuildPool();

    if (noteSelection.getPoolCount() == 0)
    {
        activeNotes.endAll (output, 0);
        tieHold = false;
        running = false;
    }
    else if (restart && !transport.transportStopped)
    {
        startAt (samplePosition, 0, transport);
    }

    // Input positions outside the block are taken at its nearest end.
    const auto positionOf = [lastOffset] (const juce::MidiMessageMetadata& event)
    { return std::clamp (event.samplePosition, 0, lastOffset); };

    auto input = midi.cbegin();
    const auto inputEnd = midi.cend();
    auto t = samplePosition;
    auto firstInstant = true;

    // A block of no samples still takes its messages in, at offset 0.
    while (t < blockEnd || (firstInstant && input != inputEnd))
    {
        firstInstant = false;
        const auto offset = (int)(t - samplePosition);
        // Read before this instant's messages are applied, so the notes of a chord arriving
        // together after silence all count as starting from no keys.
        auto keysBefore = heldNotes.getKeyDownLaneCount();
        auto sawNoteOn = false;
        scratch.clear();

        for (; input != inputEnd && positionOf (*input) <= offset; ++input)
        {
            // A flood of messages at one instant is taken in in portions
            // rather than growing the scratch buffer on the audio thread.
            if ((std::size_t)scratch.data.size() + scratchHeadroom > scratchBytes)
            {
                applyInput (t, offset, keysBefore, sawNoteOn, transport);
                keysBefore = heldNotes.getKeyDownLaneCount();
                sawNoteOn = false;
                scratch.clear();
            }

            takeInput (*input, offset, sawNoteOn);
        }

        if (!scratch.isEmpty())
            applyInput (t, offset, keysBefore, sawNoteOn, transport);

        if (t < blockEnd)
        {
            if (canStep() && (double)t + stepTolerance >= nextStepSample)
                emitStep (t, offset);

            // Runs after the step: emitStep has already dealt with old notes ending at this
            // instant, and fresh ones have a gate of at least one sample, so they are not caught
            // here.
            activeNotes.endDue (output, t, offset);
        }

        // t jumps to the nearest coming event, be it input, step or note end, capped at blockEnd.
        // Each candidate is at least t + 1, so the loop moves forward even when something is
        // overdue.
        auto next = blockEnd;

        if (input != inputEnd)
            next = std::min (next, samplePosition + std::max (positionOf (*input), offset + 1));

        // With a step at 6000.00005, the ceiling of 5999.99995 is 6000; without the tolerance the
        // visit would fall on 6001.
        if (canStep() && nextStepSample - stepTolerance < (double)blockEnd)
            next = std::min (next, std::max ((std::int64_t)std::ceil (nextStepSample - stepTolerance), t + 1));

        if (!activeNotes.empty())
            next = std::min (next, std::max (activeNotes.earliestEnd(), t + 1));

        t = next;
    }

    samplePosition = blockEnd;
    displayStep.store (running && !(finished && activeNotes.empty()) ? lastStep : -1, std::memory_order_relaxed);
    output.swapWith (midi);
    output.ensureSize (outputBytes);
}

void ClassicArpEngine::takeInput (const juce::MidiMessageMetadata& event, int offset, bool& sawNoteOn) noexcept
{
    if (event.numBytes > 3)
    {
        output.addEvent (event.data, event.numBytes, offset);
        return;
    }

    const auto message = ChannelMessage::read (event);
    sawNoteOn |= message.kind == ChannelMessage::Kind::noteOn;

    // The note-offs are written before the message itself is passed on below. Clearing running
    // lets a later note-on start the pattern anew, even with legato start.
    if (message.isAllNotesOrSoundOff())
    {
        activeNotes.endAll (output, offset);
        tieHold = false;
        latchedLanes.clear();
        running = false;
        finished = false;
    }

    scratch.addEvent (event.data, event.numBytes, 0);

    // Notes and the sustain pedal are the arpeggiator's input; the rest
    // passes on.
    const auto consumed = message.kind == ChannelMessage::Kind::noteOn || message.kind == ChannelMessage::Kind::noteOff || message.isController (ChannelMessage::sustainPedal);
    if (!consumed)
        output.addEvent (event.data, event.numBytes, offset);
}

void ClassicArpEngine::latchHeldNotes (int keysBefore) noexcept
{
    // A chord after silence replaces the latched set; a key added while
    // others are down joins it.
    if (keysBefore == 0)
        latchedLanes.clear();

    // Released keys stay in the set, and a key pressed again keeps its first place and stored
    // velocity. Lanes beyond the capacity are left out.
    for (const auto& lane : heldNotes.getPlayedOrder())
        if (latchedLanes.count < maximumLatchedLanes && !containsNote (latchedLanes, lane.note, lane.channel))
            latchedLanes.add (lane);
}

void ClassicArpEngine::applyInput (std::int64_t t, int offset, int keysBefore, bool sawNoteOn, const TransportSnapshot& transport) noexcept
{
    // The order matters: lanes first, then the latched set copied from them, then the pool, and
    // only then the decision to stop or start. With legato start, a second key gives keysBefore 1,
    // so a running pattern keeps its place.
    heldNotes.process (scratch, t);

    if (sawNoteOn && settings.latch)
        latchHeldNotes (keysBefore);

    rebuildPool();

    if (noteSelection.getPoolCount() == 0)
        stopAt (offset);
    else if (sawNoteOn && (!running || settings.start == noteStart || keysBefore == 0))
        startAt (t, offset, transport);
}

void ClassicArpEngine::startAt (std::int64_t t, int offset, const TransportSnapshot& transport) noexcept
{
    activeNotes.endAll (output, offset);
    tieHold = false;
    running = true;
    finished = false;
    lastStep = -1;
    stepPosition = 0;
    stepCounter = 0;
    nextStepSample = (double)t;

    if (settings.start != songPositionStart || !settings.rateSync || !transport.isPlaying || !transport.hasPpqPosition)
        return;

    // Land on the song's step grid: the first step is the next grid line at
    // or after this instant, with the pattern position it has there.
    const auto beatsPerStep = classic::rateBeats[(std::size_t)settings.rate].beats;
    const auto position = offset * tempo / (sampleRate * 60.0) + transport.ppqPosition;

    // A host position this far out has no musical grid left to align to.
    if (!(std::abs (position) < 1.0e12))
        return;

    // With 0.25 beats per step and position 1.1, k is ceil (4.4) = 5 and the first step waits 0.15
    // beats, 3600 samples at 48000 Hz and 120 bpm. The 1.0e-8 lets a position a rounding error
    // past a line count as on it. Before song position 0, k stays 0, so the pattern waits for beat
    // 0.
    const auto k = std::max (0.0, std::ceil (position / beatsPerStep - 1.0e-8));
    stepCounter = (std::uint64_t)k;
    stepPosition = (int)(stepCounter % (std::uint64_t)settings.steps);
    nextStepSample = (double)t + std::max (0.0, k * beatsPerStep - position) * 60.0 * sampleRate / tempo;
}

void ClassicArpEngine::emitStep (std::int64_t t, int offset) noexcept
{
    // steps may have been lowered since the last step, leaving stepPosition past the new end.
    stepPosition %= settings.steps;
    const auto sequentialStep = stepPosition;
    const auto stepIndex = settings.play == randomStepsPlay ? (int)(nextRandom() % (std::uint32_t)settings.steps)
                                                            : stepPosition;
    const auto& step = settings.stepSettings[(std::size_t)stepIndex];
    lastStep = step.enabled ? stepIndex : -1;

    const auto stepSamples = stepLengthInSamples();
    // With a step of 6000 samples, length 50 and gate 0.5, the note lasts 0.5 * (0.5 * 6000) =
    // 1500 samples. The floor of 1 keeps the note-off after the note-on.
    const auto gateSamples = std::max<std::int64_t> (
        1, std::llround ((double)step.gate * ((double)settings.length * 0.01 * stepSamples)));
    const auto end = step.tie ? ClassicArpActiveNotes::untilFurtherNotice : t + gateSamples;

    // No note-on is sent, so the tied notes keep their pitch and velocity even if the pool has
    // changed meanwhile.
    if (step.enabled && tieHold && !activeNotes.empty())
    {
        // The tied notes carry on through this step, to its own gate.
        activeNotes.setAllEnds (end);
    }
    else
    {
        // A disabled step also comes here, which is how a rest cuts notes still sounding. Ending
        // them before the new note-ons keeps a repeated note's note-off ahead of its note-on at
        // the same offset.
        activeNotes.endAll (output, offset);
        tieHold = false;

        if (step.enabled)
        {
            // One jitter serves the whole step, so the notes of a chord shift together. Life at
            // 100 moves velocity by up to 63 either way, and humanity at 100 adds up to 32 more
            // when its mode reaches velocity.
            auto jitter = (double)settings.life * (2.0 * nextUnit() - 1.0) * 0.63;
            if (settings.humanityMode != timingHumanity && settings.humanity > 0.0f)
                jitter += (double)settings.humanity * (2.0 * nextUnit() - 1.0) * 0.32;

            const auto keyWeight = (double)settings.keyVelocity * 0.01;
            // With keyVelocity 50, a key at 100 and a step at 62, the blend is 50 + 31 = 81 before
            // jitter. The lower limit of 1 matters because a note-on with velocity 0 means
            // note-off.
            const auto velocityOf = [&] (const Note& note)
            {
                const auto blended = keyWeight * note.velocity + (1.0 - keyWeight) * (double)step.velocity + jitter;
                return (int)std::clamp<long> (std::lround (blended), 1, 127);
            };

            const auto play = [&] (const Note& note)
            {
                const auto velocity = velocityOf (note);
                // The note-on depends on the entry being stored; otherwise nothing would later end
                // the note.
                if (activeNotes.add (note.note, note.channel, velocity, end))
                    midi::appendNoteOn (output, note.channel, note.note, velocity, offset);
            };

            const auto poolCount = noteSelection.getPoolCount();

            if (settings.order == classic::chord)
            {
                if (noteSelection.getVoicingCount() > 0)
                {
                    const auto& voicing = noteSelection.getVoicing ((int)(stepCounter % (std::uint64_t)noteSelection.getVoicingCount()));
                    for (int i = 0; i < std::min (poolCount, ClassicArpNoteSelection::maximumVoicingNotes); ++i)
                        play (voicing[(std::size_t)i]);
                }
            }
            else
            {
                const auto random = nextRandom();
                play (noteSelection.getPoolNote (orderIndex (settings.order, stepCounter, poolCount, random)));
            }
        }
    }

    tieHold = step.enabled && step.tie;
    // Read before the increment. stepCounter runs on past the pattern's end, so with 5 steps the
    // first one is lengthened by swing on one pass and shortened on the next.
    const auto counterWasOdd = stepCounter % 2 == 1;
    ++stepCounter;

    if (++stepPosition >= settings.steps)
    {
        stepPosition = 0;

        if (settings.play == oncePlay)
        {
            // No step follows to end a tied last note, so its open end is brought in to one step
            // from now.
            finished = true;
            activeNotes.limitEnds (t + (std::int64_t)stepSamples);
        }
    }

    // Swing lengthens every first and shortens every second step. Groove
    // moves each grid position by its own offset: the difference between the
    // offsets of the position coming and the position just passed, so the
    // offsets never accumulate. Random Steps takes the passed position, not
    // the step it happened to play, for the same reason.
    const auto swing = (double)settings.swing * 0.0045 * (counterWasOdd ? -1.0 : 1.0);
    const auto groove = (double)settings.groove * 0.01 * ((double)settings.stepSettings[(std::size_t)stepPosition].grooveOffset - (double)settings.stepSettings[(std::size_t)sequentialStep].grooveOffset);
    const auto humanDraw = nextUnit();
    const auto human = settings.humanityMode == velocityHumanity ? 0.0 : (double)settings.humanity * (2.0 * humanDraw - 1.0) * 0.0015;
    // Swing 100 alone gives 1.45 and then 0.55: steps of 6000 samples last 8700 and 3300, still
    // 12000 a pair. The limits keep a step from shrinking to nothing when the offsets add up.
    const auto factor = std::clamp (1.0 + swing + groove + human, 0.08, 1.92);
    // Adding to nextStepSample rather than to t keeps the fraction: steps of 5512.5 samples fall
    // at 0, 5512.5 and 11025 and play at 0, 5513 and 11025. The t + 1 floor allows at most one
    // step per sample.
    nextStepSample = std::max ((double)t + 1.0, nextStepSample + stepSamples * factor);
}
} // namespace marlume::arp

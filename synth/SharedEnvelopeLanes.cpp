/*
 * Runs envelope lanes from MIDI and reduces them to one value per envelope. updateNeeded marks the
 * envelopes that reach an engine-level target; MIDI starts and releases lanes; advance steps each
 * active lane by a sample and picks, per needed envelope, the lane with the highest start order.
 * Neither the MIDI handling nor advance tests lanesActive, so the caller asks isActive first.
 * Pedal flags are kept per channel apart from the lanes, and a lane remembers whether its key is
 * down, so that a pedal release can find the notes it was holding.
 */
#include "synth/SharedEnvelopeLanes.h"

#include "modulation/ModulationMatrix.h"
#include "synth/ModulatedVoiceParameters.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
using modulation::EnvelopeStage;

bool isEnvelopeSource (int source) noexcept
{
    return source >= 0 && source < 4;
}

/** The envelope whose parameter a target is, or -1. */
int envelopeOfParameterTarget (int target) noexcept
{
    // Each envelope owns five consecutive targets here: target 34 gives (34 − 28) / 5 = 1, the
    // second envelope. The two later ranges hold one target per envelope.
    if (target >= 28 && target <= 47)
        return (target - 28) / 5;
    if (target >= 76 && target <= 79)
        return target - 76;
    if (target >= 101 && target <= 104)
        return target - 101;
    return -1;
}

/** The LFO whose parameter a target is, or -1. */
int lfoOfParameterTarget (int target) noexcept
{
    // Seven consecutive targets per LFO: target 60 gives (60 − 48) / 7 = 1, the second LFO.
    if (target >= 48 && target <= 75)
        return (target - 48) / 7;
    if (target >= 80 && target <= 83)
        return target - 80;
    return -1;
}

// A target of an LFO counts only while that LFO's mode is 0, and this answer is final: the
// descriptor's group is looked up only for targets that belong to no LFO. A target without a
// descriptor does not count.
bool isEngineLevelTarget (int target, const std::array<modulation::LfoParameters, 4>& lfos) noexcept
{
    if (target == 100 || target == 107)
        return true;
    if (const auto lfo = lfoOfParameterTarget (target); lfo >= 0)
        return lfos[(std::size_t)lfo].mode == 0;
    if (const auto* row = modulation::findTargetDescriptor (modulation::TargetID (target)))
        return row->group == (std::uint32_t)modulation::TargetGroup::Arpeggiator || row->group == (std::uint32_t)modulation::TargetGroup::Effect;
    return false;
}
} // namespace

void SharedEnvelopeLanes::prepare (double sampleRate, const std::array<modulation::EnvelopeParameters, 4>& parameters,
                                   const modulation::EnvelopeLoopSettingsSet& loops) noexcept
{
    const auto rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    // Kept as the unmodulated base that start and advance copy into the lanes.
    engineParameters = parameters;
    for (auto& lane : lanes)
    {
        lane.envelopes.setSampleRate (rate);
        lane.envelopes.setParameters (parameters);
        lane.envelopes.setLoopSettings (loops);
        lane.envelopes.resetToIdle();
    }
    reset();
}

void SharedEnvelopeLanes::idle (Lane& lane) noexcept
{
    lane.envelopes.resetToIdle();
    lane.raw = lane.velocityScaled = lane.final = lane.publishedFinal = {};
    lane.channel = 1;
    lane.note = -1;
    lane.startOrder = 0;
    lane.active = lane.keyHeld = false;
}

// Leaves lanesActive and needed as they are, so updateNeeded can call it in the middle of a
// change.
void SharedEnvelopeLanes::reset() noexcept
{
    for (auto& lane : lanes)
        idle (lane);
    pedal.fill (false);
    laneCounter = 0;
}

void SharedEnvelopeLanes::setLoopSettings (const modulation::EnvelopeLoopSettingsSet& loops) noexcept
{
    for (auto& lane : lanes)
        lane.envelopes.setLoopSettings (loops);
}

// Marks spread backwards from the targets. If envelope 2 drives an effect and envelope 3 moves a
// parameter of envelope 2, the first loop marks 2 and the following pass marks 3.
void SharedEnvelopeLanes::updateNeeded (const modulation::AssignmentSnapshot& snapshot, const std::array<modulation::LfoParameters, 4>& lfos) noexcept
{
    std::array<bool, 4> marked{};
    // Marks the source and the via source of an assignment, and reports true only for a new mark,
    // which is what lets the passes below stop early.
    const auto mark = [&marked] (const modulation::Assignment& a)
    {
        bool added = false;
        for (const auto source : {a.source.value, a.expression.viaSource})
            if (isEnvelopeSource (source) && !marked[(std::size_t)source])
                added = marked[(std::size_t)source] = true;
        return added;
    };

    for (const auto& a : snapshot.resolved)
        if (a.enabled && isEngineLevelTarget (a.target.value, lfos))
            mark (a);

    // Four passes are enough: a pass that goes on marks at least one more of the four envelopes.
    for (int pass = 0; pass < 4; ++pass)
    {
        bool added = false;
        for (const auto& a : snapshot.resolved)
        {
            const auto envelope = envelopeOfParameterTarget (a.target.value);
            // mark stands before the || so that it still runs once added is true.
            if (a.enabled && envelope >= 0 && marked[(std::size_t)envelope])
                added = mark (a) || added;
        }
        if (!added)
            break;
    }

    const bool active = marked[0] || marked[1] || marked[2] || marked[3];
    // Lanes and pedal flags from before the switch would be stale, as no MIDI is followed while
    // inactive. When only the set of needed envelopes changes, running lanes carry on.
    if (active != lanesActive)
        reset();
    lanesActive = active;
    needed = marked;
}

// Picks a lane in three steps: the active one already playing this channel and note, so that a
// repeated note never holds two lanes; else the first free one; else the one started longest ago.
void SharedEnvelopeLanes::start (int channel, int note, float velocity) noexcept
{
    Lane* chosen = nullptr;
    for (auto& lane : lanes)
        if (lane.active && lane.channel == channel && lane.note == note)
        {
            chosen = &lane;
            break;
        }
    if (chosen == nullptr)
        for (auto& lane : lanes)
            if (!lane.active)
            {
                chosen = &lane;
                break;
            }
    if (chosen == nullptr)
    {
        chosen = &lanes[0];
        for (auto& lane : lanes)
            if (lane.startOrder < chosen->startOrder)
                chosen = &lane;
    }

    auto& lane = *chosen;
    lane.envelopes.resetToIdle();
    // Clearing publishedFinal matters for a reused lane: advance feeds it back as a modulation
    // source, and the old note's values would leak into the new one.
    lane.raw = lane.velocityScaled = lane.final = lane.publishedFinal = {};
    lane.envelopes.setParameters (engineParameters);
    lane.envelopes.noteOn (std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f);
    lane.channel = std::clamp (channel, 1, 16);
    lane.note = std::clamp (note, 0, 127);
    // Counting before storing gives started lanes orders from 1 up; an idled lane has 0.
    lane.startOrder = ++laneCounter;
    lane.active = lane.keyHeld = true;
}

// The key is noted as up even while the pedal is down; only the envelopes' note-off waits, until
// releaseSustained finds the lane by its cleared keyHeld.
void SharedEnvelopeLanes::release (int channel, int note) noexcept
{
    const bool held = pedal[(std::size_t) (std::clamp (channel, 1, 16) - 1)];
    for (auto& lane : lanes)
        if (lane.active && lane.channel == channel && lane.note == note)
        {
            lane.keyHeld = false;
            if (!held)
                lane.envelopes.noteOff();
        }
}

void SharedEnvelopeLanes::releaseSustained (int channel) noexcept
{
    for (auto& lane : lanes)
        if (lane.active && lane.channel == channel && !lane.keyHeld)
            lane.envelopes.noteOff();
}

void SharedEnvelopeLanes::releaseUnheld() noexcept
{
    pedal.fill (false);
    for (auto& lane : lanes)
        if (lane.active && !lane.keyHeld)
            lane.envelopes.noteOff();
}

// A channel below 1, or channel 1 in MPE mode, speaks for all channels. The pedal flags are
// cleared too, so a held pedal does not keep the notes. With stop the lanes fall silent at once;
// without it they go through their release.
void SharedEnvelopeLanes::applyAllNotesOff (int channel, bool mpeEnabled, bool stop) noexcept
{
    const bool everyChannel = channel < 1 || (mpeEnabled && channel == 1);
    if (everyChannel)
        pedal.fill (false);
    else if (channel <= 16)
        pedal[(std::size_t) (channel - 1)] = false;

    for (auto& lane : lanes)
        if (lane.active && (everyChannel || lane.channel == channel))
        {
            lane.keyHeld = false;
            if (stop)
                idle (lane);
            else
                lane.envelopes.noteOff();
        }
}

void SharedEnvelopeLanes::processMidiMessage (const juce::MidiMessage& m, bool mpeEnabled) noexcept
{
    const auto channel = m.getChannel();

    // JUCE reports a note-on with velocity 0 as a note-off, so it ends up in release.
    if (m.isNoteOn())
        start (channel, m.getNoteNumber(), (float)m.getVelocity() / 127.0f);
    else if (m.isNoteOff())
        release (channel, m.getNoteNumber());
    else if (m.isSustainPedalOn() || m.isSustainPedalOff())
    {
        // In MPE mode only channel 1 works the pedal, and it does so for all 16 channels.
        if (mpeEnabled && channel > 1)
            return;

        const bool down = m.getControllerValue() >= 64;
        const int first = mpeEnabled ? 1 : std::clamp (channel, 1, 16);
        const int last = mpeEnabled ? 16 : first;
        for (int c = first; c <= last; ++c)
        {
            auto& flag = pedal[(std::size_t) (c - 1)];
            // Only a change from down to up releases notes; repeated pedal-up messages do nothing.
            const bool wasDown = flag;
            flag = down;
            if (!down && wasDown)
                releaseSustained (c);
        }
    }
    else if (m.isAllNotesOff())
        applyAllNotesOff (channel, mpeEnabled, false);
    else if (m.isAllSoundOff())
        applyAllNotesOff (channel, mpeEnabled, true);
}

std::array<float, 4> SharedEnvelopeLanes::advance (const modulation::AssignmentSnapshot& snapshot, const std::array<float, 14>& performance,
                                                   const std::array<float, 4>& lfoValues, const std::array<float, 8>& macros) noexcept
{
    std::array<float, 4> result{};
    std::array<const Lane*, 4> winners{};
    const bool modulated = snapshot.modulatesEnvelopeParameters;

    for (auto& lane : lanes)
    {
        if (!lane.active)
            continue;

        if (modulated)
        {
            // The source layout is envelopes 0–3, LFOs 4–7, macros 8–15 and performance values
            // from 16. The envelope values are this lane's own from the previous sample, which
            // lets envelopes modulate each other without a circular calculation.
            modulation::SourceValueArray sources{};
            std::copy (lane.publishedFinal.begin(), lane.publishedFinal.end(), sources.begin());
            std::copy (lfoValues.begin(), lfoValues.end(), sources.begin() + 4);
            std::copy (macros.begin(), macros.end(), sources.begin() + 8);
            std::copy (performance.begin(), performance.end(), sources.begin() + 16);
            modulation::ModulationMatrix::calculateTargetValuesInto (targetValues, snapshot, sources, modulation::EvaluationScope::VoiceEnvelope);
            // Each sample starts again from the base parameters, so modulation never accumulates.
            auto copy = engineParameters;
            for (int k = 0; k < 4; ++k)
                copy[(std::size_t)k] = ModulatedVoiceParameters::modulatedEnvelope (copy[(std::size_t)k], k, targetValues);
            lane.envelopes.setParameters (copy);
        }
        else
        {
            lane.envelopes.setParameters (engineParameters);
        }

        bool running = false;
        for (int k = 0; k < 4; ++k)
        {
            auto& envelope = lane.envelopes.getEnvelope (k);
            const auto raw = envelope.getNextRawValue();
            const auto k_ = (std::size_t)k;
            lane.raw[k_] = raw;
            lane.velocityScaled[k_] = raw * envelope.getVelocityGain();
            lane.final[k_] = lane.velocityScaled[k_] * envelope.getDepth();

            // Only needed envelopes keep a lane alive or compete for the output. A lane whose
            // needed envelopes are all idle is freed below, even if another of its envelopes still
            // runs.
            if (needed[k_] && envelope.getStage() != EnvelopeStage::Idle)
            {
                running = true;
                if (winners[k_] == nullptr || lane.startOrder >= winners[k_]->startOrder)
                    winners[k_] = &lane;
            }
        }
        lane.publishedFinal = lane.final;

        if (!running)
        {
            lane.active = false;
            lane.note = -1;
        }
    }

    // A winning lane was running, so it has not been freed and its published values belong to this
    // sample. An envelope with no winner gives 0.
    for (std::size_t k = 0; k < 4; ++k)
        result[k] = winners[k] != nullptr ? winners[k]->publishedFinal[k] : 0.0f;
    return result;
}

// Unlike advance, this does not ask whether the envelope is needed. The pointer leads into a lane
// that later notes can reuse, so it should not be kept.
const modulation::ModulationEnvelope* SharedEnvelopeLanes::newestRunning (int envelope) const noexcept
{
    const Lane* best = nullptr;
    for (const auto& lane : lanes)
        if (lane.active && lane.envelopes.getEnvelope (envelope).getStage() != EnvelopeStage::Idle && (best == nullptr || lane.startOrder >= best->startOrder))
            best = &lane;
    return best != nullptr ? &best->envelopes.getEnvelope (envelope) : nullptr;
}

// Includes lanes whose key is up but whose release still runs.
int SharedEnvelopeLanes::countActiveLanes() const noexcept
{
    return (int)std::count_if (lanes.begin(), lanes.end(), [] (const Lane& l)
                               { return l.active; });
}
} // namespace marlume::synth

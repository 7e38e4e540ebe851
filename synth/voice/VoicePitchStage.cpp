/*
 * Turns a note's frequency, two pitch wheels and the pitch targets into settings for two VCOs, a
 * sub and key-tracked noise. Note starts, legato notes and wheel messages load three linear ramps,
 * one for the glide and one per wheel; advance() steps them sample by sample, and updateIfDue()
 * decides when updateOscillatorPitch() reads the wheels' current values and passes the result on.
 * The wheel ramps take their length in prepare(), so it comes before the first note, while the
 * glide ramp takes its length again at each note. Cached pitch results are dropped whenever a note
 * starts, changes or ends.
 */
#include "synth/voice/VoicePitchStage.h"

#include "modulation/ModulationMatrix.h"
#include "synth/GlideContext.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/VoicePitch.h"

#include <algorithm>

namespace marlume::synth
{
namespace
{
using Params = ModulatedVoiceParameters;

int steps (double rate, double seconds) noexcept
{
    return dsp::LinearRamp::stepsFor (rate, seconds);
}

// NaN fails here along with infinities, zero and negatives, none of which has a pitch.
bool isPositiveFinite (double v) noexcept
{
    return std::isfinite (v) && v > 0.0;
}

// Stands in for the route targets in updateOscillatorFrequency(), which is given none. The array
// is built once, on the first call, and shared by reference.
const VoicePitchStage::TargetArray& zeroTargets() noexcept
{
    static const VoicePitchStage::TargetArray zeros{};
    return zeros;
}
} // namespace

// The Oscillators struct is copied, but its members are references, so the struct passed in may be
// a temporary while the oscillators and parameters behind it must outlive the stage.
VoicePitchStage::VoicePitchStage (VoiceStateSoA& sharedState, std::size_t index, const Oscillators& voiceOscillators) noexcept
    : voiceState (sharedState)
    , voiceIndex (index)
    , oscillators (voiceOscillators)
{
}

void VoicePitchStage::prepare (double rate) noexcept
{
    perNoteWheelSmoother.reset (steps (rate, 0.002));
    globalWheelSmoother.reset (steps (rate, 0.002));
    // Snapping after the reset ends a ramp begun at the old rate and puts both wheels on their
    // stored values.
    perNoteWheelSmoother.setCurrentAndTargetValue (perNotePitchWheel);
    globalWheelSmoother.setCurrentAndTargetValue (globalPitchWheel);
    bendRatioCountdown = 0;
    // No sounding frequency equals -1, so the next takeKeyTrackingChange() reports a change.
    lastKeyTrackingFrequencyHz = -1.0;
    midiPitchCache.valid = subRatioCache.valid = false;
}

//==============================================================================
void VoicePitchStage::setGlobalPitchWheel (int value, bool noteSounding) noexcept
{
    globalPitchWheel = std::clamp (value, 0, 16383);
    // Compares with the target, not the current value, so a repeated message leaves a ramp that is
    // under way to finish undisturbed.
    if (static_cast<double> (globalPitchWheel) == globalWheelSmoother.getTargetValue())
        return;

    // The global wheel ramps only for a sounding MPE voice; in the other cases it jumps, and
    // advance() then sees no movement from it.
    if (mpeEnabled && noteSounding)
        globalWheelSmoother.setTargetValue (globalPitchWheel);
    else
        globalWheelSmoother.setCurrentAndTargetValue (globalPitchWheel);
    // A zero countdown makes advance() recompute the key-tracking ratio on the first moving sample
    // instead of up to three samples later.
    bendRatioCountdown = 0;
}

void VoicePitchStage::pitchWheelMoved (int value, bool noteSounding) noexcept
{
    perNotePitchWheel = std::clamp (value, 0, 16383);
    if (static_cast<double> (perNotePitchWheel) == perNoteWheelSmoother.getTargetValue())
        return;

    // Unlike the global wheel, this one ramps for a sounding note whether or not MPE is on.
    if (noteSounding)
        perNoteWheelSmoother.setTargetValue (perNotePitchWheel);
    else
        perNoteWheelSmoother.setCurrentAndTargetValue (perNotePitchWheel);
    bendRatioCountdown = 0;
}

void VoicePitchStage::setMpeEnabled (bool enabled) noexcept
{
    mpeEnabled = enabled;
    // Both wheels jump to their stored values, which ends their ramps, so the ratio below can be
    // taken from the stored per-note wheel.
    perNoteWheelSmoother.setCurrentAndTargetValue (perNotePitchWheel);
    globalWheelSmoother.setCurrentAndTargetValue (globalPitchWheel);
    mpeKeyTrackingRatio = enabled ? VoicePitch::mpeKeyTrackingRatio (perNotePitchWheel) : 1.0;
}

void VoicePitchStage::setBendRange (int up, int down) noexcept
{
    // Both ranges are sizes in semitones: a down value of -2 is clamped to 0, not read as 2.
    bendUpSemitones = std::clamp (up, 0, 48);
    bendDownSemitones = std::clamp (down, 0, 48);
}

void VoicePitchStage::setGlideTimeMilliseconds (float milliseconds) noexcept
{
    // The finite test comes first because std::clamp would let a NaN through. Infinity gives 0, no
    // glide, rather than the 2000 ms limit.
    glideTimeMilliseconds = std::isfinite (milliseconds) ? std::clamp (milliseconds, 0.0f, 2000.0f) : 0.0f;
}

//==============================================================================
double VoicePitchStage::startNote (double noteHz, int wheel, int channel, double rate) noexcept
{
    midiPitchCache.valid = subRatioCache.valid = false;
    lastKeyTrackingFrequencyHz = -1.0;
    refreshPending = true;

    // Channel 1 is the manager channel of MPE's lower zone, so its wheel is no per-note bend and
    // the note starts with its own wheel centred.
    if (mpeEnabled && channel == 1)
        wheel = 8192;
    perNotePitchWheel = std::clamp (wheel, 0, 16383);
    perNoteWheelSmoother.setCurrentAndTargetValue (perNotePitchWheel);
    globalWheelSmoother.setCurrentAndTargetValue (globalPitchWheel);
    bendRatioCountdown = 0;
    // Must follow the snap above, since the ratio is computed from the per-note ramp's current
    // value.
    refreshMpeKeyTrackingRatio();

    // Reads the last recorded note, so recordNoteForGlide() for this note belongs after this call;
    // before it, the glide would start and end on noteHz.
    const auto startHz = glideStartFrequencyHz (noteHz);
    glideFrequency.reset (steps (rate, glideTimeMilliseconds * 0.001));
    glideFrequency.setCurrentAndTargetValue (startHz);
    glideFrequency.setTargetValue (noteHz);
    return startHz;
}

double VoicePitchStage::legatoToNote (double noteHz, int wheel, int channel, double rate) noexcept
{
    midiPitchCache.valid = subRatioCache.valid = false;
    refreshPending = true;

    if (mpeEnabled && channel == 1)
        wheel = 8192;
    perNotePitchWheel = std::clamp (wheel, 0, 16383);
    // The wheel moves on from where it is, so the bend does not jump under a held sound. The
    // global wheel's ramp is left running.
    perNoteWheelSmoother.setTargetValue (perNotePitchWheel);
    refreshMpeKeyTrackingRatio();

    // Read before the reset, so the start does not depend on what resetting does to the ramp.
    // After clearNote() the value is 0, and the glide then starts on the new note itself.
    const auto current = glideFrequency.getCurrentValue();
    const auto startHz = current > 0.0 ? current : noteHz;
    glideFrequency.reset (steps (rate, glideTimeMilliseconds * 0.001));
    glideFrequency.setCurrentAndTargetValue (startHz);
    glideFrequency.setTargetValue (noteHz);
    return filterKeyTrackingFrequencyHz (glideTimeMilliseconds > 0.0f ? startHz : noteHz);
}

void VoicePitchStage::recordNoteForGlide (double noteHz) noexcept
{
    if (glideContext != nullptr)
        glideContext->lastNoteFrequencyHz = noteHz;
}

void VoicePitchStage::clearNote() noexcept
{
    // Zero marks the voice as having no pitch; legatoToNote() tests for it before gliding from the
    // current value.
    glideFrequency.setCurrentAndTargetValue (0.0);
    perNoteWheelSmoother.setCurrentAndTargetValue (perNotePitchWheel);
    globalWheelSmoother.setCurrentAndTargetValue (globalPitchWheel);
    bendRatioCountdown = 0;
    midiPitchCache.valid = subRatioCache.valid = false;
}

void VoicePitchStage::resetWheels() noexcept
{
    // Changes the stored values alone; the ramps take them over when clearNote() snaps to them,
    // hence the order.
    perNotePitchWheel = globalPitchWheel = 8192;
    refreshMpeKeyTrackingRatio();
    refreshPending = true;
}

//==============================================================================
double VoicePitchStage::currentBendSemitones (const TargetArray& targets) const noexcept
{
    return VoicePitch::currentBendSemitones ({perNoteWheelSmoother.getCurrentValue(), globalWheelSmoother.getCurrentValue(),
                                              mpeEnabled, bendUpSemitones, bendDownSemitones},
                                             targets);
}

double VoicePitchStage::glideStartFrequencyHz (double noteFrequencyHz) const noexcept
{
    // With a 100 ms glide and a last note of 220 Hz, a 440 Hz note starts at 220. If glides are
    // legato-only and legatoNoteOn is false, it starts at 440.
    if (glideTimeMilliseconds > 0.0f && glideContext != nullptr && glideContext->lastNoteFrequencyHz > 0.0 && (!glideLegatoOnly || glideContext->legatoNoteOn))
        return glideContext->lastNoteFrequencyHz;
    return noteFrequencyHz;
}

double VoicePitchStage::filterKeyTrackingFrequencyHz (double frequencyHz) const noexcept
{
    return VoicePitch::filterKeyTrackingFrequency (frequencyHz, mpeEnabled, mpeKeyTrackingRatio);
}

void VoicePitchStage::refreshMpeKeyTrackingRatio() noexcept
{
    mpeKeyTrackingRatio = mpeEnabled ? VoicePitch::mpeKeyTrackingRatio (perNoteWheelSmoother.getCurrentValue()) : 1.0;
}

//==============================================================================
void VoicePitchStage::updateOscillatorPitch (const VoiceModulationRouting& routing, double f, const TargetArray& targets,
                                             bool forceUncached, int rampSamples) noexcept
{
    using modulation::ModulationMatrix;
    using modulation::TargetID;
    // The names bind by position, so their order must match the members of Oscillators.
    auto& [vco1, vco2, sub, noise, vco1Parameters, vco2Parameters, subParameters, noiseParameters] = oscillators;

    ++updateCount;
    lastUpdateRamp = rampSamples;
    // During a glide f keeps changing and a cache would rarely hit, so results are computed
    // directly and the stored entries stay as they are. The counters run hit, miss, bypass: 0 to 2
    // for the MIDI pitch, 3 to 5 for the sub.
    const bool uncached = forceUncached || glideFrequency.isSmoothing();
    const auto bend = currentBendSemitones (targets);

    if (globalTrackingRequired && isPositiveFinite (f) && ownsSlot())
    {
        double p;
        if (uncached)
        {
            p = VoicePitch::midiPitch (f);
            ++mathCacheCounters[2];
        }
        else if (midiPitchCache.valid && midiPitchCache.input == f)
        {
            p = midiPitchCache.result;
            ++mathCacheCounters[0];
        }
        else
        {
            p = VoicePitch::midiPitch (f);
            midiPitchCache = {true, f, p};
            ++mathCacheCounters[1];
        }
        // The bend is added outside the cache, which is keyed on f alone, so a moving wheel still
        // gets hits.
        voiceState.trackedPitches[voiceIndex] = static_cast<float> (p + bend);
    }

    const auto landing = routing.getSnapshot().semitoneStepPitchMask;
    const bool landMaster = (landing & 1u) != 0, landVco1 = (landing & 8u) != 0, landVco2 = (landing & 32u) != 0;

    const double masterCoarse = subParameters.semitoneOffset, masterFine = subParameters.centOffset;
    const auto master = VoicePitch::pitchOffsetSemitones (targets, 1, 2, landMaster, masterCoarse, masterFine);
    const auto osc1 = VoicePitch::pitchOffsetSemitones (targets, 5, 6, landVco1, vco1Parameters.coarseSemitones - masterCoarse,
                                                        vco1Parameters.fineCents - masterFine);
    const auto osc2 = VoicePitch::pitchOffsetSemitones (targets, 8, 9, landVco2, vco2Parameters.coarseSemitones - masterCoarse,
                                                        vco2Parameters.fineCents - masterFine);

    const auto offset = [] (double v)
    { return std::isfinite (v) ? std::clamp (v, -VoicePitch::maxOffsetSemitones, VoicePitch::maxOffsetSemitones) : 0.0; };
    const auto o1 = offset (osc1 + master + bend);
    const auto o2 = offset (osc2 + master + bend);
    const auto base = isPositiveFinite (f) ? f : 0.0;

    const auto immediate = [base] (VcoOscillator& vco, double o)
    { vco.setPitchStateRamped (base, o, 0); };

    // One set bit is enough for both VCOs: a mask of 32 alone also sets vco1 at once.
    if (landing != 0)
    {
        // Landed modulation never ramps.
        immediate (vco1, o1);
        immediate (vco2, o2);
    }
    else if (rampSamples < 2)
    {
        immediate (vco1, o1);
        immediate (vco2, o2);
    }
    else
    {
        // updateIfDue() asks for 4 samples, the spacing of its updates, so one ramp ends about
        // when the next begins.
        vco1.setPitchStateRamped (f, o1, rampSamples);
        vco2.setPitchStateRamped (f, o2, rampSamples);
    }

    if (noiseParameters.pitchKeyTracking)
    {
        const auto s = masterFine / 100.0 + masterCoarse + master + bend;
        // The stored value starts as NaN, which compares unequal to everything, so the first pass
        // always computes the ratio.
        if (s != lastNoisePitchSemitones)
        {
            lastNoisePitchSemitones = s;
            noisePitchRatio = std::exp2 (s / 12.0);
        }
        auto r = noisePitchRatio * f / VoicePitch::middleCHz;
        // The limits are twelve octaves either way. A frequency of 0 therefore gives 1/4096, and a
        // non-finite result gives the neutral 1.
        r = std::isfinite (r) ? std::clamp (r, 1.0 / 4096.0, 4096.0) : 1.0;
        noise.setPitchRatio (r, rampSamples >= 2 && !landMaster ? rampSamples : 0);
    }

    // A sub that was switched off still needs its pitch until its level ramp has finished.
    if (subParameters.enabled || sub.isLevelRamping())
    {
        // Rounding makes modulation step the sub by whole octaves: -1.4 becomes -1, which puts -12
        // in t. With nothing else added the ratio is 0.5, and 440 Hz gives 220.
        const auto octave = std::nearbyint (ModulationMatrix::applyTargetModulation (
            TargetID (236), static_cast<float> (subParameters.octave), Params::value (targets, 236), -2.0f, 0.0f));
        auto t = 12.0 * octave + masterCoarse + masterFine / 100.0 + master + bend;
        t = std::isfinite (t) ? std::clamp (t, -144.0, 144.0) : 0.0;

        double ratio;
        if (uncached)
        {
            ratio = std::exp2 (t / 12.0);
            ++mathCacheCounters[5];
        }
        else if (subRatioCache.valid && subRatioCache.input == t)
        {
            ratio = subRatioCache.result;
            ++mathCacheCounters[3];
        }
        else
        {
            ratio = std::exp2 (t / 12.0);
            subRatioCache = {true, t, ratio};
            ++mathCacheCounters[4];
        }

        auto frequency = std::isfinite (f) ? f * ratio : 0.0;
        // A finite f can still overflow when multiplied by the ratio.
        if (!std::isfinite (frequency))
            frequency = 0.0;
        sub.setFrequency (frequency);
    }

    refreshPending = false;
}

void VoicePitchStage::updateOscillatorFrequency (const VoiceModulationRouting& routing, bool canUpdate) noexcept
{
    if (canUpdate)
    {
        updateOscillatorPitch (routing, glideFrequency.getCurrentValue(), zeroTargets(), false, 0);
        return;
    }

    // With no note to play, each VCO keeps its base frequency and loses its offset, while an
    // enabled sub goes to 0 Hz.
    for (auto* vco : {&oscillators.vco1, &oscillators.vco2})
        vco->setPitchStateRamped (vco->getNoteFrequencyHz(), 0.0, 0);

    if (oscillators.subParameters.enabled)
        oscillators.sub.setFrequency (0.0);
    refreshPending = false;
}
} // namespace marlume::synth

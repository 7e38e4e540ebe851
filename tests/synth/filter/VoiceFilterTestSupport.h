/*
 * Gives the voice filter tests a way to set up a filter, drive it and look inside it. A test
 * builds parameters, starts a note with them, then feeds noise through one sample at a time, and
 * can read the filter's private state between samples. The helpers keep no state of their own
 * apart from the noise generator; everything else lives in the filter passed in.
 */
#pragma once

#include "synth/filter/VoiceFilter.h"
#include "tests/synth/filter/FilterTestSupport.h"

#include <random>

namespace marlume::synth
{
/** The voice filter's test seam: reads its private state. Defined only here. */
struct VoiceFilterTestAccess
{
    // The channel goes straight into the array index. It must be a valid one, since a negative
    // value would turn into a huge index in the cast.
    static float effectiveCutoff (const VoiceFilter& f, int c) { return f.effectiveCutoffHz[(std::size_t)c]; }
    static float effectiveResonance (const VoiceFilter& f, int c) { return f.effectiveResonance[(std::size_t)c]; }
    static float driveGain (const VoiceFilter& f, int c) { return f.driveGain[(std::size_t)c]; }
    static float smoothedCutoff (const VoiceFilter& f) { return f.smoothedValue[VoiceFilter::cutoffRamp]; }
    static bool controlDirty (const VoiceFilter& f) { return f.controlDirty; }

    static bool analogActive (const VoiceFilter& f) { return f.analogActive; }
    static int analogFadeRemaining (const VoiceFilter& f) { return f.analogFadeRemaining; }
    static bool hasProcessed (const VoiceFilter& f) { return f.hasProcessed; }

    static FilterType currentType (const VoiceFilter& f) { return f.types.current; }
    static FilterType destinationType (const VoiceFilter& f) { return f.types.destination; }
    static bool transitionActive (const VoiceFilter& f) { return f.types.active; }
    static int transitionLength (const VoiceFilter& f) { return f.types.length; }
    static bool destinationUsesSecondStage (const VoiceFilter& f) { return f.destinationUsesSecondStage; }

    // The stage and core accessors return references into the filter, so what they show moves on
    // with each processed sample. Copy the state first to compare before and after.
    static const StateVariableStage& svf (const VoiceFilter& f) { return f.svf; }
    static const StateVariableStage& svfDestination (const VoiceFilter& f) { return f.svfDestination; }
    static const FourPoleLadder& ladder (const VoiceFilter& f) { return f.ladder; }
    static const analog::AnalogSvfCore& analogSvf (const VoiceFilter& f) { return f.analog.stateVariableCore(); }
    static const analog::AnalogLadderCore<4>& analogLadder4 (const VoiceFilter& f) { return f.analog.ladder4(); }

    /** The mono pair of the core behind a type (none for Comb). */
    static bool symmetricValid (const VoiceFilter& f, FilterType type) { return f.mono[(std::size_t)VoiceFilter::monoCoreFor (type)].symmetricValid; }
    // Types that map to the same core read the same flag.
    static bool channelCopyPending (const VoiceFilter& f, FilterType type) { return f.mono[(std::size_t)VoiceFilter::monoCoreFor (type)].channelCopyPending; }
};
} // namespace marlume::synth

namespace marlume::test::filter
{
using synth::FilterParameters;
using synth::FilterType;
using synth::VoiceFilter;
using Access = synth::VoiceFilterTestAccess;

// Fields not set here keep the defaults of FilterParameters.
inline FilterParameters filterParameters (FilterType type, float cutoffHz, float resonance, bool analog = false)
{
    FilterParameters p;
    // The parameter is a plain integer, which is what lets other tests pass values outside the
    // enum.
    p.type = static_cast<std::int32_t> (type);
    p.cutoffHz = cutoffHz;
    p.resonance = resonance;
    p.analog = analog;
    return p;
}

/** A prepared filter with the parameters in place and a note started. */
inline void startNote (VoiceFilter& filter, double sampleRate, const FilterParameters& p)
{
    // reset() comes last, so the note starts with the sample rate and parameters already in place.
    filter.prepare (sampleRate);
    filter.setParameters (p, true);
    filter.reset();
}

/** Seeded noise, ±level. */
class Noise
{
public:
    // The same seed and level repeat the same sequence with a given standard library; the
    // distribution's exact output may differ between libraries.
    explicit Noise (unsigned seed, float level = 0.5f)
        : random (seed)
        , distribution (-level, level)
    {
    }
    // Every call advances the generator, so passing two calls as left and right gives differing
    // channels.
    float operator()() { return distribution (random); }

private:
    std::mt19937 random;
    std::uniform_real_distribution<float> distribution;
};

/** One per-voice sample: the control step, then the filter. */
inline synth::FilterStereoSample step (VoiceFilter& filter, float left, float right)
{
    // Must run once before each sample, because the call below works with whatever control state
    // it finds.
    filter.advanceControlState();
    return filter.processStereoWithCurrentControl (left, right);
}

inline bool sameSample (synth::FilterStereoSample a, synth::FilterStereoSample b)
{
    // A plain == would treat NaN as unequal to itself and +0 as equal to -0.
    return sameBits (a.left, b.left) && sameBits (a.right, b.right);
}
} // namespace marlume::test::filter

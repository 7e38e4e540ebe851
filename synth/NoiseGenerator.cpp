/*
 * Renders seven colours of noise as a stereo signal, one sample or one run at a time. Each type
 * keeps its own source state; a raw sample is optionally blended with a pitched reader of the same
 * type, scaled by the type's gain, passed through a one-pole tone low-pass, then clamped, levelled
 * and panned. A change of type crossfades between sources, while level, pan, tone and pitch share
 * move on ramps. Settled and silent generators take shorter roads that must leave the same state
 * behind as the full path. The loudness gains are computed from the filters' frequency responses,
 * so filter constants and response formulas have to change together.
 */
#include "synth/NoiseGenerator.h"

#include "common/SharedPerRate.h"

#include "synth/NoisePitchSourceBank.h"
#include "synth/NoiseRuntimeCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
using Complex = std::complex<double>;

// About -120 dB; a level exactly at this value already counts as silent.
constexpr float silenceLevel = 0.000001f;
constexpr int numResponsePoints = 4096;
// NaN compares unequal to every value, itself included, so a cache key holding it is a miss on the
// next comparison and forces a recompute.
const auto quietNaN = std::numeric_limits<float>::quiet_NaN();

/** 2^-23 rounded up by one ulp: scales a 24-bit draw into [0, 2). */
const float whiteScale = std::bit_cast<float> (0x34000001u);

// Unsigned overflow supplies the modulo 2^32. The multiplier is 1 modulo 4 and the increment is
// odd, so the sequence visits all 2^32 states from any seed. The low bits of such a generator
// repeat quickly, which is why the draws use only state >> 8. nextLcgLanes repeats both constants
// and has to stay in step.
std::uint32_t nextLcg (std::uint32_t x) noexcept
{
    return x * 1664525u + 1013904223u;
}

// NaN fails the first comparison, so NaN, infinity, zero and negative rates all become 44100 and
// cannot reach a division or a cache key.
double sanitiseRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

/** The tone low-pass at its top setting, as the loudness gains assume it. */
Complex toneTransfer (double rate, Complex zInverse) noexcept
{
    const auto hz = std::min (std::max (0.475 * rate, 20.0), 20000.0);
    // Rounded to float and back because toneCoefficientFor also returns a float; the response then
    // uses the same rounded coefficient.
    const auto k = (double)static_cast<float> (std::exp (-2.0 * std::numbers::pi * hz / rate));
    return (1.0 - k) / (1.0 - k * zInverse);
}

/** z^-1 at the k-th of 4,096 frequencies spread evenly below Nyquist. */
Complex responsePoint (int k) noexcept
{
    // The half step puts the points at the middle of each band, so neither DC nor Nyquist is hit
    // exactly.
    return std::polar (1.0, -(k + 0.5) * std::numbers::pi / numResponsePoints);
}

/** Scales a filter's summed |H|² over the response points to an RMS of 0.2
    for the uniform white source (variance 1/3). */
float gainForRms (double sumOfSquares) noexcept
{
    // A flat response sums to 4096, giving a mean square of 1/3, an RMS of about 0.577 and a gain
    // of about 0.346. The 1e-12 floor keeps the division finite for a response near zero, and the
    // clamp then limits the gain to 12.
    const auto meanSquare = sumOfSquares / 3.0 / numResponsePoints;
    return static_cast<float> (std::clamp (0.2 / std::sqrt (std::max (meanSquare, 1.0e-12)), 0.05, 12.0));
}
} // namespace

// prepareCoefficients comes first because toneCoefficientFor depends on the sample rate. The
// prepared flag is not set here, so the first prepare recomputes the coefficients even when the
// rate is the same.
NoiseGenerator::NoiseGenerator() noexcept
    : cachedPan (quietNaN)
    , cachedPitchRatio (std::numeric_limits<double>::quiet_NaN())
{
    prepareCoefficients (sampleRate);
    resetSources (false);
    makeWeightsOneHot();
    pitchRatioRamp.setCurrentAndTargetValue (1.0);
    toneCoefficientRamp.setCurrentAndTargetValue (toneCoefficientFor (parameters.toneHz));
    resetPitchReaders();
}

//==============================================================================
void NoiseGenerator::prepareCoefficients (double rate) noexcept
{
    sampleRate = rate;

    // Butterworth low-pass of the blue and violet colours (Audio EQ Cookbook).
    const auto cutoff = std::min ((double)0.42f * rate, 20000.0);
    // With alpha = sin(w) / sqrt(2) the section has a Q of 1/sqrt(2). At 44100 Hz the cutoff is
    // about 18522 Hz; at 48000 Hz the 20 kHz cap takes over.
    const auto w = 2.0 * std::numbers::pi * cutoff / rate;
    const auto alpha = std::sin (w) / std::numbers::sqrt2;
    const auto cosW = std::cos (w);
    const auto c = 1.0 / (1.0 + alpha);
    colourB0 = colourB2 = c * (1.0 - cosW) / 2.0;
    colourB1 = c * (1.0 - cosW);
    colourA1 = -2.0 * c * cosW;
    colourA2 = c * (1.0 - alpha);
    colourFloat = {(float)colourB0, (float)colourB1, (float)colourB2, (float)colourA1, (float)colourA2};

    // A 5 Hz corner. This and the colour coefficients above must be set before the gains below,
    // since calculateNewColourRmsGain reads them from the members.
    dcBlockerCoefficient = static_cast<float> (std::exp (-2.0 * std::numbers::pi * 5.0 / rate));
    // The loudness gains depend on the rate alone and take thousands of
    // complex response points each: every generator in the process shares
    // them.
    struct LoudnessGains
    {
        float blue, violet;
        std::array<float, 3> legacy; // white, pink, brown
    };
    static common::SharedPerRate<LoudnessGains> gainsPerRate;
    const auto gains = gainsPerRate.keep (rate, [this]
    {
        return LoudnessGains {calculateNewColourRmsGain (NoiseType::blue),
                              calculateNewColourRmsGain (NoiseType::violet),
                              {calculateLegacyTypeRmsGain (NoiseType::white),
                               calculateLegacyTypeRmsGain (NoiseType::pink),
                               calculateLegacyTypeRmsGain (NoiseType::brown)}};
    });

    blueGain = gains.blue;
    violetGain = gains.violet;
    // Indexed by type number, so the order must follow NoiseType. Blue and violet get only a trim
    // here, because their loudness gain is already multiplied in by getUnpitchedTypedSample.
    typeGains = {gains.legacy[0], gains.legacy[1], gains.legacy[2],
                 colourTrims[0], colourTrims[1], colourTrims[2], colourTrims[3]};

    sourceStates[(size_t)NoiseType::grey].grey.prepare (rate);
    sourceStates[(size_t)NoiseType::metallic].metallic.prepare (rate);
    // The weight change per sample for a fade of 18 ms: 1/864 at 48 kHz. The inner max keeps the
    // step at or below 1 for very low rates.
    transitionStep = 1.0 / std::max (1.0, 0.018 * rate);
}

// Recomputes the coefficients only on the first call or when the rate changes, but resets the
// sources and ramps on every call. The ramps are given their lengths first and then put straight
// on the stored parameters, so playback after a prepare starts without a glide. Targets set
// through setLevelTarget, setPanTarget or setToneCoefficientTarget are replaced by the stored
// parameters.
void NoiseGenerator::prepare (double rate) noexcept
{
    rate = sanitiseRate (rate);

    if (!prepared || rate != sampleRate)
    {
        prepareCoefficients (rate);
        prepared = true;
    }

    resetSources (false);
    makeWeightsOneHot();

    levelRamp.reset (dsp::LinearRamp::stepsFor (rate, 0.005));
    panRamp.reset (dsp::LinearRamp::stepsFor (rate, 0.01));
    toneCoefficientRamp.reset (dsp::LinearRamp::stepsFor (rate, 0.02));
    pitchBlendRamp.reset (dsp::LinearRamp::stepsFor (rate, 0.008));

    pitchBlendRamp.setCurrentAndTargetValue (parameters.pitchKeyTracking ? 1.0f : 0.0f);
    resetPitchReaders();

    levelRamp.setCurrentAndTargetValue (parameters.level);
    panRamp.setCurrentAndTargetValue (parameters.pan);
    toneCoefficientRamp.setCurrentAndTargetValue (toneCoefficientFor (parameters.toneHz));
}

// Clears every filter memory of one source and restarts its random sequence. A seed of zero is
// replaced by the default seed.
void NoiseGenerator::resetSourceState (SourceState& state, std::uint32_t newSeed, bool randomisePhases) noexcept
{
    state.generatorState = newSeed != 0 ? newSeed : defaultSeed;
    state.pink = {};
    state.brown = state.lastPink = state.lastWhite = 0.0f;
    state.blueFilterState = state.violetFilterState = {};
    state.blueDcState = state.violetDcState = {};
    state.grey.reset();
    // Drops grey samples rendered ahead from the old seed; otherwise they would still be played
    // before the new sequence.
    state.greyAheadNext = state.greyAheadCount = 0;

    if (randomisePhases)
        state.metallic.resetWithRandomPhases (state.generatorState);
    else
        state.metallic.reset();
}

void NoiseGenerator::resetSources (bool randomisePhases) noexcept
{
    // All types start from the same seed, but each then advances its own copy of the generator
    // state.
    for (auto& state : sourceStates)
        resetSourceState (state, seed, randomisePhases);
}

// Ends any crossfade at once: the selected type gets weight 1, the others 0.
void NoiseGenerator::makeWeightsOneHot() noexcept
{
    typeWeights.fill (0.0);
    typeWeights[(size_t)parameters.type] = 1.0;
    transitionType = parameters.type;
    transitionActive = false;
}

// The seed is stored first because resetSources and resetPitchReaders both read it. Clearing the
// tone state keeps the previous note's tail out of the new one, and the pitch share jumps to its
// target instead of fading in. The level, pan and tone ramps carry on where they are.
void NoiseGenerator::startNote (std::uint32_t newSeed) noexcept
{
    seed = newSeed != 0 ? newSeed : defaultSeed;
    resetSources (true);
    toneState = 0.0f;
    makeWeightsOneHot();
    resetPitchReaders();
    pitchBlendRamp.setCurrentAndTargetValue (pitchBlendRamp.getTargetValue());
}

// Like startNote, but keeps the current seed and starts the metallic pulses without random phases.
void NoiseGenerator::reset() noexcept
{
    resetSources (false);
    toneState = 0.0f;
    makeWeightsOneHot();
    resetPitchReaders();
    pitchBlendRamp.setCurrentAndTargetValue (pitchBlendRamp.getTargetValue());
}

// The one-pole coefficient exp(-2 pi f / rate): 1000 Hz at 48 kHz gives about 0.877, and a higher
// cutoff gives a smaller value and less smoothing. The max keeps the upper limit at 20 or more,
// since std::clamp requires its lower limit not to exceed its upper one.
float NoiseGenerator::toneCoefficientFor (float toneHz) const noexcept
{
    const auto top = std::max (20.0, 0.475 * sampleRate);
    const auto hz = std::clamp ((double)toneHz, 20.0, top);
    return static_cast<float> (std::exp (-2.0 * std::numbers::pi * hz / sampleRate));
}

// Cleans the parameters first and compares afterwards, so two inputs that clean up to the same
// values count as unchanged. Only fields that changed retarget their ramps. A target set directly
// by setLevelTarget, setPanTarget or setToneCoefficientTarget therefore stays in force until the
// matching field here takes a new value.
void NoiseGenerator::setParameters (const NoiseParameters& p) noexcept
{
    NoiseParameters s = p;

    if (s.type < 0 || s.type >= numNoiseTypes)
        s.type = 0;

    s.level = std::isfinite (s.level) ? std::clamp (s.level, 0.0f, 1.0f) : 0.0f;
    // The ceiling depends on the current rate: at 44100 Hz it is 20947.5 Hz.
    s.toneHz = std::isfinite (s.toneHz) ? std::clamp (s.toneHz, 20.0f, std::max (20.0f, static_cast<float> (0.475 * sampleRate))) : 20.0f;
    s.pan = std::isfinite (s.pan) ? std::clamp (s.pan, -1.0f, 1.0f) : 0.0f;

    const auto& old = parameters;
    if (s.type == old.type && s.level == old.level && s.toneHz == old.toneHz && s.pan == old.pan && s.pitchKeyTracking == old.pitchKeyTracking)
        return;

    // These flags must be taken before the assignment below, because old is a reference to
    // parameters and shows the new values afterwards.
    const auto typeChanged = s.type != old.type;
    const auto levelChanged = s.level != old.level;
    const auto panChanged = s.pan != old.pan;
    const auto toneChanged = s.toneHz != old.toneHz;
    parameters = s;

    pitchBlendRamp.setTargetValue (s.pitchKeyTracking ? 1.0f : 0.0f);

    if (typeChanged)
    {
        transitionType = s.type;
        // A switch away and back before any sample is rendered finds the weight still at 1 and
        // needs no fade. A switch in the middle of a fade starts from the weights reached so far.
        transitionActive = typeWeights[(size_t)s.type] < 1.0;
    }

    if (levelChanged)
        levelRamp.setTargetValue (s.level);

    if (panChanged)
        panRamp.setTargetValue (s.pan);

    if (toneChanged)
        toneCoefficientRamp.setTargetValue (toneCoefficientFor (s.toneHz));
}

// Moves the ramp without touching the stored parameters; a level that is not finite becomes
// silence.
void NoiseGenerator::setLevelTarget (float level) noexcept
{
    levelRamp.setTargetValue (std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 0.0f);
}

void NoiseGenerator::setPanTarget (float pan) noexcept
{
    panRamp.setTargetValue (std::isfinite (pan) ? std::clamp (pan, -1.0f, 1.0f) : 0.0f);
}

//==============================================================================
void NoiseGenerator::setRuntimeCache (const NoiseRuntimeCache* cache) noexcept
{
    runtimeCache = cache;
    cachedPan = quietNaN;
}

void NoiseGenerator::setPitchBank (const NoisePitchSourceBank* bank) noexcept
{
    if (bank == pitchBank)
        return;

    pitchBank = bank;
    // The blend gains come from the bank, so those remembered from the old one are marked stale.
    cachedPitchRatioPerType.fill (std::numeric_limits<double>::quiet_NaN());
}

void NoiseGenerator::setUseRuntimePanTable (bool useTable) noexcept
{
    if (useTable == useRuntimePanTable)
        return;

    useRuntimePanTable = useTable;
    cachedPan = quietNaN;
}

// Takes the filter coefficient itself, not a frequency. At 0 the filter passes its input straight
// through, and at 1 it holds its state and ignores the input; a value that is not finite falls
// back to 0.
void NoiseGenerator::setToneCoefficientTarget (float coefficient) noexcept
{
    toneCoefficientRamp.setTargetValue (std::isfinite (coefficient) ? std::clamp (coefficient, 0.0f, 1.0f) : 0.0f);
}

void NoiseGenerator::setPitchRatio (double ratio, int rampLength) noexcept
{
    // The limits are 12 octaves down and up; a ratio that is not finite means no shift.
    ratio = std::isfinite (ratio) ? std::clamp (ratio, 1.0 / 4096.0, 4096.0) : 1.0;

    if (rampLength > 1)
    {
        pitchRatioRamp.reset (rampLength); // the glide starts from the previous target
        pitchRatioRamp.setTargetValue (ratio);
    }
    else
    {
        pitchRatioRamp.setCurrentAndTargetValue (ratio);
    }
}

//==============================================================================
void NoiseGenerator::resetPitchReaders() noexcept
{
    for (int i = 0; i < numNoiseTypes; ++i)
    {
        // Gives each type's reader its own seed. The multiplier is odd, so different indices give
        // different products, and i + 1 keeps type 0 from getting the bare seed.
        const auto x = seed ^ (static_cast<std::uint32_t> (i + 1) * 0x9E3779B9u);
        pitchReaders[(size_t)i].reset (x);
    }

    cachedPitchRatioPerType.fill (std::numeric_limits<double>::quiet_NaN());
    blendGainPerType.fill (1.0f);
}

// Fills the bank from a temporary generator, each type drawing on its own source state. The
// samples are taken before the type gain, which getMixedTypedSample applies once after blending.
// The callback refers to the local generator, so it is valid only while bank.prepare runs.
void NoiseGenerator::preparePitchSourceBank (NoisePitchSourceBank& bank, double rate)
{
    rate = sanitiseRate (rate);

    NoiseGenerator generator;
    generator.prepare (rate);

    bank.prepare (rate, [&generator] (int type)
                  { return generator.getUnpitchedTypedSample (static_cast<NoiseType> (type), generator.sourceStates[(size_t)type]); });
}

// The rate is cleaned before it serves as the key, so all invalid rates share the 44100 Hz bank.
// Building a bank allocates memory.
std::shared_ptr<const NoisePitchSourceBank> NoiseGenerator::sharedPitchSourceBank (double rate)
{
    static common::SharedPerRate<NoisePitchSourceBank> banks;
    rate = sanitiseRate (rate);
    return banks.get (rate, [rate]
    {
        auto bank = std::make_shared<NoisePitchSourceBank>();
        preparePitchSourceBank (*bank, rate);
        return bank;
    });
}

// Blends one raw sample with the pitched reader of its type. Without a share or a ready bank the
// sample is returned untouched and the reader does not advance. getMixedTypedSample must have
// updated the pitch ratio, octave and fraction first, because they are read here as members.
float NoiseGenerator::applyPitchedShare (int type, float sample, float share) noexcept
{
    if (share <= 0.0f || pitchBank == nullptr || !pitchBank->isReady())
        return sample;

    auto& cachedRatio = cachedPitchRatioPerType[(size_t)type];

    // Each type remembers the ratio its gain was computed for, so a type that joins a crossfade
    // later still gets a fresh gain.
    if (cachedRatio != cachedPitchRatio)
    {
        cachedRatio = cachedPitchRatio;

        // The last level has no level above it, and a ratio exactly on an octave has no fraction
        // to blend, so both use a gain of 1.
        if (pitchOctave >= NoisePitchSourceBank::numLevels - 1 || pitchOctaveFraction == 0.0f)
        {
            blendGainPerType[(size_t)type] = 1.0f;
        }
        else
        {
            const auto& g = pitchBank->getBlendGains (type, pitchOctave);
            // Linear interpolation over 64 intervals, which needs 65 table entries. A fraction of
            // 0.3 gives x = 19.2: entry 19 plus 0.2 of the step to entry 20. The clamp keeps i + 1
            // at 64 or below.
            const auto x = pitchOctaveFraction * 64.0f;
            const auto i = std::clamp ((int)x, 0, 63);
            blendGainPerType[(size_t)type] = g[(size_t)i] + (g[(size_t)i + 1] - g[(size_t)i]) * (x - (float)i);
        }
    }

    const auto pitched = pitchReaders[(size_t)type].processWithMixGain (*pitchBank, type, pitchOctave,
                                                                        type != static_cast<int> (NoiseType::metallic),
                                                                        cachedPitchRatio, pitchOctaveFraction,
                                                                        blendGainPerType[(size_t)type]);
    return sample + (pitched - sample) * share;
}

//==============================================================================
float NoiseGenerator::pinkFilter (SourceState& state, float w) noexcept
{
    auto& b = state.pink;
    b[0] = 0.99886f * b[0] + 0.0555179f * w;
    b[1] = 0.99332f * b[1] + 0.0750759f * w;
    b[2] = 0.969f * b[2] + 0.153852f * w;
    b[3] = 0.8665f * b[3] + 0.3104856f * w;
    b[4] = 0.55f * b[4] + 0.5329522f * w;
    b[5] = -0.7616f * b[5] - 0.016898f * w;
    const auto pink = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w) * 0.11f;
    // Written after the sum on purpose: the sum above reads the value from the previous sample,
    // which makes this the one-sample delayed term.
    b[6] = 0.115926f * w;
    return pink;
}

// A leaky integrator with its pole at 1/1.02, about 0.980. calculateLegacyTypeRmsGain holds the
// resulting constants.
float NoiseGenerator::brownFilter (SourceState& state, float w) noexcept
{
    state.brown = (state.brown + 0.02f * w) / 1.02f;
    return 3.5f * state.brown;
}

// The low-pass as a transposed direct form II, followed by the DC blocker. s[0] has to be updated
// before s[1] because it needs the old s[1]. dc holds the previous input and the previous output
// of the blocker.
float NoiseGenerator::shapeColour (float x, std::array<float, 2>& s, std::array<float, 2>& dc) const noexcept
{
    const auto y = colourFloat[0] * x + s[0];
    s[0] = colourFloat[1] * x - colourFloat[3] * y + s[1];
    s[1] = colourFloat[2] * x - colourFloat[4] * y;

    const auto out = dcBlockerCoefficient * dc[1] + (y - dc[0]);
    dc[0] = y;
    dc[1] = out;
    return out;
}

// Serves grey noise from a block rendered ahead and refills it when it runs out. Samples already
// waiting are used up first even if span rendering has since been switched off, because the
// generator and filter have already moved past them. Both roads draw the same white sequence.
float NoiseGenerator::nextGreySample (SourceState& state) noexcept
{
    if (state.greyAheadNext < state.greyAheadCount)
        return state.greyAhead[(std::size_t) state.greyAheadNext++];

    if (!spanRenderEnabled)
    {
        state.generatorState = nextLcg (state.generatorState);
        const auto w = static_cast<float> (state.generatorState >> 8) * whiteScale - 1.0f;
        state.lastWhite = w;
        return state.grey.processSample (w);
    }

    // The span's white draws in order, then the filter over them in place.
    auto& ahead = state.greyAhead;
    auto x = state.generatorState;
    for (auto& w : ahead)
    {
        x = nextLcg (x);
        w = static_cast<float> (x >> 8) * whiteScale - 1.0f;
    }
    state.generatorState = x;
    state.lastWhite = ahead.back();
    state.grey.processSpan (ahead.data(), ahead.data(), static_cast<int> (ahead.size()));
    state.greyAheadCount = static_cast<int> (ahead.size());
    // Sample 0 is returned right here, so the next read starts at 1.
    state.greyAheadNext = 1;
    return ahead[0];
}

// Produces one raw sample of a type and advances only the state passed in. The type gain is left
// to the caller.
float NoiseGenerator::getUnpitchedTypedSample (NoiseType type, SourceState& state) noexcept
{
    // Metallic and grey leave before the draw below: metallic runs its own oscillators, and grey
    // draws its own white noise, so a draw here would advance its generator twice.
    if (type == NoiseType::metallic)
        return state.metallic.processSample();
    if (type == NoiseType::grey)
        return nextGreySample (state);

    state.generatorState = nextLcg (state.generatorState);
    const auto w = static_cast<float> (state.generatorState >> 8) * whiteScale - 1.0f;
    // Saved before it is overwritten, because violet is the difference between this draw and the
    // one before. Blue does the same with the pink output.
    const auto previousWhite = state.lastWhite;
    state.lastWhite = w;

    switch (type)
    {
        case NoiseType::white:
            return w;

        case NoiseType::pink:
            return state.lastPink = pinkFilter (state, w);

        case NoiseType::brown:
            return brownFilter (state, w);

        case NoiseType::blue:
        {
            const auto pink = pinkFilter (state, w);
            const auto x = pink - state.lastPink;
            state.lastPink = pink;
            return shapeColour (x, state.blueFilterState, state.blueDcState) * blueGain;
        }

        case NoiseType::violet:
            return shapeColour (w - previousWhite, state.violetFilterState, state.violetDcState) * violetGain;

        case NoiseType::grey:
        case NoiseType::metallic:
            break;
    }

    return 0.0f;
}

//==============================================================================
void NoiseGenerator::advanceTypeTransition() noexcept
{
    if (!transitionActive)
        return;

    bool settled = true;

    for (int i = 0; i < numNoiseTypes; ++i)
    {
        auto& w = typeWeights[(size_t)i];
        const auto target = i == transitionType ? 1.0 : 0.0;

        // The weights walk in double so that a fade of n steps lands on step
        // n: float rounding over a few thousand steps would add one more.
        if (std::abs (target - w) <= transitionStep * (1.0 + 1.0e-6))
            w = target;
        else
            w += target > w ? transitionStep : -transitionStep;

        settled = settled && w == target;
    }

    transitionActive = !settled;
}

// Steps the pitch share and, only while that share is above 0, the pitch ratio; a ratio glide
// stands still while tracking is off.
float NoiseGenerator::getMixedTypedSample() noexcept
{
    const auto share = pitchBlendRamp.getNextValue();

    if (share > 0.0f)
    {
        const auto q = pitchRatioRamp.getNextValue();

        if (q != cachedPitchRatio)
        {
            cachedPitchRatio = q;
            int e = 0;
            // Splits the ratio into an octave and a linear fraction. A ratio of 3 gives f = 0.75
            // and e = 2, so octave 1 and fraction 0.5, since 3 = 2 x 1.5. Ratios below 1 are
            // treated as 1 here, while the reader still receives the true ratio.
            const auto f = std::frexp (std::max (q, 1.0), &e);
            pitchOctave = e <= 0 ? 0 : (e < 14 ? e - 1 : 13);
            pitchOctaveFraction = static_cast<float> (2.0 * f - 1.0);
        }
    }

    // Outside a fade only the chosen source runs. The other sources keep their state and continue
    // from there when they are next faded in.
    if (!transitionActive)
    {
        const auto type = transitionType;
        const auto s = getUnpitchedTypedSample (static_cast<NoiseType> (type), sourceStates[(size_t)type]);
        return applyPitchedShare (type, s, share) * typeGains[(size_t)type];
    }

    float sumOfSquares = 0.0f;
    for (const auto w : typeWeights)
        sumOfSquares += static_cast<float> (w) * static_cast<float> (w);

    // Scales the weights so that their squares sum to 1, which holds the power steady for
    // unrelated sources. Halfway between two types, 0.5 and 0.5 become about 0.707 each.
    const auto norm = sumOfSquares > 1.0e-12f ? 1.0f / std::sqrt (sumOfSquares) : 1.0f;
    float out = 0.0f;

    for (int type = 0; type < numNoiseTypes; ++type)
    {
        const auto weight = static_cast<float> (typeWeights[(size_t)type]) * norm;

        if (weight > 0.0000001f)
        {
            const auto s = getUnpitchedTypedSample (static_cast<NoiseType> (type), sourceStates[(size_t)type]);
            out += applyPitchedShare (type, s, share) * typeGains[(size_t)type] * weight;
        }
    }

    return out;
}

void NoiseGenerator::updatePanGains (float pan) noexcept
{
    if (useRuntimePanTable && runtimeCache != nullptr && runtimeCache->isReady())
    {
        const auto gains = runtimeCache->lookupPanGains (pan);
        panGainLeft = gains.left;
        panGainRight = gains.right;
    }
    else
    {
        const auto theta = ((double)pan + 1.0) * std::numbers::pi * 0.25;
        panGainLeft = static_cast<float> (std::cos (theta));
        panGainRight = static_cast<float> (std::sin (theta));
    }

    cachedPan = pan;
}

// The clamp limits the output only; the tone filter's state is left as it is. Silence returns
// before the pan gains are refreshed, so they may lag behind the pan until sound resumes.
OscillatorStereoSample NoiseGenerator::levelAndPan (float level, float pan) noexcept
{
    if (level <= silenceLevel)
        return {};

    const auto y = level * std::clamp (toneState, -1.0f, 1.0f);

    if (pan != cachedPan)
        updatePanGains (pan);

    return {y * panGainLeft, y * panGainRight};
}

// The condition under which a sample needs no ramp, fade or pitch step. Any new moving part of the
// full path has to be added here as well.
bool NoiseGenerator::rendersSettledSingleType() const noexcept
{
    // A NaN share would take the pitched road: only a share at or below 0 counts.
    return !transitionActive && !levelRamp.isSmoothing() && !panRamp.isSmoothing() && !toneCoefficientRamp.isSmoothing()
           && !pitchBlendRamp.isSmoothing() && pitchBlendRamp.getTargetValue() <= 0.0f;
}

OscillatorStereoSample NoiseGenerator::getNextStereoSample() noexcept
{
    if (spanRenderEnabled && rendersSettledSingleType())
    {
        // The full path below with every ramp returning its target, no
        // crossfade step and the pitched share skipped.
        const auto type = (std::size_t) transitionType;
        auto& source = sourceStates[type];
        const auto typed = type == (std::size_t) NoiseType::grey && source.greyAheadNext < source.greyAheadCount
                               ? source.greyAhead[(std::size_t) source.greyAheadNext++]
                               : getUnpitchedTypedSample (static_cast<NoiseType> (type), source);
        const auto x = typed * typeGains[type];
        toneState = x + (toneState - x) * toneCoefficientRamp.getTargetValue();
        return levelAndPan (levelRamp.getTargetValue(), panRamp.getTargetValue());
    }

    // Each ramp advances exactly once per sample, audible or not. The fade steps before the mix,
    // so its final step already renders as a single type.
    const auto level = levelRamp.getNextValue();
    const auto pan = panRamp.getNextValue();
    const auto k = toneCoefficientRamp.getNextValue();

    advanceTypeTransition();
    const auto x = getMixedTypedSample();
    toneState = x + (toneState - x) * k;
    return levelAndPan (level, pan);
}

// The caller must make sure rendersSettledSingleType holds, as it is not tested here, and out
// needs room for n samples. With n at 0 nothing is written.
void NoiseGenerator::renderSettledRun (OscillatorStereoSample* out, int n) noexcept
{
    // getNextStereoSample's settled road with the ramps' targets, the type's
    // gain and the pan gains read once: the pan can only change with the
    // level above silence, and then on the run's first sample.
    const auto type = (std::size_t) transitionType;
    auto& source = sourceStates[type];
    const auto gain = typeGains[type];
    const auto k = toneCoefficientRamp.getTargetValue();
    const auto level = levelRamp.getTargetValue();
    // The negated form of levelAndPan's test, so both treat every level alike, NaN included.
    const bool sounds = !(level <= silenceLevel);
    if (sounds && panRamp.getTargetValue() != cachedPan)
        updatePanGains (panRamp.getTargetValue());
    const auto left = panGainLeft, right = panGainRight;
    auto tone = toneState;

    const auto emit = [&] (int i, float typed) noexcept
    {
        const auto x = typed * gain;
        tone = x + (tone - x) * k;
        if (sounds)
        {
            const auto y = level * std::clamp (tone, -1.0f, 1.0f);
            out[i] = {y * left, y * right};
        }
        else
            out[i] = {};
    };

    int i = 0;
    if (type == (std::size_t) NoiseType::grey)
    {
        while (i < n)
        {
            // When the block is used up, nextGreySample returns one sample and refills it, and the
            // rest is copied below. With span rendering off no block appears, take stays 0 and the
            // loop moves on one sample at a time.
            if (source.greyAheadNext >= source.greyAheadCount)
                emit (i++, nextGreySample (source));
            const int take = std::min (n - i, source.greyAheadCount - source.greyAheadNext);
            const auto* ahead = source.greyAhead.data() + source.greyAheadNext;
            for (int j = 0; j < take; ++j)
                emit (i + j, ahead[j]);
            source.greyAheadNext += take;
            i += take;
        }
    }
    else
    {
        for (; i < n; ++i)
            emit (i, getUnpitchedTypedSample (static_cast<NoiseType> (type), source));
    }
    // The filter ran on a local copy, so it is written back for the next call to continue from.
    toneState = tone;
}

// The state in which advanceSilent may replace rendering. A running type fade or pitch share is
// not excluded, because advanceSilent steps those itself.
bool NoiseGenerator::isSilentAndSettled() const noexcept
{
    return !levelRamp.isSmoothing() && !panRamp.isSmoothing() && !toneCoefficientRamp.isSmoothing() && levelRamp.getTargetValue() <= silenceLevel;
}

// Checks only the source side. That the output is silent and its ramps are idle is for the caller
// to know.
bool NoiseGenerator::advancesSilentAsPlainWhite() const noexcept
{
    return !transitionActive && !pitchBlendRamp.isSmoothing() && pitchBlendRamp.getTargetValue() <= 0.0f
           && static_cast<NoiseType> (transitionType) == NoiseType::white;
}

namespace
{
/** x * 1664525 + 1013904223 in each 32-bit lane, modulo 2^32 (SSE2 has no
    32-bit low multiply: two 32 x 32 -> 64 products, the low halves kept). */
inline __m128i nextLcgLanes (__m128i x) noexcept
{
    const auto a = _mm_set1_epi32 (1664525);
    // The first product covers lanes 0 and 2; the shift brings lanes 1 and 3 into place for the
    // second. The shuffles gather the low halves and the unpack restores the order 0, 1, 2, 3.
    const auto even = _mm_mul_epu32 (x, a);
    const auto odd = _mm_mul_epu32 (_mm_srli_epi64 (x, 32), a);
    const auto low = _mm_unpacklo_epi32 (_mm_shuffle_epi32 (even, _MM_SHUFFLE (0, 0, 2, 0)), _mm_shuffle_epi32 (odd, _MM_SHUFFLE (0, 0, 2, 0)));
    return _mm_add_epi32 (low, _mm_set1_epi32 (1013904223));
}

/** Groups of four white generators in lanes; unused lanes run on zeros and are not written back. */
struct WhiteLanes
{
    __m128i state;
    __m128 gain, k, tone, white;
};

// The group count is a template parameter, so the inner loop has a fixed length and its small
// arrays can live in registers.
template <int Groups>
void runWhiteLanes (std::array<WhiteLanes, 4>& lanes, int samples) noexcept
{
    // Each group's own state in registers; the groups' chains interleave.
    __m128i state[Groups];
    __m128 gain[Groups], k[Groups], tone[Groups], white[Groups];
    for (int g = 0; g < Groups; ++g)
    {
        state[g] = lanes[(std::size_t)g].state;
        gain[g] = lanes[(std::size_t)g].gain;
        k[g] = lanes[(std::size_t)g].k;
        tone[g] = lanes[(std::size_t)g].tone;
        white[g] = lanes[(std::size_t)g].white;
    }

    const auto scale = _mm_set1_ps (whiteScale);
    const auto one = _mm_set1_ps (1.0f);
    for (int i = 0; i < samples; ++i)
        for (int g = 0; g < Groups; ++g)
        {
            // advanceSilent's white step, lane by lane.
            state[g] = nextLcgLanes (state[g]);
            // After the shift the value is below 2^24, so the signed conversion sees no negative
            // number and the float is exact, as in the scalar step.
            white[g] = _mm_sub_ps (_mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (state[g], 8)), scale), one);
            const auto x = _mm_mul_ps (white[g], gain[g]);
            tone[g] = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (tone[g], x), k[g]));
        }

    for (int g = 0; g < Groups; ++g)
        lanes[(std::size_t)g] = {state[g], gain[g], k[g], tone[g], white[g]};
}
} // namespace

// Advances many silent generators at once with the same result in state as advanceSilent on each.
// Each must have idle ramps, since the tone coefficient is read from the target. A generator may
// appear only once in the list: two lanes would start from the same state and overwrite each
// other.
void NoiseGenerator::advanceSilentTogether (NoiseGenerator* const* generators, const int* samples, int count) noexcept
{
    // Up to sixteen white generators in lanes, for the samples they all owe;
    // each one's remainder, and every other generator, on its own.
    std::array<NoiseGenerator*, 16> white{};
    std::array<int, 16> owed{};
    int whiteCount = 0;
    int common = std::numeric_limits<int>::max();
    for (int i = 0; i < count; ++i)
    {
        auto* generator = generators[i];
        if (samples[i] <= 0)
            continue;
        // A seventeenth white generator finds the lanes full and advances on its own.
        if (whiteCount < static_cast<int> (white.size()) && generator->advancesSilentAsPlainWhite())
        {
            white[(std::size_t)whiteCount] = generator;
            owed[(std::size_t)whiteCount++] = samples[i];
            // Owing 64, 64 and 48 samples, three generators run 48 together and then 16, 16 and 0
            // alone.
            common = std::min (common, samples[i]);
        }
        else
            generator->advanceSilent (samples[i]);
    }

    if (whiteCount < 2)
    {
        for (int i = 0; i < whiteCount; ++i)
            white[(std::size_t)i]->advanceSilent (owed[(std::size_t)i]);
        return;
    }

    std::array<WhiteLanes, 4> lanes{};
    // Rounds up: five generators need two groups, the second with three idle lanes.
    const int groups = (whiteCount + 3) / 4;
    for (int g = 0; g < groups; ++g)
    {
        alignas (16) std::uint32_t state[4]{};
        alignas (16) float gain[4]{}, k[4]{}, tone[4]{}, last[4]{};
        for (int j = 0; j < 4; ++j)
            if (const auto i = 4 * g + j; i < whiteCount)
            {
                const auto& generator = *white[(std::size_t)i];
                const auto type = (std::size_t)generator.transitionType;
                state[j] = generator.sourceStates[type].generatorState;
                gain[j] = generator.typeGains[type];
                k[j] = generator.toneCoefficientRamp.getTargetValue();
                tone[j] = generator.toneState;
                last[j] = generator.sourceStates[type].lastWhite;
            }
        lanes[(std::size_t)g] = {_mm_load_si128 (reinterpret_cast<const __m128i*> (state)), _mm_load_ps (gain), _mm_load_ps (k),
                                 _mm_load_ps (tone), _mm_load_ps (last)};
    }

    switch (groups)
    {
        case 1: runWhiteLanes<1> (lanes, common); break;
        case 2: runWhiteLanes<2> (lanes, common); break;
        case 3: runWhiteLanes<3> (lanes, common); break;
        default: runWhiteLanes<4> (lanes, common); break;
    }

    for (int g = 0; g < groups; ++g)
    {
        alignas (16) std::uint32_t state[4];
        alignas (16) float tone[4], last[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (state), lanes[(std::size_t)g].state);
        _mm_store_ps (tone, lanes[(std::size_t)g].tone);
        _mm_store_ps (last, lanes[(std::size_t)g].white);
        for (int j = 0; j < 4; ++j)
            if (const auto i = 4 * g + j; i < whiteCount)
            {
                auto& generator = *white[(std::size_t)i];
                auto& source = generator.sourceStates[(std::size_t)generator.transitionType];
                source.generatorState = state[j];
                source.lastWhite = last[j];
                generator.toneState = tone[j];
                // Runs after the state is stored back, because it continues from that state; a
                // remainder of 0 changes nothing.
                generator.advanceSilent (owed[(std::size_t)i] - common);
            }
    }
}

// Advances sources and tone filter as rendering would, without output, so the noise resumes where
// it would have been. Level and pan are not stepped, so their ramps must be idle, as
// isSilentAndSettled checks.
void NoiseGenerator::advanceSilent (int samples) noexcept
{
    // Idle ramps return their target on every step.
    const auto k = toneCoefficientRamp.getTargetValue();

    // One type, no pitched share: getMixedTypedSample is the typed sample
    // times the type's gain, and white noise is the generator step itself.
    if (!transitionActive && !pitchBlendRamp.isSmoothing() && pitchBlendRamp.getTargetValue() <= 0.0f)
    {
        const auto type = static_cast<NoiseType> (transitionType);
        auto& source = sourceStates[(size_t)transitionType];
        const auto gain = typeGains[(size_t)transitionType];

        if (type == NoiseType::white)
        {
            for (int i = 0; i < samples; ++i)
            {
                source.generatorState = nextLcg (source.generatorState);
                const auto w = static_cast<float> (source.generatorState >> 8) * whiteScale - 1.0f;
                source.lastWhite = w;
                const auto x = w * gain;
                toneState = x + (toneState - x) * k;
            }
            return;
        }

        for (int i = 0; i < samples; ++i)
        {
            const auto x = getUnpitchedTypedSample (type, source) * gain;
            toneState = x + (toneState - x) * k;
        }
        return;
    }

    // A fade or pitch share is still in play, so each sample takes the full path's source steps in
    // the same order.
    for (int i = 0; i < samples; ++i)
    {
        advanceTypeTransition();
        const auto x = getMixedTypedSample();
        toneState = x + (toneState - x) * k;
    }
}

// Captures level and tone for getNextPreparedPanOnlyStereoSample and returns false if the noise is
// silent or if level, pan, tone or type is still moving. The pitch share is not tested because the
// prepared road still steps it through getMixedTypedSample.
bool NoiseGenerator::prepareStableRender() noexcept
{
    if (levelRamp.isSmoothing() || panRamp.isSmoothing() || toneCoefficientRamp.isSmoothing() || transitionActive || levelRamp.getCurrentValue() <= silenceLevel)
        return false;

    preparedLevel = levelRamp.getCurrentValue();
    preparedToneCoefficient = toneCoefficientRamp.getCurrentValue();

    if (panRamp.getCurrentValue() != cachedPan)
        updatePanGains (panRamp.getCurrentValue());

    return true;
}

// Call only after prepareStableRender has returned true, and prepare again after a change of
// level, tone or type: this road steps neither their ramps nor the type fade. Pan may move freely.
OscillatorStereoSample NoiseGenerator::getNextPreparedPanOnlyStereoSample() noexcept
{
    const auto pan = panRamp.getNextValue();

    if (preparedLevel <= silenceLevel)
    {
        const auto x = getMixedTypedSample();
        toneState = x + (toneState - x) * preparedToneCoefficient;
        return {};
    }

    if (pan != cachedPan)
        updatePanGains (pan);

    const auto x = getMixedTypedSample();
    toneState = x + (toneState - x) * preparedToneCoefficient;
    const auto y = preparedLevel * std::clamp (toneState, -1.0f, 1.0f);
    return {y * panGainLeft, y * panGainRight};
}

//==============================================================================
Complex NoiseGenerator::getPinkTransfer (const Complex& z) noexcept
{
    return 0.11 * (0.0555179 / (1.0 - 0.99886 * z) + 0.0750759 / (1.0 - 0.99332 * z) + 0.153852 / (1.0 - 0.969 * z) + 0.3104856 / (1.0 - 0.8665 * z) + 0.5329522 / (1.0 - 0.55 * z) - 0.016898 / (1.0 + 0.7616 * z) + 0.5362 + 0.115926 * z);
}

// Sums the squared response of the colour filter and the tone low-pass together, so loudness is
// matched after the tone filter. White keeps a colour response of 1.
float NoiseGenerator::calculateLegacyTypeRmsGain (NoiseType type) const noexcept
{
    double sum = 0.0;

    for (int k = 0; k < numResponsePoints; ++k)
    {
        const auto z = responsePoint (k);
        Complex g{1.0, 0.0};

        if (type == NoiseType::pink)
            g = getPinkTransfer (z);
        else if (type == NoiseType::brown)
            g = 0.06862745098039216 / (1.0 - 0.9803921568627451 * z); // 3.5 × 0.02 / 1.02 over 1 − z^-1 / 1.02

        sum += std::norm (toneTransfer (sampleRate, z) * g);
    }

    return gainForRms (sum);
}

float NoiseGenerator::calculateNewColourRmsGain (NoiseType type) const noexcept
{
    const auto r = (double)dcBlockerCoefficient;
    double sum = 0.0;

    for (int k = 0; k < numResponsePoints; ++k)
    {
        const auto z = responsePoint (k);
        const auto g = type == NoiseType::blue ? getPinkTransfer (z) : Complex{1.0, 0.0};
        // One factor (1 - z) is the differencing of the pink or white source, the other is the
        // numerator of the DC blocker.
        const auto shaped = g * (1.0 - z) * (1.0 - z) / (1.0 - r * z) * toneTransfer (sampleRate, z);
        const auto lowPass = (colourB0 + colourB1 * z + colourB2 * z * z) / (1.0 + colourA1 * z + colourA2 * z * z);
        sum += std::norm (shaped) * std::norm (lowPass);
    }

    return gainForRms (sum);
}
} // namespace marlume::synth

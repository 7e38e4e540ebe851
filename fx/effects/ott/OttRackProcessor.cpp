/*
 * Runs the compressor a block at a time. process() refreshes crossover and band settings from the
 * stored parameters, then takes one of three paths: at rest only glides and envelopes move,
 * bypassed at full dry only the detectors run, and otherwise each sample is split, compressed,
 * summed and cross-faded. The paths share stepControls() and end in publishMeters(), so control
 * state carries on when successive blocks take different paths.
 */
#include "fx/effects/ott/OttRackProcessor.h"

#include "common/OnePoleSmoother.h"
#include "common/SampleSanitiser.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr float dbToNeper = 0.11512925464970229f; // ln (10) / 20

inline float linearGain (float db) noexcept
{
    // A gain of 0 dB skips the exponential without changing the result, as exp (0) is 1. For 6 dB
    // the exponent is about 0.691 and the gain about 1.995.
    return db == 0.0f ? 1.0f : std::exp (db * dbToNeper);
}

/** True when both channels hold nothing but zeros (either sign). */
bool isSilent (const float* left, const float* right, int numSamples) noexcept
{
    // The left shift drops the sign bit, so -0 counts as zero while any other value, a subnormal
    // or NaN included, leaves a bit set.
    auto bits = 0u;
    for (int n = 0; n < numSamples; ++n)
        bits |= (std::bit_cast<std::uint32_t> (left[n]) | std::bit_cast<std::uint32_t> (right[n])) << 1;
    return bits == 0;
}

/** The controls' glide in its pole form (the coefficient is the pole). */
inline double smoothTowards (double current, double target, double coefficient) noexcept
{
    return dsp::DoubleOnePoleSmoother::decayTowards (current, target, coefficient);
}
} // namespace

void OttRackProcessor::GainControl::snap (float targetDb) noexcept
{
    smoothedDb = targetDb;
    refreshLinear();
}

void OttRackProcessor::GainControl::refreshLinear() noexcept
{
    // cachedDb records the dB value that linear was computed from. stepControls() compares against
    // it to decide whether to convert again, so the two have to change together.
    cachedDb = (float) smoothedDb;
    linear = linearGain (cachedDb);
}

OttRackProcessor::OttRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
    for (auto& band : bands)
        band.clear();

    // The parameters hold their defaults here. prepared is still false, so process() leaves
    // buffers untouched until a prepare() succeeds.
    updateControlTargets();
    snapControls();
}

OttRackProcessor::~OttRackProcessor() = default;

std::pair<float, float> OttRackProcessor::crossoverTargets() const noexcept
{
    // Values from setParameterState are finite and within range already.
    const auto low = std::clamp (parameters.get (OttParameters::lowCrossoverHz), 80.0f, 1000.0f);
    // Keeps the crossovers at least an octave apart, with the low one taking precedence: low 1000
    // and high 700 give 1000 and 2000 Hz. The raised value is at most 2000, so it stays inside the
    // high crossover's range.
    const auto high = std::max (2.0f * low, std::clamp (parameters.get (OttParameters::highCrossoverHz), 700.0f, 12000.0f));
    return { low, high };
}

std::array<float, OttRackProcessor::numGains> OttRackProcessor::gainTargets() const noexcept
{
    // The order has to match GainIndex, because targets and gains are paired by position.
    return { parameters.get (OttParameters::inGainDb), parameters.get (OttParameters::outGainDb),
             parameters.get (OttParameters::lowGainDb), parameters.get (OttParameters::midGainDb),
             parameters.get (OttParameters::highGainDb) };
}

void OttRackProcessor::configureBands() noexcept
{
    const auto timeScale = std::exp2 ((parameters.get (OttParameters::time) - 1.0f) * timeScaleExponent);
    const auto depth = parameters.get (OttParameters::depth);
    const auto upward = parameters.get (OttParameters::upward) * depth;
    const auto downward = parameters.get (OttParameters::downward) * depth;

    for (int b = 0; b < 3; ++b)
    {
        const auto& spec = ottBandSpecs[(size_t) b];
        // Strength, amount and depth multiply, so any of them at 0 gives factor 1, no compression,
        // and all at 1 give the spec's inverse ratio. With an inverse ratio of 0.25, strength 0.5
        // and the rest at 1, the factor is 1 - 0.5 × 0.75 = 0.625.
        const auto upwardFactor = 1.0f - parameters.band (b, OttParameters::upStrength) * upward * (1.0f - spec.upwardRatioInverse);
        const auto downwardFactor = 1.0f - parameters.band (b, OttParameters::downStrength) * downward * (1.0f - spec.downwardRatioInverse);
        bands[(size_t) b].configure (spec, parameters.band (b, OttParameters::belowThresholdDb),
                                     parameters.band (b, OttParameters::aboveThresholdDb), upwardFactor, downwardFactor, timeScale);
    }
}

void OttRackProcessor::updateControlTargets() noexcept
{
    const auto [low, high] = crossoverTargets();
    crossover.setTargets (low, high);
    configureBands();
}

// Puts gains, mix and bypass on their targets at once, so a prepared or reset processor starts
// without a glide from old values.
void OttRackProcessor::snapControls() noexcept
{
    const auto targets = gainTargets();
    for (size_t g = 0; g < gains.size(); ++g)
        gains[g].snap (targets[g]);

    smoothedMix = parameters.get (OttParameters::mix);
    bypassAmount = parameters.bypass ? 1.0 : 0.0;
}

void OttRackProcessor::prepare (const RackProcessSpec& spec)
{
    // An unusable spec clears prepared and leaves the rest of the state alone. Fewer than two
    // channels do the same below, and process() then passes the buffer through unchanged.
    if (! (std::isfinite (spec.sampleRate) && spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }

    prepared = spec.numChannels >= 2;
    if (! prepared)
        return;

    hostSampleRate = spec.sampleRate;
    const auto [low, high] = crossoverTargets();
    crossover.prepare (hostSampleRate, low, high);

    for (auto& band : bands)
    {
        // A band gets its sample rate here, while configure() takes none, so configureBands() has
        // to follow this loop.
        band.prepare (hostSampleRate);
        band.clear();
    }
    configureBands();

    // The pole of the 20 ms glide: at 48 kHz the time constant is 960 samples and the pole exp (-1
    // / 960), about 0.99896, so each sample covers roughly 0.1 % of the remaining distance.
    controlSmoothing = std::exp (-1.0 / (controlSmoothingSeconds * hostSampleRate));
    snapControls();
}

void OttRackProcessor::reset() noexcept
{
    // Clears signal history but keeps the parameters and the prepared rate, so processing can go
    // on without another prepare().
    crossover.reset();
    for (auto& band : bands)
        band.clear();
    snapControls();
}

void OttRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    // Only stores the values; the next process() derives its targets from them, so settings stay
    // fixed within a block.
    parameters = OttParameters::fromBlock (block);
}

void OttRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (! prepared || buffer.getNumChannels() < 2 || numSamples < 1)
        return;

    // Has to run before the rest test, which asks the crossover whether it has settled on its
    // current targets.
    updateControlTargets();

    const auto targets = gainTargets();
    const auto mixTarget = (double) parameters.get (OttParameters::mix);
    const auto bypassTarget = parameters.bypass ? 1.0 : 0.0;
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    std::array<float, 3> leftBands {}, rightBands {};

    // The state tests come first, so the samples are scanned only when the block could qualify.
    if (restPathEnabled && signalPathAtRest() && isSilent (left, right, numSamples))
    {
        // Every band and crossover sum is 0, so every output sample is +0
        // whatever the controls; only their glides move.
        if (! controlsAtTargets (0.0))
            for (int n = 0; n < numSamples; ++n)
                stepControls (targets, mixTarget, bypassTarget);
        for (auto& band : bands)
            band.stepQuiet (numSamples);
        // The fill matters even for silent input: isSilent() also accepts -0, and this path
        // promises +0.
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        publishMeters();
        return;
    }

    // Both conditions are needed. Below exactly 1.0 the wet sum is still part of the output; and
    // when bypass has just been switched off, the amount is still 1.0 but the fade back needs the
    // full path.
    if (bypassedMeteringOnlyEnabled && parameters.bypass && bypassAmount == 1.0)
    {
        processMeteringOnly (left, right, numSamples, targets, mixTarget);
        publishMeters();
        return;
    }

    for (int n = 0; n < numSamples; ++n)
    {
        const auto xL = Sanitise::clamped (left[n], OttRackProcessor::sampleLimit);
        const auto xR = Sanitise::clamped (right[n], OttRackProcessor::sampleLimit);

        // Controls step before they are used, so the first sample of a block already moves towards
        // the new targets.
        stepControls (targets, mixTarget, bypassTarget);
        crossover.processSample (xL, xR, leftBands, rightBands);

        const auto input = gains[inGain].linear;
        auto wetL = 0.0f, wetR = 0.0f, dryL = 0.0f, dryR = 0.0f;

        for (size_t b = 0; b < 3; ++b)
        {
            // The input gain goes to the wet path only. The dry sums below take the bands before
            // it, so at mix 0 neither input, output nor band gains are heard.
            const auto bandL = leftBands[b] * input;
            const auto bandR = rightBands[b] * input;
            // One gain serves both channels, which keeps their balance: band samples 0.5 and -0.2
            // are measured as 0.5, and both get the gain for that peak.
            const auto applied = bands[b].process (std::max (std::abs (bandL), std::abs (bandR)));
            // Indexing with lowGain + b relies on low, mid and high being neighbours in GainIndex,
            // in the crossover's band order.
            const auto gain = linearGain (applied) * gains[lowGain + b].linear;

            wetL += bandL * gain;
            wetR += bandR * gain;
            dryL += leftBands[b];
            dryR += rightBands[b];
        }

        const auto mix = (float) smoothedMix;
        const auto bypass = (float) bypassAmount;
        // The output gain scales the wet share alone: mix 0.25 with +6 dB gives a wet scale of
        // about 0.499 and a dry scale of 0.75.
        const auto wetScale = gains[outGain].linear * mix;
        const auto dryScale = 1.0f - mix;
        // Subtracting in double keeps the last of the fade: at 1 - 1e-9 the float bypass is
        // already 1, while keep is still about 1e-9.
        const auto keep = (float) (1.0 - bypassAmount);
        const auto yL = (wetL * wetScale + dryL * dryScale) * keep + xL * bypass;
        const auto yR = (wetR * wetScale + dryR * dryScale) * keep + xR * bypass;
        left[n] = Sanitise::clamped (yL, OttRackProcessor::sampleLimit);
        right[n] = Sanitise::clamped (yR, OttRackProcessor::sampleLimit);
    }

    publishMeters();
}

void OttRackProcessor::processMeteringOnly (float* left, float* right, int numSamples, const std::array<float, numGains>& targets,
                                            double mixTarget) noexcept
{
    // Bypassed and faded to dry: the output is the clamped input (the wet
    // mix is scaled by 0), so only what the meters show and what the next
    // fade back starts from runs: the controls, the crossover and the bands'
    // detectors and gain computers.
    std::array<float, 3> leftBands {}, rightBands {};
    for (int n = 0; n < numSamples; ++n)
    {
        const auto xL = Sanitise::clamped (left[n], OttRackProcessor::sampleLimit);
        const auto xR = Sanitise::clamped (right[n], OttRackProcessor::sampleLimit);

        // The caller comes here only with bypass on and its amount at 1, so this glide has no
        // distance left to cover.
        stepControls (targets, mixTarget, 1.0);
        crossover.processSample (xL, xR, leftBands, rightBands);

        const auto input = gains[inGain].linear;
        // The returned gain is dropped; the calls are made for the envelope, gain smoothing and
        // guard state they advance.
        for (size_t b = 0; b < 3; ++b)
            bands[b].process (std::max (std::abs (leftBands[b] * input), std::abs (rightBands[b] * input)));

        left[n] = xL;
        right[n] = xR;
    }
}

void OttRackProcessor::stepControls (const std::array<float, numGains>& targets, double mixTarget, double bypassTarget) noexcept
{
    for (size_t g = 0; g < gains.size(); ++g)
    {
        gains[g].smoothedDb = smoothTowards (gains[g].smoothedDb, (double) targets[g], controlSmoothing);
        // Compared as float because, late in a glide, many double steps round to the same float;
        // those steps, and controls at rest, then cost no exponential.
        if ((float) gains[g].smoothedDb != gains[g].cachedDb)
            gains[g].refreshLinear();
    }
    smoothedMix = smoothTowards (smoothedMix, mixTarget, controlSmoothing);
    bypassAmount = smoothTowards (bypassAmount, bypassTarget, controlSmoothing);
}

// Covers the signal state only. Control glides are tested separately, since process() can still
// step them while the audio path is silent.
bool OttRackProcessor::signalPathAtRest() const noexcept
{
    return crossover.isSettledAndSilent()
           && std::all_of (bands.begin(), bands.end(), [] (const OttBandState& band) { return band.isQuiet(); });
}

bool OttRackProcessor::controlsAtTargets (double tolerance) const noexcept
{
    const auto targets = gainTargets();
    // The negated comparison makes a NaN difference count as not at the target. process() passes a
    // tolerance of 0, so it skips the glides only once they have landed exactly.
    for (size_t g = 0; g < gains.size(); ++g)
        if (! (std::abs (gains[g].smoothedDb - (double) targets[g]) <= tolerance))
            return false;
    return std::abs (smoothedMix - (double) parameters.get (OttParameters::mix)) <= tolerance
           && std::abs (bypassAmount - (parameters.bypass ? 1.0 : 0.0)) <= tolerance;
}

double OttRackProcessor::getIdleHoldSeconds() const noexcept
{
    // What the rack freezes while it skips lies under its floor: envelopes
    // at or under -160 dB, glides within 1e-7 (of a dB, or of the mix and
    // bypass amounts) of their targets. A glide towards 0 would take some
    // 14 s to land on it exactly.
    if (! prepared || ! signalPathAtRest() || ! controlsAtTargets (restControlTolerance))
        return 0.0;

    // The meter entry keeps what the last published block wrote: only rest values may stay.
    for (size_t b = 0; b < 3; ++b)
        if (meterSnapshot[4 * b] != OttBandState::floorDb || meterSnapshot[4 * b + 1] != 0.0f
            || meterSnapshot[4 * b + 2] != 0.0f || meterSnapshot[4 * b + 3] != 0.0f)
            return 0.0;
    return restHoldSeconds;
}

void OttRackProcessor::publishMeters() noexcept
{
    const auto& context = getCreationContext();
    if (! context.isTelemetryAllowed())
        return;

    for (size_t b = 0; b < 3; ++b)
    {
        // Four values per band, so band 1's applied gain sits at 4 × 1 + 3 = 7.
        // getIdleHoldSeconds() reads the same layout.
        meterSnapshot[4 * b + 0] = bands[b].getLevelDb();
        meterSnapshot[4 * b + 1] = bands[b].getUpwardGainDb();
        meterSnapshot[4 * b + 2] = bands[b].getDownwardGainDb();
        meterSnapshot[4 * b + 3] = bands[b].getAppliedGainDb();
    }

    // The snapshot is filled before this test, so getMeterSnapshot() and the idle check work
    // without a meter bank.
    if (context.ottMeters == nullptr)
        return;

    OttMeterBank::Values values;
    values.generation = context.identity.generation;
    values.values = meterSnapshot;
    // Follows the parameter, not the fade, so it changes at once while the cross-fade is still
    // running.
    values.active = ! parameters.bypass;
    context.ottMeters->write (context.identity.slotId, values);
}
} // namespace marlume::fx

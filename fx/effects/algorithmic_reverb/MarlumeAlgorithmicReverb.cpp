/*
 * Runs a stereo reverb in place on a host buffer with two engines, of which one sounds and the
 * other stands by for mode changes. Parameters are clamped, then handed to both engines, the tone
 * section and the hardware stage; a new mode is only noted, and the next chunk starts a crossfade
 * to it. Each chunk is copied to a scratch buffer, coloured and filtered, run through the engine
 * or engines, coloured again and mixed with the dry signal. The tone section and hardware stage
 * are shared by both engines, so they run once per chunk. Until prepare has accepted a spec,
 * processing leaves the buffer untouched.
 */
#include "fx/effects/algorithmic_reverb/MarlumeAlgorithmicReverb.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::fx
{
namespace
{
// The finite test comes first because std::clamp would let a NaN through. An infinity takes the
// fallback too, not the nearer bound: for 0 to 1, a value of 1.7 gives 1, but +Inf gives the
// fallback.
float clampOr (float value, float low, float high, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

/** The dry and wet sum out × dry + wet × wetGain of frames [0, n − n % 8),
    a non-finite value giving 0, eight frames per vector: the same
    operations lane for lane as frame by frame. Returns the frames done. */
__attribute__ ((target ("avx"))) int mixEight (float* out, const float* wet, float dryGain, float wetGain, int n) noexcept
{
    // Needs a CPU with AVX: the attribute lets the compiler emit these instructions here whatever
    // the build's baseline, so the caller must have checked support at run time.
    const auto dry = _mm256_set1_ps (dryGain), gain = _mm256_set1_ps (wetGain);
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Loads and stores are the unaligned kind, since the chunk may start at any sample of the
        // host buffer. Multiply and add stay separate, as a fused form would round once instead of
        // twice.
        const auto y = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (out + i), dry), _mm256_mul_ps (_mm256_loadu_ps (wet + i), gain));
        // |y| <= FLT_MAX only for finite y (false for ±Inf and NaN).
        const auto finite = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), y), _mm256_set1_ps (FLT_MAX), _CMP_LE_OQ);
        // The mask is all ones for finite lanes and all zeros otherwise, so the AND keeps a good
        // sample's bits and turns a bad one into 0 without a branch.
        _mm256_storeu_ps (out + i, _mm256_and_ps (finite, y));
    }
    // Clears the upper register halves, so that SSE code running afterwards pays no transition
    // penalty.
    _mm256_zeroupper();
    return i;
}
} // namespace

// Every float that leaves here is finite and in range. sameParameters relies on that, since a NaN
// would never compare equal to itself and would defeat the skip in setParameters.
AlgorithmicReverbParameters MarlumeAlgorithmicReverb::clampParameters (AlgorithmicReverbParameters p) noexcept
{
    const AlgorithmicReverbParameters defaults;
    p.mix = clampOr (p.mix, 0.0f, 1.0f, defaults.mix);
    p.size = clampOr (p.size, 0.0f, 1.0f, defaults.size);
    p.decaySeconds = clampOr (p.decaySeconds, 0.2f, 30.0f, defaults.decaySeconds);
    p.diffusion = clampOr (p.diffusion, 0.0f, 1.0f, defaults.diffusion);
    p.damping = clampOr (p.damping, 0.0f, 1.0f, defaults.damping);
    p.modulation = clampOr (p.modulation, 0.0f, 1.0f, defaults.modulation);
    p.preDelayMilliseconds = clampOr (p.preDelayMilliseconds, 0.0f, 250.0f, 0.0f);
    p.lowCutHz = clampOr (p.lowCutHz, 20.0f, 1000.0f, 20.0f);
    p.highCutHz = clampOr (p.highCutHz, 2000.0f, 22000.0f, 2000.0f);
    if (!(p.highCutHz > p.lowCutHz))
        p.highCutHz = std::min (p.lowCutHz + 100.0f, 22000.0f);
    p.mode = AlgorithmicReverbConfig::modeInForce (p.mode);
    p.character = AlgorithmicReverbConfig::characterInForce (p.character);
    p.characterAmount = clampOr (p.characterAmount, 0.0f, 1.0f, 1.0f);
    return p;
}

HardwareFxStageParameters MarlumeAlgorithmicReverb::hardwareParameters() const noexcept
{
    const auto a = std::isfinite (parameters.characterAmount) ? std::clamp (parameters.characterAmount, 0.0f, 1.0f) : 0.0f;
    return {a, hardwareDriveDb, hardwareTrimDb};
}

void MarlumeAlgorithmicReverb::prepare (const AlgorithmicReverbProcessSpec& newSpec)
{
    // A rejected spec also gives up the scratch memory; processChunk then returns early because
    // prepared is false.
    if (!(newSpec.sampleRate > 0.0) || !std::isfinite (newSpec.sampleRate) || newSpec.maximumBlockSize <= 0 || newSpec.numChannels != 2)
    {
        prepared = false;
        parametersHandedOn = false;
        for (auto& scratch : scratchBuffers)
            scratch.setSize (0, 0);
        return;
    }

    prepared = true;
    // Makes the next setParameters call hand its values on even if they equal the stored ones.
    parametersHandedOn = false;
    // Overrides an earlier setEightFrames (false), so that choice has to be made again after each
    // prepare.
    useEightFrames = juce::SystemStats::hasAVX();
    spec = newSpec;
    const auto& p = parameters;
    // Different constants give the two engines different seeds, while both still derive from the
    // one seed in the spec.
    const std::uint64_t engineSeeds[2]{AlgorithmicReverbConfig::mix64 (spec.seed ^ 0x9e3779b97f4a7c15ull),
                                       AlgorithmicReverbConfig::mix64 (spec.seed ^ 0x3c6ef372fe94f82aull)};
    for (std::size_t k = 0; k < 2; ++k)
    {
        engines[k].prepare (spec.sampleRate, engineSeeds[k], spec.maximumBlockSize, p.preDelayMilliseconds, p.mode, p.size, p.diffusion, p.decaySeconds,
                            p.damping, p.modulation, p.character);
        auto& scratch = scratchBuffers[k];
        // Reallocates only when the shape changes, so preparing again with the same block size
        // keeps the memory.
        if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != spec.maximumBlockSize)
            scratch.setSize (2, spec.maximumBlockSize);
        scratch.clear();
    }

    crossfadeLengthSamples = (int)std::floor (crossfadeSeconds * spec.sampleRate);
    crossfade.reset (crossfadeLengthSamples);
    crossfade.setCurrentAndTargetValue (1.0f);

    toneSection.prepare (spec.sampleRate, p.lowCutHz, p.highCutHz);
    hardwareStage.prepare (spec.sampleRate, hardwareParameters(), spec.seed ^ 0x7870a97ec0e1de02ull, spec.seed ^ 0xea2215983f5f2db3ull);

    activeEngine = 0;
    incomingEngine = 1;
    activeMode = targetMode = p.mode;
    // Comes last because it configures and resets the engines, tone section and hardware stage
    // prepared above.
    reset();
}

bool MarlumeAlgorithmicReverb::sameParameters (const AlgorithmicReverbParameters& a, const AlgorithmicReverbParameters& b) noexcept
{
    return a.mix == b.mix && a.size == b.size && a.decaySeconds == b.decaySeconds && a.diffusion == b.diffusion && a.damping == b.damping
           && a.modulation == b.modulation && a.preDelayMilliseconds == b.preDelayMilliseconds && a.lowCutHz == b.lowCutHz && a.highCutHz == b.highCutHz
           && a.mode == b.mode && a.character == b.character && a.characterAmount == b.characterAmount;
}

void MarlumeAlgorithmicReverb::setParameters (AlgorithmicReverbParameters newParameters) noexcept
{
    // The host hands the same values over block after block. Every setter
    // below changes nothing for the value it was last given (each compares
    // with what it holds; a pre-delay gliding or fading towards the value
    // keeps on as it is), so the same values are not handed on again.
    const auto clamped = clampParameters (newParameters);
    if (skipRepeatedParameters && parametersHandedOn && sameParameters (clamped, parameters))
        return;

    parameters = clamped;
    // Stays false while unprepared, so values set before prepare are not taken as already
    // delivered.
    parametersHandedOn = prepared;
    toneSection.setCutoffs (parameters.lowCutHz, parameters.highCutHz);
    for (auto& engine : engines)
        applyEngineParameters (engine);
    hardwareStage.setParameters (hardwareParameters());
    // Only records the wish. The engines keep their mode until processChunk sees that it differs
    // from activeMode.
    targetMode = parameters.mode;
}

void MarlumeAlgorithmicReverb::applyEngineParameters (AlgorithmicReverbEngine& engine) noexcept
{
    const auto& p = parameters;
    engine.preDelay.setDelayMilliseconds (p.preDelayMilliseconds);
    engine.setSize (p.size);
    // Passes the diffuser its own current size back, so this call alters only the diffusion.
    engine.diffuser.setParameters (engine.diffuser.getSize(), p.diffusion);
    engine.network.setParameters (p.size, p.decaySeconds, p.damping, p.modulation);
    engine.vintageStage.setCharacter (p.character, p.characterAmount);
    engine.network.getTankStage().setCharacter (p.character, p.characterAmount);
}

// The mode is set here and not in applyEngineParameters, because setParameters runs that on both
// engines and must not switch one that is sounding.
void MarlumeAlgorithmicReverb::configureEngine (AlgorithmicReverbEngine& engine, AlgorithmicReverbMode mode) noexcept
{
    engine.setEarlyReflectionMode (mode);
    applyEngineParameters (engine);
}

void MarlumeAlgorithmicReverb::reset() noexcept
{
    for (auto& engine : engines)
    {
        configureEngine (engine, parameters.mode);
        engine.reset();
    }
    // Taking a write pointer drops JUCE's cleared flag, so only buffers used since the last clear
    // are wiped.
    for (auto& scratch : scratchBuffers)
        if (!scratch.hasBeenCleared())
            scratch.clear();
    toneSection.reset();
    hardwareStage.reset();
    crossfade.setCurrentAndTargetValue (1.0f);
    activeMode = targetMode = parameters.mode;
    activeEngine = 0;
    incomingEngine = 1;
    crossfading = false;
    wetActive = false;
}

// Call once per chunk, for one engine only: the tone section and hardware stage carry state from
// sample to sample, and a second call would advance them twice.
void MarlumeAlgorithmicReverb::feedScratch (juce::AudioBuffer<float>& buffer, int start, int n, int engine) noexcept
{
    auto& scratch = scratchBuffers[(std::size_t)engine];
    for (int c = 0; c < 2; ++c)
        scratch.copyFrom (c, 0, buffer, c, start, n);

    // The block form runs exactly the frame-by-frame steps: it tests once
    // whether the smoothers are settled, and a settled smoother's step
    // changes nothing.
    auto* left = scratch.getWritePointer (0);
    auto* right = scratch.getWritePointer (1);
    toneSection.processColourThenWetInput (hardwareStage, left, right, n);
}

void MarlumeAlgorithmicReverb::setEightFrames (bool enabled) noexcept
{
    useEightFrames = enabled && juce::SystemStats::hasAVX();
}

void MarlumeAlgorithmicReverb::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, bool feedInput, bool addWet) noexcept
{
    if (!prepared || numSamples <= 0 || buffer.getNumChannels() < 2 || start < 0 || start + numSamples > buffer.getNumSamples())
        return;

    // The scratch buffers hold one maximum block.
    if (numSamples > spec.maximumBlockSize)
    {
        // With a maximum of 512, a request for 1200 frames runs as 512, 512 and 176.
        for (int offset = 0; offset < numSamples; offset += spec.maximumBlockSize)
            processChunk (buffer, start + offset, std::min (spec.maximumBlockSize, numSamples - offset), feedInput, addWet);
        return;
    }

    const auto n = numSamples;
    // A mode chosen during a fade waits: the running fade finishes first, and the next chunk then
    // starts another towards the latest target.
    if (!crossfading && activeMode != targetMode)
    {
        fadingFromMode = activeMode;
        fadingToMode = targetMode;
        incomingEngine = 1 - activeEngine;
        auto& incoming = engines[(std::size_t)incomingEngine];
        // Configured first and then reset, as in reset(), so the new mode does not start with a
        // tail left from this engine's earlier use.
        configureEngine (incoming, targetMode);
        incoming.reset();
        // The ramp rests at 1 between fades, so without the jump to 0 the new target would equal
        // the old one and no ramp would run.
        crossfade.setCurrentAndTargetValue (0.0f);
        crossfade.setTargetValue (1.0f);
        crossfading = true;
    }

    // Copies of the indices, because the end of a fade swaps the members while this chunk still
    // works on the old assignment.
    const auto a = (std::size_t)activeEngine;
    const auto b = (std::size_t)incomingEngine;
    juce::AudioBuffer<float>* wet = &scratchBuffers[a];
    // Every wet sample finite and within ±4 (each engine's sum holds it
    // there), or ±8 for the crossfade's sum of two at gains of at most 1.
    auto bounded = false;
    if (!crossfading)
    {
        feedScratch (buffer, start, n, activeEngine);
        bounded = engines[a].processWet (scratchBuffers[a].getWritePointer (0), scratchBuffers[a].getWritePointer (1), n, feedInput);
    }
    else
    {
        feedScratch (buffer, start, n, incomingEngine);
        // The outgoing engine gets silence and only rings out; new input goes to the incoming
        // engine alone.
        scratchBuffers[a].clear (0, n);
        bounded = engines[a].processWet (scratchBuffers[a].getWritePointer (0), scratchBuffers[a].getWritePointer (1), n, false);
        // The call stands left of the && so that it runs even when the first engine reported
        // false.
        bounded = engines[b].processWet (scratchBuffers[b].getWritePointer (0), scratchBuffers[b].getWritePointer (1), n, feedInput) && bounded;

        // Equal power: the old tail at √(1 − g), the new engine at √g.
        const auto* outgoingLeft = scratchBuffers[a].getReadPointer (0);
        const auto* outgoingRight = scratchBuffers[a].getReadPointer (1);
        auto* incomingLeft = scratchBuffers[b].getWritePointer (0);
        auto* incomingRight = scratchBuffers[b].getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            if (crossfade.isSmoothing())
                crossfade.getNextValue();
            // At g = 0.25 the gains are 0.866 and 0.5, whose squares add up to 1. The clamp keeps
            // a rounding overshoot of the ramp from giving sqrt a negative argument.
            const auto g = std::clamp (crossfade.getCurrentValue(), 0.0f, 1.0f);
            const auto fadeOut = std::sqrt (1.0f - g);
            const auto fadeIn = std::sqrt (g);
            incomingLeft[i] = outgoingLeft[i] * fadeOut + incomingLeft[i] * fadeIn;
            incomingRight[i] = outgoingRight[i] * fadeOut + incomingRight[i] * fadeIn;
        }
        wet = &scratchBuffers[b];

        // The ramp may end in mid-chunk; the remaining frames then ran at g = 1, with the old
        // engine at gain 0. The roles swap only here, after the whole chunk.
        if (!crossfade.isSmoothing())
        {
            activeEngine = (int)b;
            incomingEngine = (int)a;
            // Takes the mode this fade was started for, not targetMode, which may have moved on
            // meanwhile.
            activeMode = fadingToMode;
            crossfading = false;
            crossfade.setCurrentAndTargetValue (1.0f);
        }
    }

    auto* wetLeft = wet->getWritePointer (0);
    auto* wetRight = wet->getWritePointer (1);
    toneSection.processWetOutputThenColour (hardwareStage, wetLeft, wetRight, n, bounded);

    const auto m = std::clamp (parameters.mix, 0.0f, 1.0f);
    // Equal power again: a mix of 0.25 gives 0.866 dry and 0.5 wet. Without feedInput the dry
    // signal passes at full gain, and without addWet the engines still run but are not heard.
    const auto dryGain = feedInput ? std::sqrt (1.0f - m) : 1.0f;
    const auto wetGain = addWet ? std::sqrt (m) : 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c, start);
        const auto* w = wet->getReadPointer (c);
        // The scalar loop takes up where the vector part stopped: of 37 frames, mixEight does 32
        // and the loop the last 5. Without AVX it does them all.
        for (int i = useEightFrames ? mixEight (out, w, dryGain, wetGain, n) : 0; i < n; ++i)
        {
            const auto y = out[i] * dryGain + w[i] * wetGain;
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

    // Evaluated after a possible swap, so once a fade ends only the new engine counts; during one,
    // either tail keeps the flag set.
    wetActive = engines[(std::size_t)activeEngine].network.getOutputEnergy() > 1.0e-9f || (crossfading && engines[(std::size_t)incomingEngine].network.getOutputEnergy() > 1.0e-9f);
}
} // namespace marlume::fx

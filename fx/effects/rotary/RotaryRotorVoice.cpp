/*
 * Renders one rotor as heard by two microphones. Each microphone has its own delay line, fed with
 * a blend of both input channels, and reads it at a moving delay before filtering and scaling the
 * result. setTargets starts linear ramps for delay, gain and tone, which the sample loops then
 * step along. Samples run one at a time through processSample, or in four SSE lanes through
 * renderSideBySide once the lines and ramps of the voices agree; both ways work on the same state,
 * so a voice can change between them from block to block.
 */
#include "fx/effects/rotary/RotaryRotorVoice.h"


#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void RotaryRotorVoice::prepare (double rate, const RotaryProfile& p, bool horn)
{
    profile = p;
    isHorn = horn;
    sampleRate = std::max (8000.0, rate);
    crossfeed = 0.2f;
    directFeed = 0.8f;

    // The line is 2 ms longer than the profile's longest delay, while the microphones are held to
    // 1 ms more than it. With 5 ms at 44100 Hz, 308.7 rounds up to 309 samples and lineSize is
    // 317.
    const auto n = (std::uint64_t)std::ceil ((p.maxDelayMs + 2.0) * 0.001 * sampleRate);
    const auto lineSize = n + 8;
    // One allocation holds both lines, the second starting at lineSize. It may move the memory, so
    // the lines are attached only afterwards, and storage must not be resized while they are in
    // use.
    storage.assign ((size_t)(2 * lineSize), 0.0f);
    for (size_t i = 0; i < 2; ++i)
    {
        lines[i].attach (storage.data() + i * lineSize, lineSize, (double)n);
        lines[i].clear();
    }
    maxMicDelayMs = p.maxDelayMs + 1.0f;
    samplesPerMs = (float)(0.001 * sampleRate);
    // 0.2 ms in samples, 9.6 at 48000 Hz, read whenever a target delay is shorter than that.
    shortestDelaySamples = (float)(0.0002 * sampleRate);
    longestDelaySamples = (float)lines[0].maximumDelaySamples;

    for (auto& f : filters)
        f.prepare (sampleRate, p, horn);
    outputGain = std::pow (10.0f, (horn ? p.horn.outputGainDb : p.drum.outputGainDb) / 20.0f);

    // Starts at the targets last set, with no movement, until setTargets gives new ones.
    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

void RotaryRotorVoice::release()
{
    // The lines are detached before their memory goes, so they hold no dangling pointer; renderMic
    // then returns 0 for them.
    for (auto& l : lines)
        l.attach (nullptr, 0, 0.0);
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    std::vector<float>().swap (storage);
}

// Empties the lines and filters and jumps the microphones to the end of the ramp they were on. The
// zero increments hold them there until the next setTargets.
void RotaryRotorVoice::reset() noexcept
{
    for (auto& l : lines)
        l.clear();
    for (auto& f : filters)
        f.reset();
    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

// Starts ramps that reach the targets after n samples. Going from 1.0 to 1.8 ms over 16 samples
// adds 0.05 ms per sample. Nothing stops the delay and gain ramps at the goal, so new targets are
// due once n samples have run, or both drift past it.
void RotaryRotorVoice::setTargets (const RotaryGeometryModel::RotorTargets& targets, int n) noexcept
{
    if (n < 2)
        n = 1;
    last = targets;
    const auto inverse = 1.0f / (float)n;
    const std::array<RotaryGeometryModel::MicTargets, 2> goal{targets.mic0, targets.mic1};
    for (size_t m = 0; m < 2; ++m)
    {
        // Measured from where the ramp really stands and not from the previous goal, so rounding
        // from one interval is made up in the next.
        increments[m].delayMs = (goal[m].delayMs - current[m].delayMs) * inverse;
        increments[m].gain = (goal[m].gain - current[m].gain) * inverse;
    }
    filters[0].setFacing (targets.facing0, n);
    filters[1].setFacing (targets.facing1, n);
}

// The scalar path, which renderSideBySide has to match step for step: write both lines, advance
// the ramps, then read. Since the ramps move before the read, the nth sample after setTargets is
// heard at the goal itself.
std::array<float, 2> RotaryRotorVoice::processSample (float l, float r) noexcept
{
    // Each line takes 0.8 of its own side and 0.2 of the other, so a signal on the left alone
    // reaches the lines at 0.8 and 0.2.
    lines[0].write (directFeed * l + crossfeed * r);
    lines[1].write (directFeed * r + crossfeed * l);

    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += increments[m].delayMs;
        current[m].gain += increments[m].gain;
    }
    return {renderMic (0, current[0]), renderMic (1, current[1])};
}

// Moves the ramps on as if the given number of samples had been rendered, without writing to the
// lines. The count must not pass the end of the current ramp, because delay and gain are extended
// in a straight line.
void RotaryRotorVoice::skipRamps (int samples) noexcept
{
    if (samples < 1)
        return;
    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += (float)samples * increments[m].delayMs;
        current[m].gain += (float)samples * increments[m].gain;
    }
    for (auto& f : filters)
        f.skipRamp (samples);
}

float RotaryRotorVoice::renderMic (int mic, const RotaryGeometryModel::MicTargets& t) noexcept
{
    auto& line = lines[(size_t)mic];
    if (!line.isAttached())
        return 0.0f;
    // The delay in samples, in float: 0.2 ms below 0.2 ms, at most the
    // longest microphone delay (a NaN reads there), then held to [3, the
    // line's maximum]. The delay in ms is a float already, and the float
    // read keeps every bit of its fraction.
    const auto delay = t.delayMs < 0.2f ? shortestDelaySamples : std::min (maxMicDelayMs, t.delayMs) * samplesPerMs;
    // The floor of 3 samples matters at low rates: at 8000 Hz, 0.2 ms is only 1.6 samples and is
    // raised to 3.
    const auto clamped = delay >= minimumDelaySamples ? std::min (delay, longestDelaySamples) : minimumDelaySamples;
    const auto read = line.read (clamped);
    const auto out = filters[(size_t)mic].process (read) * std::clamp (t.gain, 0.0f, 2.0f) * outputGain;
    // A NaN gain passes through clamp, so the finished product is checked and replaced by silence.
    return std::isfinite (out) ? out : 0.0f;
}

// True when both microphones can share one ring size, one write position and one ramp counter, as
// the four-lane loop keeps a single copy of each. The size limit of 2^24 is where a float still
// holds every whole number. Until both lines report themselves full, the voice runs through
// processSample.
bool RotaryRotorVoice::canRunSideBySide() const noexcept
{
    const auto& line0 = lines[0];
    const auto& line1 = lines[1];
    const auto size = line0.size;
    return line0.data != nullptr && line1.data != nullptr && size >= 8 && size < ((std::uint64_t)1 << 24) && line1.size == size
           && line0.writePosition == line1.writePosition && line0.isFull() && line1.isFull()
           && filters[0].rampRemaining == filters[1].rampRemaining;
}

void RotaryRotorVoice::processBlock (const float* left, const float* right, float* mic0, float* mic1, int n) noexcept
{
    if (!canRunSideBySide())
    {
        for (int i = 0; i < n; ++i)
        {
            const auto mics = processSample (left[i], right[i]);
            mic0[i] = mics[0];
            mic1[i] = mics[1];
        }
        return;
    }
    // The same voice fills both places so that all four lanes have valid data to load; a voice
    // count of 1 keeps the repeated pair from being written.
    RotaryRotorVoice* const voices[2]{this, this};
    const float* const inputs[4]{left, right, left, right};
    float* const outputs[4]{mic0, mic1, mic0, mic1};
    renderSideBySide (voices, 1, inputs, outputs, n);
}

// Renders horn and drum in one pass when their lines and ramp counters match. They stay matched
// while both are prepared, given targets, reset and run together, so calling one without the other
// costs the shared pass.
void RotaryRotorVoice::processBoth (RotaryRotorVoice& horn, RotaryRotorVoice& drum, const float* highL, const float* highR, const float* lowL,
                                    const float* lowR, float* horn0, float* horn1, float* drum0, float* drum1, int n) noexcept
{
    if (!horn.canRunSideBySide() || !drum.canRunSideBySide() || drum.lines[0].size != horn.lines[0].size
        || drum.lines[0].writePosition != horn.lines[0].writePosition || drum.filters[0].rampRemaining != horn.filters[0].rampRemaining)
    {
        // Each voice can still use the vector loop for its own two microphones.
        horn.processBlock (highL, highR, horn0, horn1, n);
        drum.processBlock (lowL, lowR, drum0, drum1, n);
        return;
    }
    RotaryRotorVoice* const voices[2]{&horn, &drum};
    const float* const inputs[4]{highL, highR, lowL, lowR};
    float* const outputs[4]{horn0, horn1, drum0, drum1};
    renderSideBySide (voices, 2, inputs, outputs, n);
}

// Loads the state of all lanes into registers, runs the block and writes the state back at the
// end. Callers must have checked canRunSideBySide for each voice, and that the voices agree with
// each other, because size, write position and ramp count are taken from the first voice alone.
void RotaryRotorVoice::renderSideBySide (RotaryRotorVoice* const (&voices)[2], int voiceCount, const float* const (&inputs)[4],
                                         float* const (&outputs)[4], int n) noexcept
{
    // Lane k is voice k / 2's microphone k % 2. With one voice, lanes 2 and 3
    // repeat lanes 0 and 1: they read the same lines and are neither written
    // back nor stored.
    const auto voiceOf = [&] (int lane) -> RotaryRotorVoice& { return *voices[lane >> 1]; };
    const FractionalDelayLine* const lines[4]{&voices[0]->lines[0], &voices[0]->lines[1], &voices[1]->lines[0], &voices[1]->lines[1]};
    const auto lanes = [&] (auto&& of) { return _mm_setr_ps (of (0), of (1), of (2), of (3)); };
    const auto filterOf = [&] (int lane) -> RotaryDirectionalFilter& { return voiceOf (lane).filters[(size_t)(lane & 1)]; };

    auto delayMs = lanes ([&] (int k) { return voiceOf (k).current[(size_t)(k & 1)].delayMs; });
    auto gain = lanes ([&] (int k) { return voiceOf (k).current[(size_t)(k & 1)].gain; });
    const auto delayStep = lanes ([&] (int k) { return voiceOf (k).increments[(size_t)(k & 1)].delayMs; });
    const auto gainStep = lanes ([&] (int k) { return voiceOf (k).increments[(size_t)(k & 1)].gain; });
    auto upper = lanes ([&] (int k) { return filterOf (k).weights[0]; });
    auto body = lanes ([&] (int k) { return filterOf (k).weights[1]; });
    const auto upperStep = lanes ([&] (int k) { return filterOf (k).weightIncrements[0]; });
    const auto bodyStep = lanes ([&] (int k) { return filterOf (k).weightIncrements[1]; });
    const auto upperTarget = lanes ([&] (int k) { return filterOf (k).targetWeights[0]; });
    const auto bodyTarget = lanes ([&] (int k) { return filterOf (k).targetWeights[1]; });
    auto split = lanes ([&] (int k) { return filterOf (k).splitState; });
    auto wide = lanes ([&] (int k) { return filterOf (k).wideState; });
    auto lowCut = lanes ([&] (int k) { return filterOf (k).lowCutState; });
    const auto splitCoefficient = lanes ([&] (int k) { return filterOf (k).splitCoefficient; });
    const auto splitComplement = lanes ([&] (int k) { return filterOf (k).splitComplement; });
    const auto wideCoefficient = lanes ([&] (int k) { return filterOf (k).wideCoefficient; });
    const auto wideComplement = lanes ([&] (int k) { return filterOf (k).wideComplement; });
    const auto lowCutCoefficient = lanes ([&] (int k) { return filterOf (k).lowCutCoefficient; });
    const auto lowCutComplement = lanes ([&] (int k) { return filterOf (k).lowCutComplement; });
    const auto longestMs = lanes ([&] (int k) { return voiceOf (k).maxMicDelayMs; });
    const auto perMs = lanes ([&] (int k) { return voiceOf (k).samplesPerMs; });
    const auto shortestDelay = lanes ([&] (int k) { return voiceOf (k).shortestDelaySamples; });
    const auto longestDelay = lanes ([&] (int k) { return voiceOf (k).longestDelaySamples; });
    const auto output = lanes ([&] (int k) { return voiceOf (k).outputGain; });
    auto rampRemaining = voices[0]->filters[0].rampRemaining;

    const auto shortestMs = _mm_set1_ps (0.2f), minimumDelay = _mm_set1_ps (minimumDelaySamples);
    const auto gainCeiling = _mm_set1_ps (2.0f), largest = _mm_set1_ps (3.4028235e38f);
    const auto size = voices[0]->lines[0].size;
    const auto ringSize = _mm_set1_epi32 ((int)size);
    // A read at position p uses the samples p - 1 to p + 2, which lie inside the ring for p from 1
    // to size - 3. With a size of 317 that means 1 to 314.
    const auto lastInterior = _mm_set1_epi32 ((int)size - 2);

    // What processSample writes into the lines (a non-finite sample as 0),
    // for the whole stretch at once: the writes do not depend on the reads.
    constexpr int stretch = 64;
    alignas (16) float written[4][stretch];
    for (int start = 0; start < n; start += stretch)
    {
        const auto count = std::min (stretch, n - start);
        for (int v = 0; v < voiceCount; ++v)
        {
            const auto& voice = *voices[v];
            const auto* l = inputs[2 * v] + start;
            const auto* r = inputs[2 * v + 1] + start;
            for (int i = 0; i < count; ++i)
            {
                const auto x0 = voice.directFeed * l[i] + voice.crossfeed * r[i];
                const auto x1 = voice.directFeed * r[i] + voice.crossfeed * l[i];
                // A non-finite sample left in the ring would be read again by the interpolation
                // around it, so it is stored as 0.
                written[2 * v][i] = std::isfinite (x0) ? x0 : 0.0f;
                written[2 * v + 1][i] = std::isfinite (x1) ? x1 : 0.0f;
            }
        }

        auto writePosition = voices[0]->lines[0].writePosition;
        for (int i = 0; i < count; ++i)
        {
            // Only the lanes of real voices write; with one voice the repeated lanes share these
            // same lines.
            for (int k = 0; k < 2 * voiceCount; ++k)
                lines[k]->data[writePosition] = written[k][i];
            // Moves on before the read, so the position handed to positionFour is one past the
            // newest sample.
            writePosition = writePosition + 1 >= size ? 0 : writePosition + 1;

            // renderMic's delay on every lane.
            delayMs = _mm_add_ps (delayMs, delayStep);
            gain = _mm_add_ps (gain, gainStep);
            const auto below = _mm_cmplt_ps (delayMs, shortestMs);
            // The operand order counts: _mm_min_ps returns its second operand when either is NaN,
            // so a NaN delay reads at the longest one, as in renderMic.
            const auto delay = _mm_or_ps (_mm_and_ps (below, shortestDelay), _mm_andnot_ps (below, _mm_mul_ps (_mm_min_ps (delayMs, longestMs), perMs)));
            const auto atLeast = _mm_cmpge_ps (delay, minimumDelay);
            const auto clamped = _mm_or_ps (_mm_and_ps (atLeast, _mm_min_ps (longestDelay, delay)), _mm_andnot_ps (atLeast, minimumDelay));

            // The line's float read on every lane (FractionalDelayLine::readFour's
            // operations, for lines written all the way round that share one
            // size and write position): the position in the ring, the
            // Lagrange weights of its fraction, four taps per lane.
            __m128i whole;
            __m128 f;
            FractionalDelayLine::positionFour (_mm_set1_epi32 ((int)writePosition), clamped, ringSize, whole, f);

            alignas (16) std::int32_t index[4];
            _mm_store_si128 ((__m128i*)index, whole);
            __m128 x0, x1, x2, x3;
            const auto interior = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()), _mm_cmplt_epi32 (whole, lastInterior));
            // All four lanes must be interior for the direct loads; a single one near the ring's
            // end sends the group through the wrapped reads below.
            if (_mm_movemask_ps (_mm_castsi128_ps (interior)) == 15)
            {
                const float* const data[4]{lines[0]->data, lines[1]->data, lines[2]->data, lines[3]->data};
                FractionalDelayLine::loadInteriorTapsFour (data, index, x0, x1, x2, x3);
            }
            else
            {
                // Taps across the ring's end.
                const auto ring = (int)size;
                alignas (16) float x[4][4];
                for (std::size_t k = 0; k < 4; ++k)
                {
                    const auto at = std::min (std::max (index[k], 0), ring - 1);
                    const auto* samples = lines[k]->data;
                    // Each tap wraps on its own. In a ring of 317, position 316 reads 315, 316, 0
                    // and 1, and position 0 reads 316, 0, 1 and 2.
                    x[0][k] = samples[at == 0 ? ring - 1 : at - 1];
                    x[1][k] = samples[at];
                    x[2][k] = samples[at + 1 >= ring ? 0 : at + 1];
                    x[3][k] = samples[at + 2 >= ring ? at + 2 - ring : at + 2];
                }
                x0 = _mm_load_ps (x[0]);
                x1 = _mm_load_ps (x[1]);
                x2 = _mm_load_ps (x[2]);
                x3 = _mm_load_ps (x[3]);
            }
            const auto read = FractionalDelayLine::lagrangeFour (f, x0, x1, x2, x3);

            // RotaryDirectionalFilter::process on every lane.
            if (rampRemaining > 0)
            {
                // The last step sets the target weights outright, so the rounding of the added
                // steps does not remain in the tone.
                if (--rampRemaining == 0)
                {
                    upper = upperTarget;
                    body = bodyTarget;
                }
                else
                {
                    upper = _mm_add_ps (upper, upperStep);
                    body = _mm_add_ps (body, bodyStep);
                }
            }
            // Two one-pole low-passes run on the delayed signal, and the tone is their sum
            // weighted by upper and body. A third one follows the tone, and subtracting it below
            // takes out the lowest frequencies.
            split = _mm_add_ps (_mm_mul_ps (splitCoefficient, split), _mm_mul_ps (splitComplement, read));
            wide = _mm_add_ps (_mm_mul_ps (wideCoefficient, wide), _mm_mul_ps (wideComplement, read));
            const auto tone = _mm_add_ps (_mm_mul_ps (wide, upper), _mm_mul_ps (split, body));
            lowCut = _mm_add_ps (_mm_mul_ps (lowCutCoefficient, lowCut), _mm_mul_ps (lowCutComplement, tone));

            // × the gain held to [0, 2] × the output gain; a non-finite result is 0.
            const auto out = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (tone, lowCut), _mm_min_ps (_mm_max_ps (gain, _mm_setzero_ps()), gainCeiling)), output);
            const auto finite = _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), out), largest), out);
            alignas (16) float mics[4];
            _mm_store_ps (mics, finite);
            for (int k = 0; k < 2 * voiceCount; ++k)
                outputs[k][start + i] = mics[k];
        }
        // Both lines of a voice move together, which keeps their positions equal for the next
        // canRunSideBySide check. The next stretch also picks up its position from here.
        for (int v = 0; v < voiceCount; ++v)
            voices[v]->lines[0].writePosition = voices[v]->lines[1].writePosition = writePosition;
    }

    alignas (16) float state[7][4];
    _mm_store_ps (state[0], delayMs);
    _mm_store_ps (state[1], gain);
    _mm_store_ps (state[2], upper);
    _mm_store_ps (state[3], body);
    _mm_store_ps (state[4], split);
    _mm_store_ps (state[5], wide);
    _mm_store_ps (state[6], lowCut);
    // Copies back only the lanes of real voices. Every value the loop changed has to return here,
    // including the ramp counter for each filter, or the next block, whichever path it takes,
    // would start from old state.
    for (int k = 0; k < 2 * voiceCount; ++k)
    {
        auto& mic = voiceOf (k).current[(size_t)(k & 1)];
        mic.delayMs = state[0][k];
        mic.gain = state[1][k];
        auto& filter = filterOf (k);
        filter.weights = {state[2][k], state[3][k]};
        filter.splitState = state[4][k];
        filter.wideState = state[5][k];
        filter.lowCutState = state[6][k];
        filter.rampRemaining = rampRemaining;
    }
}
} // namespace marlume::fx

// The voice filter cores per voice and through their four-voice batch
// kernels: four stereo voices at 48 kHz, 512-sample blocks. The counter
// "stereo_voices_rt" says how many stereo voices one core keeps up with in
// real time on one thread.

#include "synth/filter/AnalogLadderCore.h"
#include "synth/filter/AnalogSvfCore.h"
#include "synth/filter/FourPoleLadder.h"
#include "synth/filter/StateVariableStage.h"
#include "synth/filter/SynthCombFilter.h"
#include "synth/filter/SynthFormantFilter.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

namespace
{
using namespace marlume::synth;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The batch kernels take exactly this many voices per call, and Voices lists its four pointers by
// hand, so this count cannot change on its own.
constexpr int numVoices = 4;

/** Band-limited-ish input for four voices and two channels. */
struct VoiceInput
{
    // The fixed seed gives every filter, in both batch settings, the same independent uniform
    // samples from -0.5 up to 0.5, so rows can be compared between runs.
    VoiceInput()
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> level (-0.5f, 0.5f);
        for (auto& channel : samples)
            for (auto& frame : channel)
                for (auto& v : frame)
                    v = level (random);
    }

    // Indexed by channel, frame, then voice: the four voices of one frame lie side by side, so one
    // inner array can go straight to a batch kernel.
    std::array<std::array<std::array<float, numVoices>, blockSize>, 2> samples{};
};

const VoiceInput& input()
{
    // Built on the first call and then shared. runBlocks fetches it before its timed loop, so
    // generating the noise is not measured.
    static const VoiceInput shared;
    return shared;
}

void reportRate (benchmark::State& state)
{
    // One iteration covers 4 * 512 / 48000 = 0.0427 voice-seconds, and kIsRate divides the total
    // by the elapsed time. At 100 microseconds per iteration the counter would read about 427
    // voices.
    state.counters["stereo_voices_rt"] =
        benchmark::Counter ((double)state.iterations() * numVoices * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

/** Runs one block of four stereo voices, per voice or batched. */
template <typename Cores, typename Single, typename Batch>
void runBlocks (benchmark::State& state, Cores& cores, Single&& single, Batch&& batch)
{
    const auto batched = state.range (0) != 0;
    const auto& x = input().samples;
    std::array<float, numVoices> out{};
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            // Channels alternate within each frame, so one iteration makes 1024 batch calls or
            // 4096 single calls. The filter state is not reset between iterations; it runs on from
            // one block into the next, which repeats the same noise.
            for (const int channel : {0, 1})
            {
                if (batched)
                {
                    batch (cores, x[(std::size_t)channel][(std::size_t)n], out, channel);
                }
                else
                {
                    // Here cores holds pointers, and each voice is advanced by its own call. The
                    // batch branch hands over the whole pointer array and fills all of out at
                    // once.
                    for (std::size_t v = 0; v < numVoices; ++v)
                        out[v] = single (*cores[v], channel, x[(std::size_t)channel][(std::size_t)n][v]);
                }
                // Marks the outputs as used; without it the compiler could drop filter work whose
                // result nobody reads.
                benchmark::DoNotOptimize (out);
            }
        }
    }
    reportRate (state);
}

template <typename Core>
struct Voices
{
    std::array<Core, numVoices> cores;
    // These point into this object's own cores. A copied Voices would still point at the source's
    // cores, so each benchmark builds one in place and passes the pointers by reference.
    std::array<Core*, numVoices> pointers{&cores[0], &cores[1], &cores[2], &cores[3]};
};

void ladder24 (benchmark::State& state)
{
    Voices<FourPoleLadder> v;
    // The voices get 400, 800, 1200 and 1600, so the batch kernel has to work with different
    // coefficients in each lane. Setup happens once, before the timed loop, and is not part of the
    // figure.
    for (std::size_t i = 0; i < numVoices; ++i)
        v.cores[i].updateSymmetric (sampleRate, 400.0f * (float)(i + 1), 0.6f);
    runBlocks (
        state, v.pointers, [] (FourPoleLadder& l, int c, float s)
        { return l.processSample (c, s); },
        [] (auto& p, auto& in, auto& out, int c)
        { FourPoleLadder::processNoiseFreeBatch (p, in, out, c); });
}

void stateVariable (benchmark::State& state)
{
    Voices<StateVariableStage> v;
    for (std::size_t i = 0; i < numVoices; ++i)
        for (const int c : {0, 1})
            v.cores[i].update (c, sampleRate, 400.0f * (float)(i + 1), 4.0f, 0.6f);
    // Both callbacks must name the same filter type, or the two rows would compare different work.
    runBlocks (
        state, v.pointers, [] (StateVariableStage& s, int c, float x)
        { return s.processSample (c, x, FilterType::lowPass12); },
        [] (auto& p, auto& in, auto& out, int c)
        { StateVariableStage::processBatch (p, in, out, FilterType::lowPass12, c); });
}

void lowPass18 (benchmark::State& state)
{
    Voices<SynthLowPass18> v;
    // The batch kernel belongs to the inner three-pole ladder and takes pointers to it, not to
    // SynthLowPass18. The per-voice path uses the same pointers, so both rows measure the ladder
    // without its wrapper. They stay valid only while v lives.
    std::array<VariablePoleTptLadder<3>*, numVoices> ladders;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        // The sample rate is given only here, as update has no argument for it, so prepare comes
        // first.
        v.cores[i].prepare (sampleRate);
        v.cores[i].update (0, 400.0f * (float)(i + 1), 0.6f);
        v.cores[i].update (1, 400.0f * (float)(i + 1), 0.6f);
        ladders[i] = &v.cores[i].getLadder();
    }
    runBlocks (
        state, ladders, [] (VariablePoleTptLadder<3>& l, int c, float x)
        { return l.processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { VariablePoleTptLadder<3>::processBatch (p, in, out, c); });
}

void lowPass36 (benchmark::State& state)
{
    Voices<SynthLowPass36> v;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        v.cores[i].prepare (sampleRate);
        v.cores[i].update (0, 400.0f * (float)(i + 1), 0.6f);
        v.cores[i].update (1, 400.0f * (float)(i + 1), 0.6f);
    }
    // Unlike the 18 dB case, the batch kernel takes the outer filters, while the per-voice path
    // fetches the inner ladder on every sample.
    runBlocks (
        state, v.pointers, [] (SynthLowPass36& f, int c, float x)
        { return f.getLadder().processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { SynthLowPass36::processBatch (p, in, out, c); });
}

void comb (benchmark::State& state)
{
    Voices<SynthCombFilter> v;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        v.cores[i].prepare (sampleRate);
        // Both channels of a voice share one setting, while the voices differ: 110, 220, 330 and
        // 440.
        v.cores[i].setChannelParameters (0, 110.0f * (float)(i + 1), 0.8f);
        v.cores[i].setChannelParameters (1, 110.0f * (float)(i + 1), 0.8f);
    }
    runBlocks (
        state, v.pointers, [] (SynthCombFilter& f, int c, float x)
        { return f.processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { SynthCombFilter::processBatch (p, in, out, c); });
}

void formant (benchmark::State& state)
{
    Voices<SynthFormantFilter> v;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        v.cores[i].prepare (sampleRate);
        // The second argument is the voice index, 0 to 3, so only that value differs between the
        // voices; 3000 and 0.6 are common to all four.
        v.cores[i].update (0, (float)i, 3000.0f, 0.6f);
        v.cores[i].update (1, (float)i, 3000.0f, 0.6f);
    }
    runBlocks (
        state, v.pointers, [] (SynthFormantFilter& f, int c, float x)
        { return f.processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { SynthFormantFilter::processBatch (p, in, out, c); });
}

void analogLadder24 (benchmark::State& state)
{
    Voices<analog::AnalogLadderCore<4>> v;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        v.cores[i].reset (sampleRate);
        v.cores[i].updateCoefficients (0, 400.0f * (float)(i + 1), 0.6f, sampleRate);
        v.cores[i].updateCoefficients (1, 400.0f * (float)(i + 1), 0.6f, sampleRate);
    }
    // The empty batch callback is there only because runBlocks needs one. It must not be selected:
    // it would time empty calls and report a meaningless rate.
    runBlocks (
        state, v.pointers, [] (analog::AnalogLadderCore<4>& l, int c, float x)
        { return l.processSample (c, x); },
        [] (auto&, auto&, auto&, int) {});
}

void analogStateVariable (benchmark::State& state)
{
    Voices<analog::AnalogSvfCore> v;
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        v.cores[i].reset (sampleRate);
        // The rate is passed to reset alone here, whereas the analog ladder also takes it with
        // every coefficient update.
        v.cores[i].updateCoefficients (0, 400.0f * (float)(i + 1), 0.6f);
        v.cores[i].updateCoefficients (1, 400.0f * (float)(i + 1), 0.6f);
    }
    runBlocks (
        state, v.pointers, [] (analog::AnalogSvfCore& s, int c, float x)
        { return s.processSample (c, x, analog::AnalogSvfCore::lowPass); },
        [] (auto&, auto&, auto&, int) {});
}
} // namespace

// Argument 0 runs the voices one by one and 1 runs the batch kernel, shown as batch:0 and batch:1
// in the row name.
BENCHMARK (ladder24)->Arg (0)->Arg (1)->ArgName ("batch");
BENCHMARK (stateVariable)->Arg (0)->Arg (1)->ArgName ("batch");
BENCHMARK (lowPass18)->Arg (0)->Arg (1)->ArgName ("batch");
BENCHMARK (lowPass36)->Arg (0)->Arg (1)->ArgName ("batch");
BENCHMARK (comb)->Arg (0)->Arg (1)->ArgName ("batch");
BENCHMARK (formant)->Arg (0)->Arg (1)->ArgName ("batch");
// Registered with 0 only, because its batch callback does nothing; the same holds for the next
// row.
BENCHMARK (analogLadder24)->Arg (0)->ArgName ("batch");
BENCHMARK (analogStateVariable)->Arg (0)->ArgName ("batch");

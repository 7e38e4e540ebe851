// The voice filter as a voice plays it: control step and one stereo sample,
// at 48 kHz in 512-sample blocks with the cutoff moved once per block. The
// counter "voice_sample" is the time per voice and sample; the batch cases
// compare processDynamicFilterBatch with four per-voice calls.

#include "synth/filter/VoiceFilter.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace marlume::synth;

// Times the voice filter in three ways: one voice at a time, four voices per batch call, and two
// groups of four over whole blocks. The first two run the same parameters, input and cutoff sweep,
// so their counters can be compared directly. The third first lets its filters run on a constant
// input, then leaves their parameters alone. Input noise is generated once and shared, while each
// benchmark call builds its own filters.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Voices::group lists four filter pointers by hand, so this number cannot change alone.
constexpr int numVoices = 4;

struct Input
{
    Input()
    {
        // The fixed seed repeats the same noise on each run, so timings are taken on equal data.
        std::mt19937 random (17);
        std::uniform_real_distribution<float> level (-0.5f, 0.5f);
        for (auto& channel : samples)
            for (auto& frame : channel)
                for (auto& v : frame)
                    v = level (random);
    }
    // Indexed by channel, sample, voice. The four voices of one sample lie side by side, so
    // x[0][n] can be passed whole as the batch's lane array.
    std::array<std::array<std::array<float, numVoices>, blockSize>, 2> samples{};
};

const Input& input()
{
    static const Input shared;
    return shared;
}

// The values 0 to 4 travel through the benchmark argument and appear in the report, so reordering
// them renames the results.
enum Case : int
{
    lowPass24Stereo,
    lowPass24Mono,
    lowPass24Analog,
    comb,
    formant
};

// Cutoffs are spread by voice index, 300, 600, 900 and 1200 Hz, so the lanes of a batch do not
// share one setting.
FilterParameters parametersFor (int which, std::size_t voice)
{
    FilterParameters p;
    p.type = which == comb ? 7 : (which == formant ? 8 : 1);
    p.cutoffHz = 300.0f * (float)(voice + 1);
    p.resonance = 0.6f;
    p.driveDb = 6.0f;
    p.vowel = 1.5f;
    p.analog = which == lowPass24Analog;
    return p;
}

// The filters hold the address of cache, and group holds the addresses of filters. A copied or
// moved Voices would still point into the old object, so it has to stay where it was built.
struct Voices
{
    explicit Voices (int which)
    {
        for (std::size_t v = 0; v < numVoices; ++v)
        {
            // The cache is attached first, so it is already in place for the calls that follow.
            filters[v].setMathCache (&cache);
            filters[v].prepare (sampleRate);
            filters[v].setParameters (parametersFor (which, v), true);
            filters[v].reset();
        }
    }

    /** A slow cutoff sweep, one new target per block, as a modulated voice does. */
    void moveCutoffs (int block)
    {
        // The factor swings between 0.75 and 1.25, so voice 0 moves between 225 and 375 Hz. One
        // full cycle takes 2 * pi / 0.05, about 126 blocks.
        for (std::size_t v = 0; v < numVoices; ++v)
            filters[v].setCutoffTargetHz (300.0f * (float)(v + 1) * (1.0f + 0.25f * std::sin (0.05f * (float)block)));
    }

    // Declared before the filters that point to it, so it is destroyed after them.
    FilterMathCache cache;
    std::array<VoiceFilter, numVoices> filters;
    VoiceFilter::Group group{&filters[0], &filters[1], &filters[2], &filters[3]};
};

// kInvert turns the rate into seconds per item. For 1000 iterations in 0.1 s there are 1000 * 4 *
// 512 = 2048000 voice samples, hence about 48.8 ns each, and 42.67 s of audio in 0.1 s, or about
// 427 voices in real time.
void reportPerVoiceSample (benchmark::State& state)
{
    const auto voiceSamples = (double)state.iterations() * numVoices * blockSize;
    state.counters["voice_sample"] = benchmark::Counter (voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["stereo_voices_rt"] = benchmark::Counter (voiceSamples / sampleRate, benchmark::Counter::kIsRate);
}

/** Per voice: advanceControlState and processStereoWithCurrentControl. */
void perVoice (benchmark::State& state)
{
    const auto which = (int)state.range (0);
    // Except in the stereo case, the right input repeats the left sample.
    const auto mono = which != lowPass24Stereo;
    Voices voices (which);
    const auto& x = input().samples;
    // Counts on across iterations, so the sweep continues instead of restarting with each block.
    int block = 0;
    for (auto _ : state)
    {
        voices.moveCutoffs (block++);
        for (std::size_t n = 0; n < blockSize; ++n)
        {
            for (std::size_t v = 0; v < numVoices; ++v)
            {
                auto& f = voices.filters[v];
                // The control step comes before the audio step on every sample, as
                // processStereoWithCurrentControl works with the control state as it stands.
                f.advanceControlState();
                const auto out = f.processStereoWithCurrentControl (x[0][n][v], mono ? x[0][n][v] : x[1][n][v]);
                benchmark::DoNotOptimize (out);
            }
        }
    }
    reportPerVoiceSample (state);
}

/** Four voices through processDynamicFilterBatch. */
void batch (benchmark::State& state)
{
    const auto which = (int)state.range (0);
    const auto mono = which != lowPass24Stereo;
    Voices voices (which);
    const auto& x = input().samples;
    VoiceFilter::LaneSamples left, right;
    int block = 0;
    for (auto _ : state)
    {
        voices.moveCutoffs (block++);
        for (std::size_t n = 0; n < blockSize; ++n)
        {
            VoiceFilter::processDynamicFilterBatch (voices.group, x[0][n], mono ? x[0][n] : x[1][n], left, right);
            benchmark::DoNotOptimize (left);
            benchmark::DoNotOptimize (right);
        }
    }
    reportPerVoiceSample (state);
}

/** Eight held voices' LP 24 in two groups of four through
    processCurrentSymmetricLadderBatchRuns, 512 samples per call (the
    synthesiser's run for a chord whose filters have settled); eight_lanes 1:
    both groups in one AVX register (where the processor has AVX). */
void symmetricLadderRuns (benchmark::State& state)
{
    // Without AVX the argument 1 falls back to the same path as 0, and both rows then measure the
    // same work.
    const bool eightLanes = state.range (0) != 0 && juce::SystemStats::hasAVX();
    Voices first (lowPass24Mono), second (lowPass24Mono);
    const auto& x = input().samples;
    // The run call wants one contiguous array per voice, so the shared noise is transposed here.
    // Group 0 takes the left channel and group 1 the right, which gives the eight voices different
    // input.
    std::array<std::array<std::vector<float>, 4>, 2> in, out;
    for (std::size_t g = 0; g < 2; ++g)
        for (std::size_t v = 0; v < 4; ++v)
        {
            in[g][v].resize (blockSize);
            out[g][v].resize (blockSize);
            for (std::size_t n = 0; n < blockSize; ++n)
                in[g][v][n] = x[g][n][v];
        }
    // Runs 20000 samples, about 0.42 s at 48 kHz, with equal left and right input and no new
    // cutoff target, so that the timed part starts from settled filters.
    for (auto* voices : {&first, &second})
        for (int n = 0; n < 20000; ++n)
            for (auto& f : voices->filters)
            {
                f.advanceControlState();
                f.processStereoWithCurrentControl (0.1f, 0.1f);
            }
    const auto pointers = [] (auto& lanes)
    {
        return std::array<decltype (lanes[0].data()), 4>{lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data()};
    };
    const auto in0 = pointers (in[0]), in1 = pointers (in[1]);
    // An array of float pointers does not convert to an array of const float pointers, so each
    // element is copied over. The vectors are not resized after this, which keeps the pointers
    // valid.
    const std::array<const float*, 4> firstIn{in0[0], in0[1], in0[2], in0[3]}, secondIn{in1[0], in1[1], in1[2], in1[3]};
    for (auto _ : state)
    {
        VoiceFilter::processCurrentSymmetricLadderBatchRuns (first.group, firstIn, pointers (out[0]), second.group, secondIn,
                                                             pointers (out[1]), blockSize, eightLanes);
        benchmark::DoNotOptimize (out[0][0].data());
    }
    // Counted here because reportPerVoiceSample assumes four voices, and this benchmark runs
    // eight.
    const auto voiceSamples = (double)state.iterations() * 8 * blockSize;
    state.counters["voice_sample"] = benchmark::Counter (voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A new Case value is benchmarked by perVoice and batch once it is added to this list.
void cases (benchmark::internal::Benchmark* b)
{
    b->ArgName ("case");
    for (const auto c : {lowPass24Stereo, lowPass24Mono, lowPass24Analog, comb, formant})
        b->Arg (c);
}
} // namespace

BENCHMARK (perVoice)->Apply (cases);
BENCHMARK (batch)->Apply (cases);
BENCHMARK (symmetricLadderRuns)->ArgName ("eight_lanes")->Arg (0)->Arg (1);

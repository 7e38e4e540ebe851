// Per-block cost of the delays, the chorus and the rotary speaker at 48 kHz
// stereo, processing only; audio_s_per_s is the real-time factor.

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace marlume;

// The values are passed as the benchmark's first argument and cast back in `rackTimeEffect`, so
// their order must stay in step with the list of settings above the registration.
enum Setting
{
    delayClean,
    delayTape,
    pingPong,
    chorusBoth,
    rotaryFast
};

// Fills one table of values for all settings; the effects read the same block, and only the tape
// setting changes an entry.
fx::RackEffectParameterBlock blockFor (Setting setting)
{
    fx::RackEffectParameterBlock block;
    // Counts the full capacity, so the highest index set below, 133, lies inside the counted
    // range; entries not in the table keep the block's initial values.
    block.count = fx::RackEffectParameterBlock::capacity;
    const std::pair<int, float> values[]{
        {21, 0.4f},
        {22, 0.6f},
        {23, 0.2f},
        {24, 250.0f},
        {25, 375.0f},
        {26, 320.0f},
        {27, 7.0f},
        {28, 10.0f},
        {29, 9.0f},
        {30, 90.0f},
        {31, 10000.0f},
        {32, 1.1f},
        {33, 0.15f},
        {36, 1.0f},
        {57, 1.0f},
        {86, 0.4f},
        {87, 0.6f},
        {88, 0.2f},
        {89, 320.0f},
        {90, 9.0f},
        {91, 90.0f},
        {92, 10000.0f},
        {93, 1.1f},
        {94, 0.15f},
        {96, 1.0f},
        {98, 1.0f},
        {125, 1.0f},
        {126, 1.0f},
        {127, 1.0f},
        {128, 0.6f},
        {130, 1.0f},
        {131, 0.7f},
        {133, 1.0f},
    };
    for (const auto& [index, value] : values)
        block.values[(size_t)index] = value;
    if (setting == delayTape)
        block.values[54] = 2.0f;
    return block;
}

fx::FxDescriptor descriptorFor (Setting setting)
{
    switch (setting)
    {
        case pingPong:
            return fx::createPingPongDelayDescriptor();
        case chorusBoth:
            return fx::createBbdChorusDescriptor();
        case rotaryFast:
            return fx::createRotaryDescriptor();
        // Serves `delayClean` and `delayTape` alike: both run the same effect and differ only in
        // value 54 of the block.
        default:
            return fx::createStereoDelayDescriptor();
    }
}

void rackTimeEffect (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const auto setting = (Setting)state.range (0);
    const auto blockSize = (int)state.range (1);

    fx::RackProcessorCreationContext context;
    context.identity = {1, 1, "00112233445566778899aabbccddeeff"};
    context.seed = 42;
    auto processor = descriptorFor (setting).createProcessor (context);
    const auto block = blockFor (setting);
    // Set before `prepare`, so the processor is prepared with the same state that the timed loop
    // then repeats.
    processor->setParameterState (block);
    processor->prepare ({sampleRate, blockSize, 2});

    // Music-like input: a chord with a little noise, so no path idles on silence.
    juce::AudioBuffer<float> source (2, 48000), buffer (2, blockSize);
    // A fixed seed gives the same noise on every run, so timings compare on equal input.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    // `c` shifts the middle tone by one radian in the second channel and each sample draws its own
    // noise, so the two channels differ. The peak stays below 0.2 * 3 + 0.02 = 0.62.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.2f * (float)(std::sin (0.0572 * i) + std::sin (0.0721 * i + c) + std::sin (0.0857 * i)) + noise (random));

    int position = 0;
    for (auto _ : state)
    {
        // Starts again when a whole block no longer fits. Blocks of 64 use all 48000 samples in
        // 750 steps; blocks of 512 fit 93 times, up to 47616, and the last 384 samples are left
        // out.
        if (position + blockSize > source.getNumSamples())
            position = 0;
        // `process` works in place, so the input is copied afresh; otherwise the effect would be
        // fed its own output.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;
        processor->setParameterState (block);
        processor->process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Seconds of audio processed: 1500 blocks of 64 are 96000 samples, or 2 s. `kIsRate` then
    // divides this by the measured time.
    const auto audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

// Settings: 0 delay clean, 1 delay tape, 2 ping-pong, 3 chorus I+II, 4 rotary fast.
BENCHMARK (rackTimeEffect)->ArgsProduct ({{delayClean, delayTape, pingPong, chorusBoth, rotaryFast}, {64, 512}})->ArgNames ({"effect", "block"});

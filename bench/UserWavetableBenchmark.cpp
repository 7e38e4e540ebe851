// Compiling a user wavetable: a Document of 256 frames of 2048 samples (the
// largest a Document may be) taken to 256 frames at 38 band-limited levels.
// Runs on the message thread when a table is selected or a state restored.
// And the Auto WAV import of a recorded note: 1 s at 48 kHz.

#include "tests/wavetable/authoring/WavTestFiles.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/authoring/WavImport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace marlume::wavetable;

authoring::Document largestDocument()
{
    constexpr int frameSize = 2048;
    constexpr int frames = 256;
    std::vector<float> samples ((std::size_t)frameSize * frames);

    // A pulse whose width sweeps across the frames: every frame is rich.
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] = n < frameSize * (0.05 + 0.9 * f / (frames - 1.0)) ? 0.8f : -0.8f;

    authoring::Document document;
    authoring::Document::fromFrames ("Sweep", frameSize, samples, authoring::SourceKind::newTable, {}, document);
    return document;
}

void compileLargestDocument (benchmark::State& state)
{
    const auto document = largestDocument();

    for (auto _ : state)
    {
        std::shared_ptr<const UserWavetable> table;
        const auto result = UserWavetable::compile (document, table);
        benchmark::DoNotOptimize (table);

        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
    }
}
BENCHMARK (compileLargestDocument)->Unit (benchmark::kMillisecond)->UseRealTime();

void autoImportOneSecondNote (benchmark::State& state)
{
    // A 16-bit mono note of 440 Hz with ten decaying harmonics.
    std::vector<float> note (48000);

    for (std::size_t i = 0; i < note.size(); ++i)
    {
        double x = 0.0;

        for (int k = 1; k <= 10; ++k)
            x += 0.3 / k * std::sin (6.283185307179586 * 440.0 * k * (double)i / 48000.0);

        note[i] = (float)x;
    }

    const auto bytes = authoring::test::monoFile (note);
    authoring::ImportOptions options; // Auto, mixed channels, conditioned

    for (auto _ : state)
    {
        authoring::Document document;
        authoring::PitchImportReport report;
        const auto result = authoring::importWav (bytes.data(), bytes.size(), options, "Note", document, &report);
        benchmark::DoNotOptimize (document);

        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
    }
}
BENCHMARK (autoImportOneSecondNote)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

// Where the synthesiser's first instance spends its time and memory, stage by
// stage, in one process: the pack's store (whole-file digest and index), the
// 30 wavetable assets read (decrypt and inflate) and decoded one after
// another, the bank loaded on one thread and on all cores, the sample bank,
// the parameter layout, and the processor created and prepared (its shared
// banks already failed fast here, as this executable has no pack beside it,
// so this is everything but the decoding).
//
//   marlume_startup_breakdown <bundle> [--instances-only]
//
// --instances-only skips the pack and bank stages (for profiling what a
// further instance costs).
//
// Prints "<stage> seconds=<wall time> rss_delta_mb=<resident growth>".
// Wall times on a loaded machine are noisy: run it several times.

#include "plugin/EditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "parameters/ParameterLayout.h"
#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "synth/EmbeddedSampleBank.h"
#include "tests/support/ScopedPresetFolders.h" // scratch HOME: the processor prepares preset folders
#include "wavetable/WavetableAssetDecoder.h"
#include "wavetable/WavetableBank.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
double residentMb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;

    return -1.0;
}

template <typename Function>
void stage (const char* name, Function&& function)
{
    const auto rss = residentMb();
    const auto start = std::chrono::steady_clock::now();
    function();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%-34s seconds=%.4f rss_delta_mb=%.1f\n", name, seconds, residentMb() - rss);
}

marlume::resources::PackIdentity compiledIdentity()
{
    return { marlume::resources::identity::key, marlume::resources::identity::expectedDigest,
             marlume::resources::identity::product };
}
} // namespace

int main (int argc, char** argv)
{
    using namespace marlume;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: marlume_startup_breakdown <bundle>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    const auto resources = juce::File (argv[1]).getChildFile ("Contents/Resources");
    const auto pack = resources.getChildFile ("Marlume.assets");
    const auto root = resources.getChildFile ("Marlume.assets.content");

    const bool instancesOnly = argc > 2 && juce::String (argv[2]) == "--instances-only";

    if (! instancesOnly)
    {
        std::unique_ptr<resources::ProtectedResources> store;
        stage ("store: digest and index", [&] { store = std::make_unique<resources::ProtectedResources> (pack, compiledIdentity()); });

        std::vector<juce::MemoryBlock> contents;
        stage ("30 assets: decrypt and inflate", [&]
        {
            for (const auto& row : wavetable::metadata)
                contents.push_back (store->read (juce::String (row.assetName.data(), row.assetName.size()) + ".bin"));
            for (const auto& row : wavetable::discreteAsset::metadata)
                contents.push_back (store->read (juce::String (row.assetName.data(), row.assetName.size()) + ".bin"));
        });

        {
            auto tables = std::make_unique<std::array<wavetable::WavetableBank::Table, wavetable::numBuiltInWavetables>>();
            auto banks = std::make_unique<std::array<wavetable::WavetableBank::DiscreteTable, wavetable::discreteAsset::numBanks>>();
            stage ("30 assets: decode into levels", [&]
            {
                juce::String error;
                for (int i = 0; i < wavetable::numBuiltInWavetables; ++i)
                    wavetable::WavetableAssetDecoder::decodeTable (contents[(size_t) i].getData(), contents[(size_t) i].getSize(),
                                                                   "asset", i, (*tables)[(size_t) i], error);
                for (int b = 0; b < wavetable::discreteAsset::numBanks; ++b)
                {
                    const auto& c = contents[(size_t) (wavetable::numBuiltInWavetables + b)];
                    wavetable::WavetableAssetDecoder::decodeDiscreteTable (c.getData(), c.getSize(), "asset", b, (*banks)[(size_t) b], error);
                }
            });
            contents.clear();
        }

        const auto storeFactory = [pack] { return std::make_unique<resources::ProtectedResources> (pack, compiledIdentity()); };

        for (const int workers : { 1, 0 })
        {
            resources::VirtualFolder folder (root, storeFactory);
            std::unique_ptr<wavetable::WavetableBank> bank;
            stage (workers == 1 ? "bank: store + load, one thread" : "bank: store + load, all cores",
                   [&] { bank = std::make_unique<wavetable::WavetableBank> (folder, workers); });
        }
    }

    stage ("sample bank: decode and kernels", [&]
    {
        const synth::EmbeddedSampleBank samples (juce::File (MARLUME_BENCH_SAMPLES_DIR));
    });

    stage ("parameter layout", [] { auto layout = parameters::createParameterLayout(); });

    std::unique_ptr<MARLUMEAudioProcessor> processor;
    stage ("processor: construct (no decode)", [&]
    { processor = std::make_unique<MARLUMEAudioProcessor> (product::makeSynthEditionDescription()); });
    stage ("processor: prepare 48 kHz, 512", [&] { processor->prepareToPlay (48000.0, 512); });
    std::unique_ptr<MARLUMEAudioProcessor> second;
    stage ("second processor: construct", [&]
    { second = std::make_unique<MARLUMEAudioProcessor> (product::makeSynthEditionDescription()); });
    stage ("second processor: prepare", [&] { second->prepareToPlay (48000.0, 512); });
    return 0;
}

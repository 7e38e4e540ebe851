// The arpeggiator page on the message thread: one paint of the particle
// field with all 1,176 particles alive and of the classic step editor with
// a playing step, at scale 1 and 2 (software rendering into an image, as
// the snapshot tool draws), and the MIDI groove reader on a 4 MiB file of
// dense note-ons (the largest it accepts).

#include "arp/ClassicArpGrooveReader.h"
#include "arp/NuvraArpVisualEvents.h"
#include "plugin/PluginProcessor.h"
#include "tests/ui/controls/RecordingControlHost.h"
#include "ui/synth/ClassicArpStepEditor.h"
#include "ui/synth/NuvraArpParticleField.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
/** JUCE and the processor live until the process ends, unfreed: tearing
    them down among the other statics at exit meets JUCE's shutdown list
    already destroyed. */
MARLUMEAudioProcessor& arpProcessor()
{
    static const auto* juceLibrary = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new MARLUMEAudioProcessor();
    juce::ignoreUnused (juceLibrary);
    return *processor;
}

void BM_ArpParticleFieldPaint (benchmark::State& state)
{
    arpProcessor();
    const auto scale = (float) state.range (0);
    auto ring = std::make_unique<marlume::arp::NuvraArpVisualEvents>();
    marlume::ui::NuvraArpParticleField field (ring.get());
    field.setBounds (0, 0, 678, 142);
    field.setActive (true);

    // 98 hits of one note per pitch class fill both of its arms (even hits
    // one, odd hits the other): every slot alive.
    auto block = std::make_unique<marlume::arp::ScheduledMidiBlock>();
    std::uint64_t id = 1;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        for (int hit = 0; hit < 98; ++hit)
        {
            marlume::arp::ScheduledMidiMessage message;
            message.noteOn = true;
            message.note = 48 + pitchClass;
            message.velocity = 30 + hit;
            message.noteId = id++;
            block->add (message);
        }
    marlume::arp::TransportSnapshot transport;
    transport.sampleRate = 48000.0;
    transport.numSamples = 64;
    ring->publish (*block, transport);
    field.refresh (0.0);
    if (field.getModel().countAlive() != marlume::ui::NuvraArpParticleModel::numSlots)
        state.SkipWithError ("not every particle is alive");

    juce::Image image (juce::Image::ARGB, (int) (678 * scale), (int) (142 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        field.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_ArpParticleFieldPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

/** Records what it is asked and opens no undo steps. */
using NoUndoHost = marlume::test::RecordingControlHost;

void BM_ClassicArpStepEditorPaint (benchmark::State& state)
{
    auto& processor = arpProcessor();
    const auto scale = (float) state.range (0);
    NoUndoHost host;
    marlume::ui::ClassicArpStepEditor editor (processor, host);
    editor.setBounds (0, 0, 678, 168);
    editor.applyPreset (0);
    juce::Image image (juce::Image::ARGB, (int) (678 * scale), (int) (168 * scale), true);
    for (auto _ : state)
    {
        editor.refreshUiFrame (1.0 / 24.0);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_ClassicArpStepEditorPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_GrooveImport4MiB (benchmark::State& state)
{
    // One track of note-ons with running status (three bytes each: delta,
    // note, velocity), filling the file to exactly 4 MiB.
    constexpr std::size_t size = marlume::arp::ClassicArpGrooveReader::maximumFileBytes;
    std::vector<std::uint8_t> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k' };
    const auto trackLength = (std::uint32_t) (size - bytes.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((std::uint8_t) (trackLength >> shift));
    bytes.insert (bytes.end(), { 0x00, 0x90, 60, 100 });
    while (bytes.size() + 3 <= size)
        bytes.insert (bytes.end(), { 0x01, 60, 100 });
    bytes.resize (size, 0);

    auto file = juce::File::createTempFile (".mid");
    file.replaceWithData (bytes.data(), bytes.size());
    for (auto _ : state)
    {
        const auto result = marlume::arp::ClassicArpGrooveReader::readFile (file, 0.25);
        if (result.outcome != marlume::arp::ClassicArpGrooveReader::Outcome::imported)
            state.SkipWithError ("the file was refused");
        benchmark::DoNotOptimize (result.offsets[1]);
    }
    file.deleteFile();
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) size);
}
BENCHMARK (BM_GrooveImport4MiB)->Unit (benchmark::kMillisecond);
} // namespace

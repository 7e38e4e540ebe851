// Pictures of the effect edition's editor views at scale 1 and 2 (its
// smallest window is the design size, 1160 x 742), drawn by the editor the
// effect edition's shell creates. An executable of its own: each edition's
// shell defines the plug-in's createEditor and createPluginFilter, so the
// two editions cannot share a process.
//
//     marlume_fx_editor_snapshots --output <folder> [--verify]
//
// Before every picture the processor plays a -3 dBFS sine for a quarter of a
// second, so the output meter shows a level.

#include "editions/effect/EffectEditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/SnapshotCheck.h"

#include <cmath>
#include <iostream>

namespace
{
namespace snapshots = marlume::snapshots;

constexpr snapshots::WindowSize fxWindowSizes[] { { "1", 1160, 742 }, { "2", 2320, 1484 } };

constexpr const char* fxViewNames[] { "fx-rack" };

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

/** A quarter of a second of a 440 Hz sine at -3 dBFS on both channels. */
void playSine (MARLUMEAudioProcessor& processor)
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;
    const auto amplitude = std::pow (10.0, -3.0 / 20.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    static std::int64_t sample = 0;
    for (int block = 0; block < (int) (0.25 * sampleRate) / blockSize; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) sample / sampleRate));
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, value);
        }
        processor.processBlock (buffer, midi);
    }
}

/** Puts the window into the view; false when the view cannot be shown. */
bool prepareView (const juce::String& view, juce::AudioProcessorEditor& editor)
{
    juce::ignoreUnused (editor);
    return view == "fx-rack";
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::File folder;
    bool verify = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument == "--output" && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (argument == "--verify")
            verify = true;
        else
            folder = juce::File();
    }
    if (folder == juce::File() || ! folder.createDirectory())
    {
        std::cerr << "usage: marlume_fx_editor_snapshots --output <folder> [--verify]\n";
        return 2;
    }

    int failures = 0;
    {
        MARLUMEAudioProcessor processor (marlume::product::makeEffectEditionDescription());
        processor.prepareToPlay (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setVisible (true);

        for (const juce::String view : fxViewNames)
            for (const auto& size : fxWindowSizes)
            {
                editor->setSize (size.width, size.height);
                playSine (processor);
                if (! prepareView (view, *editor))
                {
                    std::cerr << "The view " << view << " could not be prepared\n";
                    ++failures;
                    continue;
                }
                const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
                const auto file = snapshots::pictureFile (folder, view, size);
                if (! writePng (picture, file))
                {
                    std::cerr << "Cannot write " << file.getFullPathName() << "\n";
                    ++failures;
                }
            }
        juce::PopupMenu::dismissAllActiveMenus();
    }

    if (verify)
        for (const juce::String view : fxViewNames)
            for (const auto& size : fxWindowSizes)
            {
                const auto file = snapshots::pictureFile (folder, view, size);
                if (const auto problem = snapshots::checkPicture (file, size.width, size.height); problem.isNotEmpty())
                {
                    std::cerr << file.getFileName() << ": " << problem << "\n";
                    ++failures;
                }
            }

    std::cout << (failures == 0 ? "Pictures written to " : "Pictures with failures in ") << folder.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}

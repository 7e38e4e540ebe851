// Pictures of the effect edition's editor views at scale 1 and 2 (its
// smallest window is the design size, 1160 x 742), drawn by the editor the
// effect edition's shell creates. An executable of its own: each edition's
// shell defines the plug-in's createEditor and createPluginFilter, so the
// two editions cannot share a process.
//
//     marlume_fx_editor_snapshots --output <folder> [--verify]
//
// Before every picture the processor plays a -3 dBFS sine (0 dBFS for
// "fx-meter-full") while the editor's frame timer steps, so the output meter
// shows its level.

#include "editions/effect/EffectEditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/SnapshotCheck.h"
#include "ui/PluginEditor.h"
#include "ui/sections/ExpansionEditorHost.h"
#include "ui/sections/ExpansionConfirmation.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/OutputMeterControl.h"

#include <cmath>
#include <iostream>

namespace
{
namespace snapshots = marlume::snapshots;

constexpr snapshots::WindowSize fxWindowSizes[] { { "1", 1160, 742 }, { "2", 2320, 1484 } };

using Editor = MARLUMEAudioProcessorEditor;

constexpr const char* fxViewNames[] {
    "fx-rack",          "fx-matrix",         "fx-credits",       "fx-menu",
    "fx-tool-performance", "fx-tool-macro-endpoints", "fx-tool-variation",
    "fx-lfo-2",         "fx-lfo-3",          "fx-lfo-4",         "fx-meter-full",
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

/** Half a second of a 440 Hz sine at the level on both channels, one meter
    frame after every 1/24 s of it. The window is not on screen, so its timer
    would switch the telemetry off: the meter is stepped directly. */
void playSine (MARLUMEAudioProcessor& processor, Editor& editor, double decibels)
{
    processor.getEditionEngine().setUiTelemetryEnabled (true);
    constexpr int blockSize = 2000; // 1/24 s at 48 kHz
    constexpr double sampleRate = 48000.0;
    const auto amplitude = std::pow (10.0, decibels / 20.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    static std::int64_t sample = 0;
    for (int frame = 0; frame < 12; ++frame)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) sample / sampleRate));
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, value);
        }
        processor.processBlock (buffer, midi);
        if (auto* meter = editor.getOutputMeter())
            meter->refreshForUiFrame (1.0 / 24.0);
    }
}

/** Puts the window into the view; false when the view cannot be shown. */
bool prepareView (const juce::String& view, Editor& editor)
{
    juce::PopupMenu::dismissAllActiveMenus();
    editor.getCreditsOverlay().setVisible (false);
    editor.hidePresetBrowser();
    editor.getExpansionEditorHost()->setVisible (false);
    editor.getExpansionConfirmation()->setVisible (false);

    editor.selectMainPage (view == "fx-matrix" ? 3 : 2);
    auto* tabs = editor.getLfoTabs();
    if (tabs == nullptr)
        return false;
    tabs->selectTab (view.startsWith ("fx-lfo-") ? view.getLastCharacters (1).getIntValue() - 1 : 0);

    if (view == "fx-credits")
    {
        editor.showCredits();
        juce::Desktop::getInstance().getAnimator().cancelAnimation (&editor.getCreditsOverlay(), true);
    }
    else if (view == "fx-menu")
    {
        editor.showMainMenu();
    }
    else if (view == "fx-tool-performance")
    {
        editor.showPerformanceSourceEditor();
    }
    else if (view == "fx-tool-macro-endpoints" || view == "fx-tool-variation")
    {
        editor.showPresetAuthoringEditor (view == "fx-tool-variation");
    }
    return true;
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
        processor.setPlayConfigDetails (2, 2, 48000.0, 2000);
        processor.prepareToPlay (48000.0, 2000);
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));
        if (editor == nullptr)
        {
            std::cerr << "The effect edition's editor is not the editor class\n";
            return 1;
        }
        editor->setVisible (true);

        for (const juce::String view : fxViewNames)
            for (const auto& size : fxWindowSizes)
            {
                editor->setSize (size.width, size.height);
                if (! prepareView (view, *editor))
                {
                    std::cerr << "The view " << view << " could not be prepared\n";
                    ++failures;
                    continue;
                }
                playSine (processor, *editor, view == "fx-meter-full" ? 0.0 : -3.0);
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

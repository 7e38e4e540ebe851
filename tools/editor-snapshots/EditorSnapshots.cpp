// marlume_editor_snapshots: draws every view of the editor at the three window
// sizes (580 x 371, 1160 x 742, 2320 x 1484) into <view>@<scale>.png, lists
// the components whose drawing is still to come, and with --verify reads the
// pictures back and fails on a missing, wrong-sized or one-colour one.
//
//     marlume_editor_snapshots --output <folder> [--verify]
//
// The main menu is the editor's real popup, which needs a display.

#include "dsp/synth/DspEngine.h"
#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/SnapshotCheck.h"
#include "ui/PluginEditor.h"
#include "ui/controls/FilterAnalyzerControl.h"
#include "wavetable/authoring/Document.h"
#include "ui/look/EditorPalette.h"
#include "ui/shell/BackgroundComponent.h"

#include <iostream>
#include <set>

namespace
{
using Editor = MARLUMEAudioProcessorEditor;
namespace snapshots = marlume::snapshots;

void setParameter (MARLUMEAudioProcessor& processor, const char* id, float plainValue)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

juce::Image drawFlatBackground (const snapshots::WindowSize& size)
{
    marlume::ui::BackgroundComponent background ({}, {}, {});
    background.setBounds (0, 0, Editor::designWidth, Editor::designHeight);
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    background.paintEntireComponent (g, true);
    return image;
}

template <typename ComponentType>
ComponentType* findChild (juce::Component& root)
{
    if (auto* found = dynamic_cast<ComponentType*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findChild<ComponentType> (*child))
            return found;
    return nullptr;
}

/** Plays a held middle C through the processor so that the engine's scope
    holds a few full frames of the synth output. */
void playHeldNote (MARLUMEAudioProcessor& processor)
{
    constexpr int blockSize = 512;
    processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    processor.getEngine().setUiTelemetryEnabled (true);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < 40; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

/** Gives oscillator 1 a user table of eight frames, from a sine to a
    bright saw, kept in the plug-in state only. */
bool applyUserTable (MARLUMEAudioProcessor& processor)
{
    constexpr int frameSize = 256, frames = 8;
    std::vector<float> samples ((size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
        {
            float value = 0.0f;
            for (int k = 1; k <= 1 + 3 * f; ++k)
                value += (float) std::sin (juce::MathConstants<double>::twoPi * k * n / frameSize) / (float) k;
            samples[(size_t) (f * frameSize + n)] = 0.55f * value;
        }
    marlume::wavetable::authoring::Document document;
    return marlume::wavetable::authoring::Document::fromFrames ("Snapshot", frameSize, samples,
                                                                  marlume::wavetable::authoring::SourceKind::newTable, {}, document)
               .wasOk()
           && processor.applyUserWavetable (0, document).wasOk();
}

/** The filter and wave display views: the synth page at the Filter or VCO I
    section with the display in a chosen state. */
void prepareDisplayView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    // Menu positions: LP 12, LP 18, LP 24, LP 36, HP, BP, Notch, Comb, Formant.
    const auto model = view == "analyzer-notch" ? 7 : view == "analyzer-comb" ? 8 : view == "analyzer-formant" ? 9 : 3;
    setParameter (processor, "filter_model", (float) model);
    setParameter (processor, "filter_cutoff", view == "analyzer-comb" ? 400.0f : 1200.0f);
    setParameter (processor, "filter_resonance", view == "analyzer-notch" ? 0.3f : 0.7f);
    setParameter (processor, "filter_vowel", 1.5f);
    setParameter (processor, "filter2_type", 0.0f);
    setParameter (processor, "osc1_wavetable", 3.0f);
    setParameter (processor, "osc1_discrete_source", view == "wave-discrete" ? 2.0f : 0.0f);
    setParameter (processor, "osc1_wave_position", 0.35f);

    for (const auto& section : editor.getSections())
        if (section.title->getText() == (view.startsWith ("wave") ? "VCO I" : "Filter"))
            editor.getPageViewport().setViewPosition (0, section.title->getY() - 8);

    auto* analyzer = findChild<marlume::ui::FilterAnalyzerControl> (editor);
    if (analyzer == nullptr)
        return;
    auto shown = analyzer->getTargetSnapshot();
    if (view == "analyzer-lp24-stereo")
    {
        shown.cutoffLeftHz = shown.cutoffHz * 1.35f;
        shown.cutoffRightHz = shown.cutoffHz / 1.3f;
    }
    analyzer->setDisplayedState (shown);

    if (view == "analyzer-chip")
    {
        auto& state = processor.getParameterState();
        const auto handle = analyzer->getFilterHandlePosition (state.getParameter ("filter_cutoff")->getValue(),
                                                               state.getParameter ("filter_resonance")->getValue());
        const auto now = juce::Time::getCurrentTime();
        analyzer->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), handle, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                               0.0f, analyzer, analyzer, now, handle, now, 0, false));
    }
    if (view == "analyzer-spectrum")
    {
        // The analyzer reads the scope only while it is on screen.
        playHeldNote (processor);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        for (int frame = 0; frame < 30; ++frame)
            analyzer->refreshDisplay (1.0 / 24.0);
        analyzer->setDisplayedState (shown);
        editor.removeFromDesktop();
    }
}

/** Puts the editor into a view; returns false when the view cannot be shown. */
bool prepareView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    juce::PopupMenu::dismissAllActiveMenus();
    editor.getCreditsOverlay().setVisible (false);
    setParameter (processor, "arp_mode", view == "arp-classic" ? 1.0f : 0.0f);
    editor.selectFilterTab (view == "synth-f2" ? 1 : 0);

    const auto page = view.startsWith ("arp") ? 1 : view == "fx" ? 2 : view == "matrix" ? 3 : 0;
    editor.selectMainPage (page);
    editor.setCurrentPresetName ({}, {}, false);

    // The filter views show the Filter section; the others the page's top.
    auto& viewport = editor.getPageViewport();
    viewport.setViewPosition (0, 0);
    if (view.startsWith ("synth-f"))
        for (const auto& section : editor.getSections())
            if (section.title->getText() == "Filter")
                viewport.setViewPosition (0, section.title->getY() - 8);

    if (view.startsWith ("analyzer-") || view.startsWith ("wave-"))
    {
        if (view == "analyzer-f2-off")
            editor.selectFilterTab (1);
        if (view == "wave-user" && ! applyUserTable (processor))
        {
            std::cerr << "The user wavetable could not be applied\n";
            return false;
        }
        prepareDisplayView (view, editor, processor);
    }
    else if (view == "main-menu")
    {
        editor.showMainMenu();
    }
    else if (view == "credits")
    {
        editor.showCredits();
        juce::Desktop::getInstance().getAnimator().cancelAnimation (&editor.getCreditsOverlay(), true);
    }
    else if (view == "bar-modified")
    {
        editor.setCurrentPresetName ({}, {}, true);
    }
    else if (view == "bar-artwork")
    {
        for (const auto& preset : processor.getLibraryPresets())
            if (preset.packArtwork != juce::File())
            {
                editor.setCurrentPresetName (preset.name, preset.id, false);
                if (editor.getPresetBar().nameButton.artwork.isValid())
                    return true;
            }
        std::cerr << "No library preset with pack artwork could be shown\n";
        return false;
    }
    return true;
}

void listPendingComponents (juce::Component& root)
{
    std::set<juce::String> pending;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& component) {
        if (component.getProperties().contains (marlume::ui::pendingComponentProperty))
            pending.insert (component.getName());
        for (auto* child : component.getChildren())
            walk (*child);
    };
    walk (root);

    std::cout << "Components still to be completed (" << pending.size() << "):\n";
    for (const auto& name : pending)
        std::cout << "  " << name << "\n";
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
        {
            std::cerr << "usage: marlume_editor_snapshots --output <folder> [--verify]\n";
            return 2;
        }
    }
    if (folder == juce::File() || ! folder.createDirectory())
    {
        std::cerr << "usage: marlume_editor_snapshots --output <folder> [--verify]\n";
        return 2;
    }

    int failures = 0;
    {
        MARLUMEAudioProcessor processor;
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));
        editor->setVisible (true);

        for (const juce::String view : snapshots::viewNames)
        {
            for (const auto& size : snapshots::windowSizes)
            {
                juce::Image picture;
                if (view == "background-flat")
                {
                    picture = drawFlatBackground (size);
                }
                else
                {
                    editor->setSize (size.width, size.height);
                    if (! prepareView (view, *editor, processor))
                    {
                        ++failures;
                        continue;
                    }
                    picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
                }

                const auto file = snapshots::pictureFile (folder, view, size);
                if (! writePng (picture, file))
                {
                    std::cerr << "Cannot write " << file.getFullPathName() << "\n";
                    ++failures;
                }
            }
        }

        juce::PopupMenu::dismissAllActiveMenus();
        listPendingComponents (*editor);
    }

    if (verify)
        for (const juce::String view : snapshots::viewNames)
            for (const auto& size : snapshots::windowSizes)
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

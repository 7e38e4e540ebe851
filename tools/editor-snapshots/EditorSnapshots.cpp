// marlume_editor_snapshots: draws every view of the editor at the three window
// sizes (580 x 371, 1160 x 742, 2320 x 1484) into <view>@<scale>.png, lists
// the components whose drawing is still to come, and with --verify reads the
// pictures back and fails on a missing, wrong-sized or one-colour one.
//
//     marlume_editor_snapshots --output <folder> [--verify]
//
// The main menu is the editor's real popup, which needs a display.

#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/ControlSheet.h"
#include "tools/editor-snapshots/SnapshotCheck.h"
#include "ui/PluginEditor.h"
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

juce::Image drawControlSheet (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor,
                              const snapshots::WindowSize& size)
{
    // Macro 1 has a destination, so its handle is lit.
    editor.assignModulationFromDrag (8, marlume::modulation::TargetID (23));
    snapshots::ControlSheet sheet (processor.getParameterState(), editor, view == "controls-knobs");
    juce::Image image (juce::Image::ARGB, size.width, size.height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size.width / (float) Editor::designWidth));
    sheet.paintEntireComponent (g, true);
    return image;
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

    if (view == "main-menu")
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
                else if (view.startsWith ("controls-"))
                {
                    picture = drawControlSheet (view, *editor, processor, size);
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

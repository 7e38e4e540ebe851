// Pictures of the effect edition's editor views at scale 1 and 2 (its
// smallest window is the design size, 1160 x 742), drawn by the editor the
// effect edition's shell creates. An executable of its own: each edition's
// shell defines the plug-in's createEditor and createPluginFilter, so the
// two editions cannot share a process.
//
//     marlume_fx_editor_snapshots --output <folder> [--verify] [--compare <folder>]
//
// --compare fails on every picture that differs from the one of the same
// name in another folder (an earlier run of the tool).
//
// Before every picture the processor plays a -3 dBFS sine (0 dBFS for
// "fx-meter-full") while the editor's frame timer steps, so the output meter
// shows its level. The processor's preset folders are temporary ones with a
// small library (FxLibraryViews), and menus and list boxes open inside the
// editor's canvas, as its own menus do, so that the pictures hold them.

#include "editions/effect/EffectEditionDescription.h"
#include "plugin/PluginProcessor.h"
#include "tools/editor-snapshots/FxLibraryViews.h"
#include "tools/editor-snapshots/SnapshotCheck.h"
#include "ui/PluginEditor.h"
#include "ui/sections/ExpansionEditorHost.h"
#include "ui/sections/ExpansionConfirmation.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/ModMatrixControl.h"
#include "ui/sections/OutputMeterControl.h"
#include "ui/sections/XYPadControl.h"
#include "modulation/AssignmentState.h"
#include "modulation/CustomLfoShape.h"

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
    "fx-rack-serial",   "fx-rack-parallel-b", "fx-rack-bypassed", "fx-routing",
    "fx-routing-mix",   "fx-matrix-rows",    "fx-xy-dragging",
    "fx-matrix-source-filter", "fx-knob-menu",   "fx-lfo-custom",
    "fx-filter-expanded", "fx-filter-collapsed",
    "fx-library-all",   "fx-library-factory", "fx-library-mine", "fx-library-favorites",
    "fx-library-search", "fx-library-save-confirm", "fx-bar-artwork-hover",
};

/** The routes the matrix view shows in place of the stored ones, which
    restoreMatrixRoutes puts back. */
juce::ValueTree savedMatrixRoutes;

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

juce::MouseEvent padEvent (marlume::ui::XYPadControl& pad, juce::Point<float> at, juce::ModifierKeys modifiers)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, modifiers, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &pad,
                             &pad, now, at, now, 1, false);
}

/** Three effects in the rack: serial, or the last two on branch B; the
    routing editor over the page when asked. */
void prepareRack (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    using marlume::fx::ParallelFxBranch;
    processor.clearFxRack();
    processor.setFxRackBypassed (false);
    auto settings = processor.getParallelFxSettings();
    const auto routing = view.startsWith ("fx-routing");
    const auto parallel = view == "fx-rack-parallel-b" || routing;
    settings.enabled = parallel;
    processor.setParallelFxSettings (settings, false);
    if (view.startsWith ("fx-filter-"))
    {
        processor.assignFxSlot (1, "multimode_filter", -1, 1, ParallelFxBranch::A);
        processor.assignFxSlot (2, "stereo_delay", -1, 1, ParallelFxBranch::A);
        processor.setFxSlotCollapsed (1, view == "fx-filter-collapsed");
    }
    if (view.startsWith ("fx-rack-") || routing)
    {
        const char* types[] { "shimmer_reverb", "stereo_delay", "ott" };
        for (int i = 0; i < 3; ++i)
            processor.assignFxSlot (i + 1, types[i], -1, 1, parallel && i > 0 ? ParallelFxBranch::B : ParallelFxBranch::A);
    }
    processor.setFxRackBypassed (view == "fx-rack-bypassed");

    auto& page = *editor.getFxRackPage();
    page.showLane (view == "fx-rack-parallel-b" ? ParallelFxBranch::B : ParallelFxBranch::A);
    page.refresh();
    if (routing)
        page.showRoutingEditor (view == "fx-routing-mix");
}

/** The matrix with four routes of the effect edition, one of them an ENV 1
    row as a preset of the synthesiser edition stores it. */
void prepareMatrixRows (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    namespace state = marlume::modulation::assignment_state;
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    if (savedMatrixRoutes.isValid())
    {
        root.copyPropertiesAndChildrenFrom (savedMatrixRoutes, nullptr);
        savedMatrixRoutes = {};
    }
    if (view == "fx-matrix-rows")
    {
        savedMatrixRoutes = root.createCopy();
        root.removeAllChildren (nullptr);
        const auto add = [&root] (int source, int target, float amount, int polarity, bool enabled) {
            juce::ValueTree row (state::assignmentTreeType);
            state::setRowProperties (row, source, target, amount, polarity, enabled, nullptr);
            root.appendChild (row, nullptr);
        };
        add (4, 100, 0.35f, 1, true);  // LFO 1 -> Output Volume
        add (8, 107, -0.4f, 0, true);  // Macro 1 -> Width
        add (0, 100, 0.25f, 0, true);  // ENV 1, which the effect edition has not
        add (5, 107, 0.5f, 1, false);  // LFO 2 -> Width, off
    }
    processor.publishModulationAssignmentSnapshot();
    auto& page = *editor.getModMatrix();
    page.clearFilters();
    page.refreshRows();
    page.applyFilters();
}

/** Shows the menu inside the editor's canvas, as the editor shows its own,
    so that the picture holds it; returns the menu's window. */
juce::Component* showMenuInCanvas (Editor& editor, juce::PopupMenu menu, juce::PopupMenu::Options options)
{
    auto& canvas = editor.getContent();
    const auto before = canvas.getNumChildComponents();
    menu.showMenuAsync (options.withParentComponent (&canvas));
    for (int i = before; i < canvas.getNumChildComponents(); ++i)
        canvas.getChildComponent (i)->setOpaque (false);
    return canvas.getNumChildComponents() > before ? canvas.getChildComponent (canvas.getNumChildComponents() - 1) : nullptr;
}

/** The matrix's source filter opened: its list as the box shows it, the
    chosen item ticked. */
bool openSourceFilter (Editor& editor)
{
    auto& box = editor.getModMatrix()->getSourceFilter();
    const auto* root = box.getRootMenu();
    if (root == nullptr)
        return false;
    juce::PopupMenu menu;
    for (juce::PopupMenu::MenuItemIterator it (*root); it.next();)
    {
        auto item = it.getItem();
        item.isTicked = item.itemID != 0 && item.itemID == box.getSelectedId();
        menu.addItem (std::move (item));
    }
    menu.setLookAndFeel (&box.getLookAndFeel());
    // The box's own label has its size and font; the options read only those.
    juce::Label label;
    label.setSize (box.getWidth(), box.getHeight());
    label.setFont (box.getLookAndFeel().getComboBoxFont (box));
    const auto options = box.getLookAndFeel().getOptionsForComboBoxPopupMenu (box, label);
    return showMenuInCanvas (editor, menu, options) != nullptr;
}

/** A knob's right-click menu with its "Add Mod Source" list open, opened
    with the keys (down to the first live item, right into its list). */
bool openKnobMenu (Editor& editor)
{
    auto* knob = editor.findKnobControl ("stereo_width");
    if (knob == nullptr)
        return false;
    auto menu = knob->makeAssignmentMenu();
    menu.setLookAndFeel (&knob->getLookAndFeel());
    auto* window = showMenuInCanvas (editor, menu, juce::PopupMenu::Options().withTargetComponent (knob));
    if (window == nullptr)
        return false;
    // "View connections" is greyed on a knob without routes, so the first
    // live item is the source list.
    if (! knob->getModulationBadges().empty())
        return false;
    window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    window->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    return true;
}

/** LFO 1 with a drawn shape switched on (its custom mode), or every LFO
    back to its plain shapes. */
void prepareCustomLfo (bool custom, Editor& editor, MARLUMEAudioProcessor& processor)
{
    for (int lfo = 0; lfo < 4; ++lfo)
    {
        marlume::modulation::CustomLfoShape shape;
        if (custom && lfo == 0)
        {
            // A rise with a bent fall and a short plateau.
            shape.pointCount = 5;
            shape.points[0] = { 0.0f, -0.8f, 0.55f };
            shape.points[1] = { 0.3f, 0.9f, 0.0f };
            shape.points[2] = { 0.45f, 0.9f, -0.6f };
            shape.points[3] = { 0.8f, -0.3f, 0.3f };
            shape.points[4] = { 1.0f, -0.8f, 0.0f };
            shape.enabled = true;
        }
        processor.setCustomLfoShape (lfo, shape);
        if (auto* knob = editor.getLfoWaveKnob (lfo))
            knob->refreshCustomLfoShape (lfo);
    }
}

/** Puts the window into the view; false when the view cannot be shown. */
bool prepareView (const juce::String& view, Editor& editor, MARLUMEAudioProcessor& processor)
{
    juce::PopupMenu::dismissAllActiveMenus();
    if (auto* pad = editor.getXYPad(); pad != nullptr && pad->isDragging())
        pad->mouseUp (padEvent (*pad, {}, {}));
    editor.getFxRackPage()->getRoutingEditorHost().setVisible (false);
    prepareRack (view, editor, processor);
    prepareMatrixRows (view, editor, processor);
    prepareCustomLfo (view == "fx-lfo-custom", editor, processor);
    editor.getCreditsOverlay().setVisible (false);
    editor.hidePresetBrowser();
    editor.getExpansionEditorHost()->setVisible (false);
    editor.getExpansionConfirmation()->setVisible (false);

    editor.selectMainPage (view.startsWith ("fx-matrix") ? 3 : 2);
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
    else if (view == "fx-matrix-source-filter")
    {
        return openSourceFilter (editor);
    }
    else if (view == "fx-knob-menu")
    {
        return openKnobMenu (editor);
    }
    else if (marlume::snapshots::isFxLibraryView (view))
    {
        return marlume::snapshots::prepareFxLibraryView (view, editor);
    }
    else if (view == "fx-xy-dragging")
    {
        // Held down, as while the user drags the puck.
        auto* pad = editor.getXYPad();
        if (pad == nullptr)
            return false;
        const auto area = pad->getPadArea().toFloat();
        const auto at = area.getTopLeft() + juce::Point<float> (area.getWidth() * 0.72f, area.getHeight() * 0.3f);
        pad->mouseDown (padEvent (*pad, at, juce::ModifierKeys::leftButtonModifier));
        editor.advanceUiFrameForTesting();
    }
    else if (view == "fx-bar-artwork-hover")
    {
        // A pack preset in the bar, its artwork beside the name the pointer rests on.
        for (const auto& preset : processor.getPresetOperations().getLibraryPresets())
            if (preset.packArtwork != juce::File() && processor.getPresetOperations().loadUserPresetById (preset.id).wasOk())
            {
                editor.setCurrentPresetName (preset.name, preset.id, false);
                auto& name = editor.getPresetBar().nameButton;
                if (name.artwork.isValid())
                {
                    name.setState (juce::Button::buttonOver);
                    return true;
                }
            }
        std::cerr << "No library preset with pack artwork could be shown\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::File folder;
    juce::File reference;
    bool verify = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument == "--output" && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (argument == "--verify")
            verify = true;
        else if (argument == "--compare" && i + 1 < argc)
            reference = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            folder = juce::File();
    }
    if (folder == juce::File() || ! folder.createDirectory())
    {
        std::cerr << "usage: marlume_fx_editor_snapshots --output <folder> [--verify] [--compare <folder>]\n";
        return 2;
    }

    int failures = 0;
    {
        // The preset folders first: the processor reads them when built.
        const marlume::snapshots::FxLibraryFolders library;
        MARLUMEAudioProcessor processor (marlume::product::makeEffectEditionDescription());
        if (! library.populate (processor))
        {
            std::cerr << "The snapshot preset library could not be written\n";
            return 1;
        }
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
                if (! prepareView (view, *editor, processor))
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
        prepareMatrixRows ({}, *editor, processor);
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

    // Two runs of one build draw the same pictures: the live displays show
    // the content each view scripts, never the clock or an earlier view.
    if (reference != juce::File())
        for (const juce::String view : fxViewNames)
            for (const auto& size : fxWindowSizes)
            {
                const auto file = snapshots::pictureFile (folder, view, size);
                if (const auto difference = snapshots::comparePictures (file, snapshots::pictureFile (reference, view, size));
                    difference.isNotEmpty())
                {
                    std::cerr << file.getFileName() << ": " << difference << "\n";
                    ++failures;
                }
            }

    std::cout << (failures == 0 ? "Pictures written to " : "Pictures with failures in ") << folder.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}

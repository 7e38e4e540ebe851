#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/fx/FxRackPageLayout.h"

class MARLUMEAudioProcessorEditor;

namespace marlume::ui
{
/**
    What one edition puts into the editor class beyond the header both
    editions share: its steps, as member functions of the editor that the
    edition's shell defines and links, and the few rules in which the shared
    steps differ. The shared editor calls a step only through this record
    and skips a step that is null, so an edition links none of the other's
    steps nor the members they create.

    Plain data, built once by each edition's shell.
*/
struct EditorComposition
{
    using Editor = MARLUMEAudioProcessorEditor;
    using Step = void (Editor::*)();

    /** Creates the edition's controls, overlays and popup tools, sizes the
        window, shows the stored page and starts the frame timer. */
    Step initialise = nullptr;
    /** Places the controls of the current page (the fixed layout). */
    Step layout = nullptr;
    /** Places the edition's popup tool buttons. */
    Step layoutTools = nullptr;
    /** The first step of the destructor, while every member still lives. */
    Step release = nullptr;
    /** After the window's showing state was read (the argument). */
    void (Editor::*updateActivity) (bool showing) = nullptr;
    /** Once per shown frame, with the frame time: the edition's own displays. */
    void (Editor::*refreshDisplays) (double dt) = nullptr;
    /** Once per shown frame: the oscillator wave knobs' positions; sets a
        flag for each of the two knobs whose display changed. */
    void (Editor::*refreshWaveKnobs) (bool& firstChanged, bool& secondChanged) = nullptr;
    /** The wavetable editor for an oscillator and the wavetable browser. */
    void (Editor::*showWavetableEditor) (int oscillator) = nullptr;
    void (Editor::*showWavetableBrowser) (ControlHost::WavetableBrowserRequest request, juce::Component& anchor) = nullptr;

    /** The page a request shows: the synthesiser shows what is asked, the
        effect edition only FX RACK and MATRIX. Null shows the request. */
    int (*shownPage) (int requested) = nullptr;
    /** The FX rack page's places. */
    const FxRackPageLayout* fxRackLayout = nullptr;
    /** The main menu offers "MPE Enable" (the effect edition has no MPE). */
    bool mpeMenuItem = true;
};
} // namespace marlume::ui

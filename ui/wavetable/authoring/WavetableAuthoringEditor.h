#pragma once

#include "ui/controls/ShowingTooltipWindow.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "wavetable/authoring/Document.h"
#include "wavetable/authoring/DraftHistory.h"
#include "wavetable/authoring/WavImport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marlume::ui
{
/**
    The popup panel that edits a draft user wavetable and saves it as a new
    user table for oscillator 1 or 2.

    The draft is a plain Document copy; every table command runs on a copy of
    it through mutate(), which keeps the draft, the history and the selection
    as they were when the Document refuses and shows the refusal's sentence
    in the status line. Strokes on the graph and harmonic edits change the
    draft in place after one checkpoint per gesture. The history (up to 16
    entries or four full-size drafts over undo and redo) is the editor's own:
    the processor's undo manager sees only the save, one step "Create user
    wavetable", through onSave.

    Layout: a scrolling body at least 900 x 559 holds the header, the mode
    row (Draw / Harmonics), the graph, the frame commands and the thumbnail
    strip; "Tools" opens a 284-pixel side panel with the Shape, Frames and
    Import WAV sections. Every rectangle follows the panel's size (layout()).

    Callbacks that outlive a click (the file chooser) hold a SafePointer and
    do nothing once the editor is gone. Message thread only.
*/
class WavetableAuthoringEditor final : public juce::Component
{
public:
    using Document = wavetable::authoring::Document;
    using Snapshot = wavetable::authoring::DraftSnapshot;

    class Style;
    class Body;
    class Graph;
    class FrameStrip;

    /** The editor's fonts: Inter Regular or Medium at a height. */
    static juce::Font inter (bool medium, float height);

    WavetableAuthoringEditor (const Document& document, juce::Font regularFont, juce::Font mediumFont);
    ~WavetableAuthoringEditor() override;

    /** The full table the draft was cut from; "Copy current table" brings it back. */
    void setSourceTable (const Document& table);

    /** Brings every control in line with the draft and the mode. */
    void refresh (bool resetRanges);

    /** Imports one WAV file into a new draft (one history entry). */
    juce::Result importFile (const juce::File& file, const wavetable::authoring::ImportOptions& options);

    /** Opens the WAV chooser (once at a time). */
    void chooseFile();

    /** "Save as new". */
    void apply();

    void undo();
    void redo();
    void setMode (int newMode);
    void keepRange (int first, int last);
    wavetable::authoring::Bake bakeOptions() const;

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Save destination: the saved table; empty means none. */
    std::function<juce::Result (const Document&)> onSave;
    /** "Close", "Cancel" and Escape. */
    std::function<void()> onClose;
    /** "OSC 1" or "OSC 2", drawn in the header. */
    juce::String oscillatorLabel;

    const Document& getDraft() const noexcept { return draft; }
    int getSelectedFrame() const noexcept { return selectedFrame; }
    int getSelectedHarmonic() const noexcept { return selectedHarmonic; }
    int getMode() const noexcept { return mode; }
    bool isChooserBusy() const noexcept { return chooserBusy; }
    bool hasSourceTable() const noexcept { return sourceTable.has_value(); }
    const wavetable::authoring::DraftHistory& getHistory() const noexcept { return history; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    const std::vector<wavetable::authoring::Harmonic>& getHarmonicCache() const noexcept { return harmonicCache; }
    Body& getBody() noexcept { return *body; }
    Graph& getGraph() noexcept { return *graph; }
    FrameStrip& getFrameStrip() noexcept { return *strip; }
    juce::Viewport& getBodyViewport() noexcept { return bodyViewport; }
    juce::Viewport& getStripViewport() noexcept { return stripViewport; }

    /** A body control by component name ("Tools", "Harmonic phase", ...). */
    juce::Component* findControl (const juce::String& name) const;

    static constexpr int defaultWidth = 968, defaultHeight = 559;

private:
    friend class Body;
    friend class Graph;
    friend class FrameStrip;

    void checkpoint();
    void restore (bool towardsRedo);
    void replaceDraft (const Document& document);
    void report (const juce::Result& result);
    void showStatus (const juce::String& text);
    template <typename Operation>
    bool mutate (Operation&& operation, int newSelection);

    void refreshHarmonicControls();
    void harmonicSliderChanged (bool amplitudeMoved);
    void frameSliderChanged();
    void selectFrame (int frame);
    void scrollStripToSelection();
    void sizeStrip();
    void interpolate();
    void bake();
    void transform();
    void newTable();
    int bakeScope() const;

    void setUpSlider (juce::Slider& slider, const juce::String& name, double min, double max, double step, const juce::String& suffix);
    void setUpButton (juce::Button& button, const juce::String& name);

    std::unique_ptr<Style> style;
    juce::Font regular, medium;

    Document draft;
    std::optional<Document> sourceTable;
    int selectedFrame = 0, selectedHarmonic = 1, mode = 0;
    std::vector<wavetable::authoring::Harmonic> harmonicCache;
    wavetable::authoring::DraftHistory history;
    bool refreshing = false, harmonicGesture = false, chooserBusy = false;

    juce::Viewport bodyViewport;
    std::unique_ptr<Body> body;
    std::unique_ptr<Graph> graph;
    juce::Viewport stripViewport;
    std::unique_ptr<FrameStrip> strip;

    juce::TextEditor nameEditor;
    juce::TextButton importButton { "Import WAV" }, toolsButton { "Tools" }, drawButton { "Draw" }, harmonicsButton { "Harmonics" },
        cancelButton { "Cancel" }, saveButton { "Save as new" };
    UsabilityIconButton closeButton { "Close", UsabilityIcon::close }, undoButton { "Undo", UsabilityIcon::undo },
        redoButton { "Redo", UsabilityIcon::redo }, addButton { "Add a sine frame after the selected frame", UsabilityIcon::add },
        duplicateButton { "Duplicate frame", UsabilityIcon::copy }, deleteButton { "Delete frame", UsabilityIcon::remove };
    juce::Slider harmonicSlider, amplitudeSlider, phaseSlider;
    juce::ComboBox sectionBox, scopeBox, transformBox, cycleBox, channelBox;
    juce::Slider bendSlider, foldSlider, shapePhaseSlider, frameSlider, targetSlider, firstSlider, lastSlider;
    juce::TextButton applyButton { "Apply to frames" }, transformButton { "Transform" }, newTableButton { "New table" },
        copyTableButton { "Copy current table" }, interpolateButton { "Interpolate" }, keepButton { "Keep range" };
    juce::ToggleButton normalizeToggle { "Normalize" }, removeDcToggle { "Remove DC" };
    juce::Label statusLabel;
    ShowingTooltipWindow tooltips { *this, 600 };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableAuthoringEditor)
};
} // namespace marlume::ui

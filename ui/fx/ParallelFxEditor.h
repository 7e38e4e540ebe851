#pragma once

#include "fx/FxSlotIdentity.h"
#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxBranch.h"
#include "fx/ParallelFxSettings.h"
#include "ui/controls/PopupMenuClickButton.h"
#include "ui/fx/ParallelFxEditorLayout.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace marlume::ui
{
/**
    The FX rack's routing popup, in two views of one component: the full
    view "FX ROUTING" (serial or two parallel lanes, a diagram from INPUT
    through the lane chains to OUTPUT with one node per effect, lane select
    buttons, the lanes' level and pan and the A/B blend) and the compact
    "A / B MIX" view (the lanes' level and pan only).

    It holds no routing of its own. The owner hands it the processor's
    settings and ordered slots (each slot's type replaced by its display
    name) through setModel; every user action goes out through the four
    callbacks and comes back, if the processor took it, through the next
    setModel. The sliders report each user edit (drag, click, double-click
    reset, typed value) between a drag start and a drag end, which the owner
    turns into one undo step. Message thread.
*/
class ParallelFxEditor final : public juce::Component
{
public:
    /** A node of the diagram: the effect's button with the slot it shows. */
    struct Node final : public PopupMenuClickButton<juce::TextButton>
    {
        fx::FxSlotSnapshot snapshot;
        /** Holds an effect the diagram can show (type, slot id 1 to 16,
            generation above 0, instance UUID). */
        bool isActive() const noexcept;
    };

    /** One lane's row of nodes; scrolled horizontally in its viewport. */
    class Chain final : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    /** A slider whose popup-menu press (right button) changes nothing. */
    class LaneSlider final : public juce::Slider
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

    private:
        bool menuPress = false;
    };

    std::function<void (fx::ParallelFxSettings)> onSettingsChanged;
    std::function<void (const fx::FxSlotIdentity&, fx::ParallelFxBranch)> onBranchChanged;
    std::function<void (fx::ParallelFxBranch)> onLaneSelected;
    std::function<void()> onClose;

    /** The font serves the body and the titles (the page passes Inter
        Regular 12.5); node widths are measured with it. */
    explicit ParallelFxEditor (juce::Font font);
    ~ParallelFxEditor() override;

    /** Shows settings (sanitised) and the first 16 of slots (rack order,
        types holding display names). */
    void setModel (fx::ParallelFxSettings settings, const std::vector<fx::FxSlotSnapshot>& slots);
    /** True: the compact A / B mix view; false: the full routing view. */
    void setMixOnly (bool mixOnly);
    bool isMixOnly() const noexcept { return mixOnly; }

    /** The lane menu of node 0..15, anchored on the node; nothing in a
        serial rack or for an empty node. */
    void showAssignment (int node);
    /** The lane menu of a node: "Move to lane A", "Move to lane B", the
        node's lane ticked, a lane holding 8 effects disabled unless it is
        the node's own. Empty for an empty node. */
    juce::PopupMenu createAssignmentMenu (int node);

    /** Marks lane A or B as selected (buttons toggled, no callback). */
    void selectLane (fx::ParallelFxBranch lane);
    fx::ParallelFxBranch getSelectedLane() const noexcept { return selectedLane; }

    const fx::ParallelFxSettings& getSettings() const noexcept { return settings; }
    Node& getNode (int index) noexcept { return nodes[(size_t) index]; }
    Chain& getChain (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? chainB : chainA; }
    juce::Viewport& getLaneViewport (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? viewportB : viewportA; }
    juce::TextButton& getSerialButton() noexcept { return serialButton; }
    juce::TextButton& getParallelButton() noexcept { return parallelButton; }
    juce::TextButton& getLaneButton (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? laneBButton : laneAButton; }
    UsabilityIconButton& getCloseButton() noexcept { return closeButton; }
    juce::Slider& getLevelSlider (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? levelB : levelA; }
    juce::Slider& getPanSlider (fx::ParallelFxBranch lane) noexcept { return lane == fx::ParallelFxBranch::B ? panB : panA; }
    juce::Slider& getBlendSlider() noexcept { return blend; }

    /** "-inf dB", "0.0 dB", "6.0 dB"; 0 below -100 dB typed or "inf". */
    static juce::String levelText (double gain);
    static std::optional<double> levelFromText (const juce::String& text);
    /** "C", "25 L", "30 R"; "C" typed is the centre, "L" makes it left. */
    static juce::String panText (double pan);
    static std::optional<double> panFromText (const juce::String& text);
    /** "50% B". */
    static juce::String blendText (double blend);
    static std::optional<double> blendFromText (const juce::String& text);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void configure (juce::Slider&, double minimum, double maximum, double defaultValue, const juce::String& name);
    void setLaneTextBoxes();
    void layoutChain (Chain&, juce::Viewport&);
    void paintFull (juce::Graphics&);
    void paintMix (juce::Graphics&);
    void label (juce::Graphics&, const juce::String& text, const juce::Slider&);
    void writeSetting (float fx::ParallelFxSettings::*field, const juce::Slider&);

    juce::Font font;
    ExpansionLookAndFeel look;
    PopupMenuClickButton<juce::TextButton> serialButton { "Serial" }, parallelButton { "Parallel" };
    UsabilityIconButton closeButton { "Close FX routing", UsabilityIcon::close };
    PopupMenuClickButton<juce::TextButton> laneAButton { "A" }, laneBButton { "B" };
    Chain chainA, chainB;
    juce::Viewport viewportA, viewportB;
    LaneSlider levelA, levelB, panA, panB, blend;
    std::array<Node, 16> nodes;
    fx::ParallelFxSettings settings;
    fx::ParallelFxBranch selectedLane = fx::ParallelFxBranch::A;
    bool mixOnly = false;
};
} // namespace marlume::ui

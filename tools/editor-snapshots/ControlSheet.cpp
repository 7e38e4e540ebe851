/*
 * Lays out one sheet of real editor controls, bound to the given parameter state and host, and
 * puts them into the states to be shown. The `knobs` flag picks between two sheets: a grid of knob
 * styles against modulation badges, fed by `targetOf` and `badges`, or the entry box, choices,
 * toggles, macros and arpeggiator choices. All of it is built in the constructor. `controls` keeps
 * the controls alive, while `labels` collects the captions that `paint` draws.
 */
#include "tools/editor-snapshots/ControlSheet.h"

#include "modulation/ModulationMatrix.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::snapshots
{
namespace
{
// Searches the matrix's target table from the front. An id that is not in it yields target 0, so
// the knob is still built.
modulation::TargetID targetOf (const juce::String& parameterId)
{
    const auto* targets = modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < modulation::numTargets; ++i)
        if (parameterId == targets[i].parameterId)
            return modulation::TargetID (i);
    return modulation::TargetID (0);
}

// Makes up badges for display without writing a route to the state. `count` must not exceed 5, the
// number of entries in `sources`.
std::vector<ui::KnobControl::ModulationBadge> badges (int count, modulation::TargetID target)
{
    std::vector<ui::KnobControl::ModulationBadge> list;
    const int sources[] = { 4, 8, 0, 18, 26 };
    for (int i = 0; i < count; ++i)
    {
        ui::KnobControl::ModulationBadge badge;
        badge.row = i;
        badge.source = sources[i];
        // Alternates the sign and shifts each amount a little, so that no two badges match: 0.45,
        // -0.25, 0.55, -0.15, 0.65.
        badge.amount = (i % 2 == 0 ? 0.45f : -0.3f) + 0.05f * (float) i;
        // Of the sources listed above only 4 falls in this range, so the first badge has polarity
        // 1 and the others 0.
        badge.polarity = badge.source >= 4 && badge.source < 8 ? 1 : 0;
        badge.route = ui::ModulationRouteDisplay ({}, target);
        // A target without a descriptor leaves `scaledAmount` at its default.
        if (const auto* descriptor = modulation::ModulationMatrix::findTarget (target))
            badge.scaledAmount = modulation::ModulationMatrix::scaleAssignmentAmount (badge.amount, *descriptor, badge.polarity > 0);
        list.push_back (badge);
    }
    return list;
}
} // namespace

ControlSheet::ControlSheet (juce::AudioProcessorValueTreeState& state, ui::ControlHost& host, bool knobs)
{
    // The knob grid just fits: ten rows of 72 from y = 20 end at 740, and the fifth column starts
    // at x = 920. Another style needs a taller sheet.
    setSize (1160, 742);
    if (knobs)
    {
        // One row of the grid. An empty `apply` shows the look the knob has from its construction.
        struct Style
        {
            const char* name;
            const char* parameterId;
            std::function<void (ui::KnobControl&)> apply;
        };
        const Style styles[] = {
            { "plain", "stereo_width", [] (ui::KnobControl&) {} },
            { "top section", "osc1_pan", [] (ui::KnobControl&) {} },
            { "filter", "filter_cutoff", [] (ui::KnobControl&) {} },
            { "synth 24", "filter_mix", [] (ui::KnobControl& k) { k.enableSynth24FilmstripStyle(); } },
            { "synth 36", "lfo1_rate", [] (ui::KnobControl& k) { k.enableSynth36FilmstripStyle(); } },
            { "synth 42", "stereo_width", [] (ui::KnobControl& k) { k.enableSynth42FilmstripStyle(); } },
            { "synth 50", "master_volume", [] (ui::KnobControl& k) { k.enableSynth50FilmstripStyle(); } },
            { "arp 60", "nuvra_arp_gate", [] (ui::KnobControl& k) { k.enableNuvraArp60FilmstripStyle(); } },
            { "level fader", "osc1_level", [] (ui::KnobControl&) {} },
            { "output level", "master_volume", [] (ui::KnobControl& k) { k.enableTopSectionOutputLevelStyle(); } },
        };
        int y = 20;
        for (const auto& style : styles)
        {
            labels.push_back ({ { 10, y + 30, 100, 20 }, style.name });
            int x = 120;
            // Each number is a column's badge count; -1 stands for one badge plus a modulation
            // source dragged over the knob.
            for (const auto count : { 0, 1, 4, 5, -1 })
            {
                const auto target = targetOf (style.parameterId);
                auto knob = std::make_unique<ui::KnobControl> (state, style.parameterId, style.name, host, true, target);
                style.apply (*knob);
                knob->setLayoutBounds ({ x + 20, y + 10, 40, 40 });
                knob->setModulationBadges (badges (count < 0 ? 1 : count, target));
                if (count < 0)
                {
                    // Imitates a drag entering the knob. No exit or drop follows, so the knob
                    // keeps the state that entering gave it. The source component exists only for
                    // this call.
                    juce::Component source;
                    knob->itemDragEnter ({ ui::ModulationSourceDrag::makeDescription (12), &source, {} });
                }
                // Adding a child does not pass on ownership, so the knob also goes into
                // `controls`; it is added first because the pointer is empty after the move.
                addAndMakeVisible (*knob);
                controls.push_back (std::move (knob));
                x += 200;
            }
            y += 72;
        }
        // The knob sheet is complete here; everything below belongs to the other sheet.
        return;
    }

    // Entry box.
    auto entryKnob = std::make_unique<ui::KnobControl> (state, "glide_time", "Glide", host, false, modulation::TargetID (0));
    // The entry box works on the slider of a knob that is never added to the sheet. That knob is
    // stored in `controls` all the same, so that its slider lives on.
    auto entry = std::make_unique<ui::NumericParameterInput> (entryKnob->getSlider());
    entry->setTopLeftPosition (20, 30);
    labels.push_back ({ { 20, 8, 200, 20 }, "entry" });
    addAndMakeVisible (*entry);
    controls.push_back (std::move (entryKnob));
    controls.push_back (std::move (entry));

    // Choice looks.
    const juce::StringArray noiseNames { "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic" };
    // The four choices share one parameter and one list of names, so they differ only in their
    // look and size.
    auto combo = std::make_unique<ui::ChoiceControl> (state, "noise_model", "Noise", noiseNames, host);
    combo->setBounds (240, 30, 160, 26);
    auto large = std::make_unique<ui::ChoiceControl> (state, "noise_model", "Noise type", noiseNames, host);
    large->setBounds (420, 20, 380, 70);
    auto compact = std::make_unique<ui::ChoiceControl> (state, "noise_model", "Noise", noiseNames, host);
    compact->enableCompactCycleStyle (true);
    compact->setBounds (820, 30, 100, 20);
    auto caption = std::make_unique<ui::ChoiceControl> (state, "noise_model", "Noise", noiseNames, host);
    caption->compactCaption = true;
    caption->enableCompactCycleStyle (false);
    caption->setBounds (940, 30, 100, 20);
    labels.push_back ({ { 240, 8, 200, 20 }, "choices" });
    // Has to come before the moves below, which empty these pointers.
    for (auto* choice : { combo.get(), large.get(), compact.get(), caption.get() })
        addAndMakeVisible (*choice);
    controls.push_back (std::move (combo));
    controls.push_back (std::move (large));
    controls.push_back (std::move (compact));
    controls.push_back (std::move (caption));

    // Toggle styles: on, off, disabled.
    struct ToggleStyle
    {
        const char* parameterId;
        const char* caption;
        std::function<void (ui::MarlumeTextButton&)> apply;
    };
    // Each row is built three times from the same parameter, and `osc_phase_sync` serves two rows
    // with different texts.
    const ToggleStyle toggles[] = {
        { "osc_phase_sync", "Osc Phase Sync", [] (ui::MarlumeTextButton&) {} },
        { "filter_input_vco1", "VCO 1", [] (ui::MarlumeTextButton&) {} },
        { "glide_legato", "Legato", [] (ui::MarlumeTextButton& b) { b.offText = "ALWAYS"; b.onText = "FINGERED"; b.houseChipTextStyle = true; } },
        { "osc_phase_sync", "Sync", [] (ui::MarlumeTextButton& b) { b.offText = b.onText = "SYNC"; b.syncWordTextStyle = true; } },
        { "sub_enabled", "Sub", [] (ui::MarlumeTextButton&) {} },
        { "noise_pitch_key_tracking", "Key", [] (ui::MarlumeTextButton&) {} },
    };
    int y = 140;
    labels.push_back ({ { 20, 118, 200, 20 }, "toggles: on, off, disabled" });
    for (const auto& style : toggles)
    {
        int x = 20;
        for (int variant = 0; variant < 3; ++variant)
        {
            auto toggle = std::make_unique<ui::ToggleControl> (state, style.parameterId, style.caption, host);
            style.apply (toggle->getButton());
            toggle->setBounds (x, y, 110, 24);
            // The button is set without notifying its listeners: the three variants share a
            // parameter and must show different states side by side. Variant 0 is on, 1 is off, 2
            // is off and disabled.
            toggle->getButton().setToggleState (variant == 0, juce::dontSendNotification);
            toggle->setEnabled (variant != 2);
            addAndMakeVisible (*toggle);
            controls.push_back (std::move (toggle));
            x += 130;
        }
        y += 40;
    }

    // Macros: lit, unlit, renaming.
    labels.push_back ({ { 500, 118, 300, 20 }, "macros: lit, unlit, renaming" });
    // Parameter ids count from 1 and the sources passed along from 8, so `macro2` goes with source
    // 9, the same number ConnectionViews uses for macro 2.
    for (int i = 0; i < 3; ++i)
    {
        auto macro = std::make_unique<ui::MacroControl> (state, ("macro" + juce::String (i + 1)).toRawUTF8(), "Macro " + juce::String (i + 1),
                                                         host, 8 + i);
        macro->enableSynth36FilmstripStyle();
        // Each macro moves all three rectangles by 140, which keeps their spacing. The 6 x 10 one
        // has the size of the macro's drag handle.
        macro->setSynth36LayoutBounds ({ 540 + i * 140, 190, 36, 36 }, { 580 + i * 140, 200, 6, 10 }, { 520 + i * 140, 232, 76, 14 });
        addAndMakeVisible (*macro);
        // Only the third macro has its name editor opened, and nothing here closes it again, so it
        // stays in the picture.
        if (i == 2)
            macro->getNameLabel().showEditor();
        controls.push_back (std::move (macro));
    }

    // The arpeggiators' choices.
    labels.push_back ({ { 500, 280, 300, 20 }, "arp choices" });
    // Each entry brings its own bounds, as the two choices differ in width.
    const struct { const char* id; juce::StringArray items; juce::Rectangle<int> bounds; } arpChoices[] = {
        { "classic_arp_order", { "Up", "Down" }, { 500, 304, 220, 26 } },
        { "nuvra_arp_pattern_length", { "1/2 Bar", "1 Bar", "2 Bars", "4 Bars" }, { 740, 304, 120, 26 } },
    };
    for (const auto& arpChoice : arpChoices)
    {
        auto choice = std::make_unique<ui::ChoiceControl> (state, arpChoice.id, "Choice", arpChoice.items, host);
        choice->setBounds (arpChoice.bounds);
        addAndMakeVisible (*choice);
        controls.push_back (std::move (choice));
    }
}

// Draws only the background and the captions; the controls are child components, which JUCE paints
// afterwards on top. A caption too long for its area is shortened with an ellipsis.
void ControlSheet::paint (juce::Graphics& g)
{
    g.fillAll (ui::panelColour);
    g.setColour (ui::textColour);
    g.setFont (ui::MarlumeFonts::interRegular (12.5f));
    for (const auto& [area, text] : labels)
        g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace marlume::snapshots

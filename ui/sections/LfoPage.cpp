/*
 * Builds a page of LFO controls from two tables: the LFO's parameter ids and the fixed coordinates
 * of the panel's edition. The page's constructor adds the controls in the order of the Slot enum,
 * so `layout` turns a slot into its control; addCaptions and resized then follow the geometry's
 * slots to the knobs they label and place. The switch row and the painted lines branch on
 * lrPhaseAndMode. The playback switch derives one mode from two parameters and writes them back as
 * one edit.
 */
#include "ui/sections/LfoPage.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
namespace
{
const juce::Colour inkColour (0xff151517);

juce::Font switchFont() { return MarlumeFonts::interSemiBold (12.5f); }

} // namespace

const LfoPanelGeometry& LfoPanelGeometry::synthEdition()
{
    // Built on the first call and kept until the program ends, because a page stores only a
    // reference to its geometry.
    static const LfoPanelGeometry geometry = [] {
        LfoPanelGeometry g;
        g.tabBar = { 9, 31, 390, 23 };
        g.waveCaption = { 28, 66 };
        g.customCentreX = 68.0f;
        g.customRowY = 186;
        g.preview = { 18, 85, 100, 100 };
        g.lrPhaseAndMode = true;
        g.rateKnobSize = 44;
        g.rate = { 140, 92, 88, 85 };
        // Rate's rectangle is empty because resized places the rate control from g.rate. Its face
        // still lines up with the row: x = 140 + (88 - 44) / 2 = 162 and y = 92 + 9 = 101, level
        // with Depth and directly above Delay.
        g.knobs = { { LfoPage::rateSlot, "Rate", { 144, 77 }, {} },
                    { LfoPage::depthSlot, "Depth", { 232, 77 }, { 250, 101, 44, 44 } },
                    { LfoPage::phaseSlot, "Phase", { 320, 77 }, { 338, 101, 44, 44 } },
                    { LfoPage::lrPhaseSlot, "F1 LR Phase", { 28, 221 }, { 46, 245, 44, 44 } },
                    { LfoPage::delaySlot, "Delay", { 144, 221 }, { 162, 245, 44, 44 } },
                    { LfoPage::fadeSlot, "Fade In", { 232, 221 }, { 250, 245, 44, 44 } },
                    { LfoPage::smoothSlot, "Smooth", { 320, 221 }, { 338, 245, 44, 44 } } };
        return g;
    }();
    return geometry;
}

const LfoPanelGeometry& LfoPanelGeometry::effectEdition()
{
    static const LfoPanelGeometry geometry = [] {
        LfoPanelGeometry g;
        g.tabBar = { 0, 36, 470, 23 };
        g.waveCaption = { 17, 83 };
        g.customCentreX = 57.0f;
        g.customRowY = 225;
        g.preview = { 7, 109, 100, 100 };
        g.lrPhaseAndMode = false;
        g.rateKnobSize = 46;
        // The rate face lands at x = 134 + (88 - 46) / 2 = 155 and y = 99 + 9 = 108, above Delay
        // and level with Depth. Changing the knob size means changing this rectangle too.
        g.rate = { 134, 99, 88, 87 };
        // Caption k at (138 + 110 (k mod 3), 83 | 211).
        g.knobs = { { LfoPage::rateSlot, "Rate", { 138, 83 }, {} },
                    { LfoPage::depthSlot, "Depth", { 248, 83 }, { 265, 108, 46, 46 } },
                    { LfoPage::phaseSlot, "Phase", { 358, 83 }, { 375, 108, 46, 46 } },
                    { LfoPage::delaySlot, "Delay", { 138, 211 }, { 155, 236, 46, 46 } },
                    { LfoPage::fadeSlot, "Fade In", { 248, 211 }, { 265, 236, 46, 46 } },
                    { LfoPage::smoothSlot, "Smooth", { 358, 211 }, { 375, 236, 46, 46 } } };
        // The toggle ends at x = 272 and the playback switch starts at 288; paint draws a fixed
        // divider at 281 in that gap, so the three have to move together.
        g.syncToggle = { 228, 186, 44, 16 };
        g.playbackButton = { 288, 186, 74, 16 };
        return g;
    }();
    return geometry;
}

LfoParameterIds LfoParameterIds::forLfo (int number)
{
    // A number out of range takes the nearest LFO: 0 gives "lfo1_", 7 gives "lfo4_".
    const auto p = "lfo" + juce::String (juce::jlimit (1, 4, number)) + "_";
    // The values fill the struct by position and all are strings, so the compiler won't notice a
    // swap. The order must stay that of the members in LfoParameterIds.
    return { p + "rate",  p + "depth",    p + "waveform", p + "sync",      p + "sync_rate", p + "mode",   p + "phase",
             p + "lr_phase", p + "fade", p + "delay",    p + "retrigger", p + "smooth",    p + "one_shot" };
}

//==============================================================================
PlaybackModeButton::PlaybackModeButton (juce::AudioProcessorValueTreeState& state, const juce::String& retriggerId,
                                        const juce::String& oneShotId, ControlHost& controlHost)
    : juce::Button (retriggerId + "_playback_mode"), host (controlHost)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Cycle LFO playback: Free Run / Retrig / One Shot");
    // An id the state doesn't know leaves the pointer null, and no attachment is made for it.
    // refresh then counts that parameter as off.
    retrigger = dynamic_cast<juce::RangedAudioParameter*> (state.getParameter (retriggerId));
    oneShotParameter = dynamic_cast<juce::RangedAudioParameter*> (state.getParameter (oneShotId));
    if (retrigger != nullptr)
        retriggerAttachment = std::make_unique<FrameParameterAttachment> (*retrigger, [this] (float) { refresh(); });
    if (oneShotParameter != nullptr)
        oneShotAttachment = std::make_unique<FrameParameterAttachment> (*oneShotParameter, [this] (float) { refresh(); });
    // Sets the first text here, so the button has one even when neither parameter exists ("Free
    // Run").
    refresh();
}

PlaybackModeButton::~PlaybackModeButton() = default;

juce::String PlaybackModeButton::labelOf (Mode m)
{
    return m == oneShot ? "One Shot" : m == retrig ? "Retrig" : "Free Run";
}

void PlaybackModeButton::refresh()
{
    // getValue is normalised to 0..1, so 0.5 divides off from on.
    const auto on = [] (const juce::RangedAudioParameter* p) { return p != nullptr && p->getValue() >= 0.5f; };
    mode = modeOf (on (retrigger), on (oneShotParameter));
    setButtonText (labelOf (mode));
}

void PlaybackModeButton::refreshUiFrame (double)
{
    // Both attachments end in refresh, which reads the two parameters anew, so it doesn't matter
    // which is applied first.
    for (auto* attachment : { retriggerAttachment.get(), oneShotAttachment.get() })
        if (attachment != nullptr)
            attachment->applyPendingChange();
}

void PlaybackModeButton::cycle()
{
    // Without both parameters there is nothing to switch.
    if (retriggerAttachment == nullptr || oneShotAttachment == nullptr)
        return;
    const auto on = [] (const juce::RangedAudioParameter* p) { return p->getValue() >= 0.5f; };
    // The step starts from the parameters themselves, since `mode` may lag behind them until the
    // next frame. With both on, the mode is One Shot, so the next one is Free Run and both are
    // switched off below.
    const auto next = on (oneShotParameter) ? freeRun : on (retrigger) ? oneShot : retrig;

    {
        // The edit lives until the end of this block, so both gestures fall inside it. Each write
        // is skipped when the parameter already has the wanted value.
        const auto edit = host.beginCompoundEdit ("LFO playback mode");
        if (next == oneShot)
        {
            // One-shot goes on before retrigger goes off. In between both are on, which still
            // reads as One Shot; the other order would pass through Free Run.
            if (! on (oneShotParameter))
                oneShotAttachment->setValueAsCompleteGesture (1.0f);
            if (on (retrigger))
                retriggerAttachment->setValueAsCompleteGesture (0.0f);
        }
        else
        {
            const auto wanted = next == retrig;
            // Retrigger is settled before one-shot goes off. Leaving One Shot with both on, the
            // other order would pass through Retrig on the way to Free Run.
            if (on (retrigger) != wanted)
                retriggerAttachment->setValueAsCompleteGesture (wanted ? 1.0f : 0.0f);
            if (on (oneShotParameter))
                oneShotAttachment->setValueAsCompleteGesture (0.0f);
        }
    }
    refresh();
}

void PlaybackModeButton::handleMenuResult (int result)
{
    // The numbers are the item ids of makeMenu; another result, or an item whose parameter doesn't
    // exist, does nothing.
    if (result == 1 && retrigger != nullptr)
        host.showMidiLearnMenu (retrigger->getParameterID(), this);
    else if (result == 2 && oneShotParameter != nullptr)
        host.showMidiLearnMenu (oneShotParameter->getParameterID(), this);
}

juce::PopupMenu PlaybackModeButton::makeMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Retrig MIDI Learn...");
    menu.addItem (2, "One Shot MIDI Learn...");
    return menu;
}

void PlaybackModeButton::mouseDown (const juce::MouseEvent& e)
{
    // The base class doesn't see a popup click, so the button isn't down at the release and
    // clicked() doesn't step the mode.
    if (! e.mods.isPopupMenu())
    {
        juce::Button::mouseDown (e);
        return;
    }
    auto menu = makeMenu();
    // The menu's answer comes later, when the button may already be deleted; the callback then
    // finds a null pointer. Result 0 means the menu was dismissed.
    juce::Component::SafePointer<PlaybackModeButton> safeThis (this);
    host.showPopupMenu (std::move (menu), this, [safeThis] (int result) {
        if (safeThis != nullptr && result != 0)
            safeThis->handleMenuResult (result);
    });
}

void PlaybackModeButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto a = isEnabled() ? 1.0f : 0.4f;
    const auto font = switchFont();
    const auto w = getWidth(), h = getHeight();
    g.setFont (font);
    g.setColour (inkColour.withAlpha ((highlighted ? 1.0f : 0.88f) * a));
    g.drawText (getButtonText(), 0, 0, w, juce::jmax (h - 2, 0), juce::Justification::centred, false);
    // The underline is as wide as the text, but at most the button less 2 pixels. In a width of
    // 74, a text of 50 gives a line from 37 - 25 = 12 to 62.
    const auto u = juce::jmin (measureTextWidth (font, getButtonText()), w - 2);
    g.setColour (inkColour.withAlpha ((highlighted ? 0.82f : 0.52f) * a));
    g.fillRect (w / 2 - u / 2, h - 1, u, 1);
}

//==============================================================================
LfoPage::LfoPage (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost, const LfoParameterIds& ids,
                  const LfoTargetSet& targets, const LfoPanelGeometry& panelGeometry)
    : host (controlHost), geometry (panelGeometry), playbackMode (state, ids.retrigger, ids.oneShot, controlHost)
{
    // The page covers the whole panel, so it lets clicks between its controls through to what lies
    // behind while its children still get theirs.
    setInterceptsMouseClicks (false, true);
    // From here to the mode choice, each call appends exactly one entry to `layout`, and its
    // position must equal its Slot value. An edition without a control adds a spacer, so that the
    // later slots keep their indices.
    addRateControl (state, ids, targets.rate);
    addKnob (state, ids.depth, "Depth", targets.depth);
    addPlainKnob (state, ids.waveform, "Wave");
    addKnob (state, ids.phase, "Phase", targets.phase);
    if (geometry.lrPhaseAndMode)
        addKnob (state, ids.lrPhase, "F1 LR Phase", targets.lrPhase);
    else
        addSpacer();
    addKnob (state, ids.delay, "Delay", targets.delay);
    addKnob (state, ids.fade, "Fade In", targets.fade);
    addToggle (state, ids.sync, "Sync");
    layout.push_back (&playbackMode);
    addAndMakeVisible (playbackMode);
    addKnob (state, ids.smooth, "Smooth", targets.smooth);
    if (geometry.lrPhaseAndMode)
        addChoice (state, ids.mode, "Mode", { "Mono", "Poly" });
    else
        addSpacer();

    if (auto* sync = dynamic_cast<ToggleControl*> (layout[syncSlot]))
    {
        sync->enableCompactTextStyle ("Free", "Sync");
        sync->getButton().constantInk = true;
        sync->repaint();
    }
    if (auto* choice = dynamic_cast<ChoiceControl*> (layout[modeSlot]))
        choice->enableCompactCycleStyle (true);
    // Needs the filled `layout`, because it finds each knob by its slot.
    addCaptions();
    // The positions come from the geometry and not from the page's size, so the controls can be
    // placed before the page gets its bounds.
    resized();
}

// Members are destroyed in reverse order of declaration, so `captions` goes before `knobs` and
// `rateControls`. The pointers must therefore be cleared here, while the labels still exist.
LfoPage::~LfoPage()
{
    // Labels first: the knobs and the rate control hold pointers to them.
    for (auto& knob : knobs)
        knob->setExternalValueLabel (nullptr, {});
    if (! rateControls.empty())
        rateControls.front()->setExternalCaptionLabel (nullptr, "Rate");
}

void LfoPage::addRateControl (juce::AudioProcessorValueTreeState& state, const LfoParameterIds& ids, modulation::TargetID target)
{
    auto control = std::make_unique<LfoRateControl> (state, ids.rate.toRawUTF8(), ids.sync.toRawUTF8(), ids.syncRate.toRawUTF8(),
                                                     host, target);
    // The raw pointer is taken before the move empties `control`. It stays valid when the vector
    // grows, since only the unique_ptr moves and not the component.
    layout.push_back (control.get());
    addAndMakeVisible (*control);
    rateControls.push_back (std::move (control));
}

void LfoPage::addKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name,
                       modulation::TargetID target)
{
    adoptKnob (std::make_unique<KnobControl> (state, id, name, host, true, target));
}

void LfoPage::addPlainKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name)
{
    adoptKnob (std::make_unique<KnobControl> (state, id, name, host, false, modulation::TargetID (0)));
}

void LfoPage::adoptKnob (std::unique_ptr<KnobControl> knob)
{
    layout.push_back (knob.get());
    addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
}

void LfoPage::addToggle (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name)
{
    auto toggle = std::make_unique<ToggleControl> (state, id, name, host);
    layout.push_back (toggle.get());
    addAndMakeVisible (*toggle);
    toggles.push_back (std::move (toggle));
}

void LfoPage::addChoice (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& name,
                         const juce::StringArray& items)
{
    auto choice = std::make_unique<ChoiceControl> (state, id, name, items, host);
    layout.push_back (choice.get());
    addAndMakeVisible (*choice);
    choices.push_back (std::move (choice));
}

void LfoPage::addSpacer()
{
    auto spacer = std::make_unique<juce::Component>();
    spacer->setInterceptsMouseClicks (false, false);
    layout.push_back (spacer.get());
    addAndMakeVisible (*spacer);
    spacers.push_back (std::move (spacer));
}

void LfoPage::addCaptions()
{
    for (const auto& place : geometry.knobs)
    {
        auto label = std::make_unique<juce::Label>();
        label->setText (place.caption, juce::dontSendNotification);
        label->setFont (MarlumeFonts::interRegular (12.5f));
        label->setColour (juce::Label::textColourId, inkColour);
        label->setJustificationType (juce::Justification::centred);
        // Without this the label's default border would take space from its 14 pixels of height.
        label->setBorderSize ({});
        label->setInterceptsMouseClicks (false, false);
        label->setBounds (place.captionAt.x, place.captionAt.y, 80, 14);
        addAndMakeVisible (*label);

        // The rate control isn't a KnobControl, so it gets its caption through its own style call.
        if (place.slot == rateSlot)
            getRateControl().enableSynth36FilmstripStyle (*label);
        else if (auto* knob = dynamic_cast<KnobControl*> (layout[(size_t) place.slot]))
        {
            knob->setExternalValueLabel (label.get(), place.caption);
            knob->enableSynth36FilmstripStyle();
        }
        captions.push_back (std::move (label));
    }
}

// The pointers belong to the page and end with it. The rate control isn't in `knobs`, so a caller
// fetches it through getRateControl.
std::vector<KnobControl*> LfoPage::getModulatableKnobs() const
{
    std::vector<KnobControl*> result;
    for (const auto& knob : knobs)
        if (knob->isModulatable())
            result.push_back (knob.get());
    return result;
}

void LfoPage::resized()
{
    // Every slot below is indexed unchecked, and getRateControl needs its first entry, so nothing
    // is laid out until the list is complete.
    if (layout.size() < slotCount)
        return;

    auto& rate = getRateControl();
    rate.setKnobSize (geometry.rateKnobSize);
    rate.setBounds (geometry.rate);
    for (const auto& place : geometry.knobs)
        if (auto* knob = place.slot != rateSlot ? dynamic_cast<KnobControl*> (layout[(size_t) place.slot]) : nullptr)
            knob->setLayoutBounds (place.knob);
    // The wave knob has a slot and a parameter but no place in the geometry.
    layout[waveSlot]->setVisible (false);

    if (! geometry.lrPhaseAndMode)
    {
        layout[modeSlot]->setVisible (false);
        layout[syncSlot]->setBounds (geometry.syncToggle);
        layout[playbackSlot]->setBounds (geometry.playbackButton);
        for (auto& caption : captions)
            caption->toFront (false);
        return;
    }

    // The switch row: Mono/Poly, Free/Sync and the playback mode, centred on x = 272.
    const auto font = switchFont();
    const auto width = [&font] (const char* text) { return measureTextWidth (font, text); };
    // Each switch is as wide as its longer text, so the row stays put when a switch changes state.
    const auto m = juce::jmax (width ("Mono"), width ("Poly"));
    const auto s = juce::jmax (width ("Free"), width ("Sync")) + 14;
    const auto p = juce::jmax (width ("Free Run"), width ("One Shot"));
    // The row spans m + 26 + s + 12 + p + 14 pixels, hence the 52. With m = 30, s = 40 and p = 50
    // it is 172 wide and half is 86: the choice covers 186 to 230, the toggle 242 to 282, the
    // playback switch 294 to 358.
    const auto half = (m + s + p + 52) / 2;
    layout[modeSlot]->setBounds (272 - half, 184, m + 14, 16);
    layout[syncSlot]->setBounds (272 - half + m + 26, 184, s, 16);
    layout[playbackSlot]->setBounds (layout[syncSlot]->getRight() + 12, 184, p + 14, 16);
    for (auto slot : { modeSlot, syncSlot, playbackSlot })
        layout[(size_t) slot]->setVisible (true);

    // Raised above the knobs so that these don't paint over them; false leaves the keyboard focus
    // alone.
    for (auto& caption : captions)
        caption->toFront (false);
}

void LfoPage::paint (juce::Graphics& g)
{
    if (! geometry.lrPhaseAndMode)
    {
        g.setColour (juce::Colour (0xffb3b5b5));
        g.fillRect (141.0f, 179.0f, 294.0f, 0.6f);
        g.fillRect (141.0f, 210.0f, 294.0f, 0.6f);
        g.setColour (juce::Colour (0xffa2a5a5));
        g.fillRect (281.0f, 189.0f, 0.6f, 10.0f);
        return;
    }
    g.setColour (juce::Colour (0xffa9aaaa));
    g.fillRect (148.0f, 173.0f, 247.0f, 0.5f);
    g.fillRect (148.0f, 209.0f, 247.0f, 0.5f);
    g.setColour (juce::Colour (0xff999b9b));
    // Each divider stands in the middle of the 12-pixel gap after its switch. In the example in
    // resized, that is x = 236 and 288.
    for (auto slot : { modeSlot, syncSlot })
        if (auto* c = layout.size() > (size_t) slot ? layout[(size_t) slot] : nullptr; c != nullptr && c->isVisible())
            g.fillRect ((float) c->getRight() + 6.0f, 186.0f, 0.6f, 10.0f);
}
} // namespace marlume::ui

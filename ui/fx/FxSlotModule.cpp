/*
 * Builds and runs one rack slot's card, which holds the controls of every effect and shows those
 * of the effect in the slot. The constructor creates the effect controls hidden, grouped by effect
 * type; setSnapshot then takes the slot's state, and updateCollapsedState picks, styles and lays
 * out the matching group. Parameter callbacks store into atomics and raise a pending mark, which
 * applyPendingUpdate turns into a new layout on the owner thread. Bypass clicks go the other way,
 * as a rack edit through the processor, and return as a new snapshot.
 */
#include "ui/fx/FxSlotModule.h"

#include "fx/FxRackState.h"
#include "modulation/ModulationTargets.h"
#include "plugin/FxRackOperations.h"
#include "plugin/PluginProcessor.h"
#include "parameters/ParameterIds.h"
#include "ui/controls/ControlHost.h"
#include "ui/fx/FxRackDragText.h"
#include "ui/fx/MicroGrainTimeText.h"

#include <BinaryData.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace marlume::ui
{
namespace
{
    namespace geometry = fx_card_geometry;
    namespace rack = parameters::ids::fxRack;

    using IdOf = const char* (*) (std::size_t row);

    // Fixes the table and the column at compile time and leaves the row open, so each use is a
    // plain function pointer that a binding can store. The row is the slot id minus 1: for slot 3
    // and column 11 of rack::ott it reads rack::ott[2][11].
    template <const auto& table, std::size_t column>
    const char* idOf (std::size_t row)
    {
        return table[row][column];
    }

    /** The parameter of each knob place of a card, in the geometry's order;
        `synced` set: a time control of the free and the synced parameter. */
    struct KnobBinding
    {
        IdOf id;
        IdOf synced = nullptr;
    };

    // Stands for the one knob that several cards share. buildEffectControls compares a binding's
    // function pointer with this one, to place that knob instead of building another for the same
    // parameter.
    constexpr IdOf character = &idOf<rack::fxCharacterAmount, 0>;

    // Joins one effect type to its knobs. The type text has to equal a geometry card's type, and
    // entry k of the list drives the card's knob place k, so the list must be as long as the
    // card's knobCount.
    struct CardBindings
    {
        std::string_view type;
        std::vector<KnobBinding> knobs;
    };

    const std::vector<CardBindings>& cardBindings()
    {
        // Built at the first call and then shared by all cards, since the slot's row is supplied
        // later. The columns follow the places on the card, not the table: the fourth place of
        // micro_grain reads column 5 and its last place column 4. Moving a place in the geometry
        // needs the same move here.
        static const std::vector<CardBindings> bindings {
            { "micro_grain",
              { { &idOf<rack::microGrain, 0> }, { &idOf<rack::microGrain, 1> }, { &idOf<rack::microGrain, 2> },
                { &idOf<rack::microGrain, 5> }, { &idOf<rack::microGrain, 6> }, { &idOf<rack::microGrain, 3> },
                { &idOf<rack::microGrain, 8> }, { &idOf<rack::microGrain, 9> }, { &idOf<rack::microGrain, 7> },
                { &idOf<rack::microGrain, 4> } } },
            { "shimmer_reverb",
              { { &idOf<rack::shimmer, 0> }, { &idOf<rack::shimmer, 2> }, { &idOf<rack::shimmer, 3> },
                { &idOf<rack::shimmer, 4> }, { &idOf<rack::shimmerShiftSemitones, 0> }, { &idOf<rack::shimmer, 1> },
                { &idOf<rack::shimmer, 6> }, { &idOf<rack::shimmer, 5> }, { character } } },
            { "algorithmic_reverb",
              { { &idOf<rack::algorithmicReverb, 0> }, { &idOf<rack::algorithmicReverb, 2> }, { &idOf<rack::algorithmicReverb, 6> },
                { &idOf<rack::algorithmicReverb, 3> }, { &idOf<rack::algorithmicReverb, 1> }, { &idOf<rack::algorithmicReverb, 7> },
                { &idOf<rack::algorithmicReverb, 8> }, { &idOf<rack::algorithmicReverb, 4> }, { &idOf<rack::algorithmicReverb, 5> },
                { character } } },
            { "stereo_delay",
              { { &idOf<rack::stereoDelay, 0> }, { &idOf<rack::stereoDelay, 1> }, { &idOf<rack::stereoDelay, 2> },
                { &idOf<rack::stereoDelay, 9> }, { &idOf<rack::stereoDelay, 10> }, { &idOf<rack::stereoDelay, 11> },
                { &idOf<rack::stereoDelay, 12> }, { character },
                { &idOf<rack::stereoDelay, 3>, &idOf<rack::stereoDelay, 6> },
                { &idOf<rack::stereoDelay, 4>, &idOf<rack::stereoDelay, 7> },
                { &idOf<rack::stereoDelay, 5>, &idOf<rack::stereoDelay, 8> } } },
            { "ping_pong_delay",
              { { &idOf<rack::pingPongDelay, 0> }, { &idOf<rack::pingPongDelay, 1> }, { &idOf<rack::pingPongDelay, 7> },
                { &idOf<rack::pingPongDelay, 8> }, { &idOf<rack::pingPongDelay, 2> }, { &idOf<rack::pingPongDelay, 5> },
                { &idOf<rack::pingPongDelay, 6> }, { &idOf<rack::pingPongDelay, 12> },
                { &idOf<rack::pingPongDelay, 3>, &idOf<rack::pingPongDelay, 4> } } },
            { "flexible_distortion",
              { { &idOf<rack::flexibleDistortion, 5> }, { &idOf<rack::flexibleDistortion, 1> }, { &idOf<rack::flexibleDistortion, 2> },
                { &idOf<rack::flexibleDistortion, 3> }, { &idOf<rack::flexibleDistortion, 7> }, { &idOf<rack::flexibleDistortion, 8> },
                { &idOf<rack::flexibleDistortion, 4> }, { &idOf<rack::flexibleDistortion, 10> }, { &idOf<rack::flexibleDistortion, 11> },
                { character } } },
            { "multimode_filter",
              { { &idOf<rack::multimodeFilter, 5> }, { &idOf<rack::multimodeFilter, 1> }, { &idOf<rack::multimodeFilter, 2> },
                { &idOf<rack::multimodeFilter, 3> }, { &idOf<rack::multimodeFilter, 4> } } },
            { "ott",
              { { &idOf<rack::ott, 11> }, { &idOf<rack::ott, 0> }, { &idOf<rack::ott, 1> }, { &idOf<rack::ott, 2> },
                { &idOf<rack::ott, 3> } } },
            { "bbd_chorus", { { &idOf<rack::bbdChorus, 2> }, { &idOf<rack::bbdChorus, 3> } } },
            { "rotary", { { &idOf<rack::rotary, 1> }, { &idOf<rack::rotary, 2> }, { &idOf<rack::rotary, 3> } } },
            { "cassette",
              { { &idOf<rack::cassette, 7> }, { &idOf<rack::cassette, 0> }, { &idOf<rack::cassette, 1> }, { &idOf<rack::cassette, 2> },
                { &idOf<rack::cassette, 3> }, { &idOf<rack::cassette, 4> }, { &idOf<rack::cassette, 5> }, { &idOf<rack::cassette, 6> } } },
        };
        return bindings;
    }

    juce::Rectangle<int> toRectangle (geometry::Area a) noexcept { return { a.x, a.y, a.w, a.h }; }

    // An unknown name gives an invalid image, which callers test with isValid. The JUCE image
    // cache spares decoding the picture again at each paint while it is cached; its pixels are
    // shared, so an edit needs a copy first.
    juce::Image embeddedImage (const char* name)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        return data != nullptr && size > 0 ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
    }

    // A non-finite value becomes 0, and the clamp to one million either way keeps the cast to int
    // defined. With the default rounding mode ties go to the even number: 0.5 gives 0, 1.5 gives
    // 2.
    int roundedValue (float value) noexcept
    {
        return std::isfinite (value) ? (int) juce::jlimit (-1.0e6, 1.0e6, std::nearbyint ((double) value)) : 0;
    }

    constexpr juce::uint32 missingArtColour = 0xffbcc3c8;
} // namespace

//==============================================================================
FxSlotModule::ArtComponent::ArtComponent (const juce::String& name, bool opaqueFill) : juce::Component (name), fillWhenMissing (opaqueFill)
{
    // JUCE skips painting behind an opaque component, so it has to cover its area itself; the flat
    // fill in paint does that when the picture is missing. Neither kind takes clicks itself, but
    // children of the opaque kind still can.
    setOpaque (opaqueFill);
    setInterceptsMouseClicks (false, opaqueFill);
}

void FxSlotModule::ArtComponent::setImage (juce::Image picture)
{
    // Equality of JUCE images means the same shared pixels, not equal content. Setting a cached
    // picture again, as the overlay updates do, therefore costs no repaint.
    if (picture == image)
        return;
    image = std::move (picture);
    repaint();
}

void FxSlotModule::ArtComponent::paint (juce::Graphics& g)
{
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    else if (fillWhenMissing)
        g.fillAll (juce::Colour (missingArtColour));
}

//==============================================================================
FxSlotModule::FxSlotModule (MARLUMEAudioProcessor& owner, ControlHost& controlHost, int slot, bool threeKnobFilterCard)
    : processor (owner), host (controlHost), state (owner.getParameterState()), slotId (juce::jlimit (1, parameters::ids::numFxSlots, slot)),
      threeKnobFilter (threeKnobFilterCard)
{
    setName ("fx_slot_" + juce::String (slot));
    microGrainModule.setImage (embeddedImage (geometry::find ("micro_grain")->backgroundName));
    microGrainBypassOverlay.setImage (embeddedImage (geometry::find ("micro_grain")->overlayName));
    // This child is the parent of the micro_grain controls and of their overlay, so hiding it
    // hides that whole card.
    addChildComponent (microGrainModule);
    microGrainModule.addChildComponent (microGrainBypassOverlay);
    addChildComponent (cardBypassOverlay);

    // Fills the groups with their geometry and parents, which buildBypassButtons below uses
    // without a null test. The rotary buttons read rotarySpeedId only at a click, so it may be
    // assigned after this call.
    buildEffectControls();

    const auto row = (std::size_t) (slotId - 1);
    delayTimeModeId = rack::stereoDelay[row][15];
    delayLinkId = rack::stereoDelay[row][13];
    pingPongTimeModeId = rack::pingPongDelay[row][10];
    rotarySpeedId = rack::rotary[row][0];
    // A listener hears of changes only, so the card starts from the current values. A null
    // pointer, meaning an unknown id, leaves the member at its initial value.
    const auto raw = [this] (const juce::String& id) { return state.getRawParameterValue (id); };
    if (const auto* v = raw (delayTimeModeId))
        delayTimeMode = roundedValue (v->load());
    if (const auto* v = raw (delayLinkId))
        delayLinked = v->load() >= 0.5f;
    if (const auto* v = raw (pingPongTimeModeId))
        pingPongTimeMode = roundedValue (v->load());
    if (const auto* v = raw (rotarySpeedId))
        rotarySpeedState = roundedValue (v->load());
    for (const auto& id : { delayTimeModeId, delayLinkId, pingPongTimeModeId, rotarySpeedId })
        state.addParameterListener (id, this);

    buildBypassButtons();

    outputGainControl = std::make_unique<FxOutputGainControl> (state, slotId);
    addChildComponent (*outputGainControl);

    removeButton.setTriggeredOnMouseDown (true);
    removeButton.setTooltip ("Remove effect");
    removeButton.onClick = [this] {
        if (onRemove)
            onRemove (slotId);
    };
    dragHandle.getDragDescription = [this] { return getDragDescription(); };
    for (auto* hitArea : std::initializer_list<juce::Component*> { &dragHandle, &removeButton })
    {
        // Alpha 0 keeps a component unseen but still able to take the mouse, which setVisible
        // (false) would end.
        hitArea->setAlpha (0.0f);
        addAndMakeVisible (*hitArea);
    }
}

FxSlotModule::~FxSlotModule()
{
    // The state belongs to the processor and would go on calling a destroyed card if these
    // listeners stayed registered.
    for (const auto& id : { delayTimeModeId, delayLinkId, pingPongTimeModeId, rotarySpeedId })
        state.removeParameterListener (id, this);
    for (auto& group : groups)
        if (group.bypassButton != nullptr)
            group.bypassButton->removeMouseListener (this);
}

// The list gets a plain pointer and ownedControls the ownership, so the pointer holds as long as
// the card keeps its controls. Parent, size property and style are left to the caller.
KnobControl& FxSlotModule::makeKnob (const char* parameterId, const char* label)
{
    auto knob = std::make_unique<KnobControl> (state, parameterId, label, host, true, targetFor (parameterId));
    auto& made = *knob;
    modulatableKnobs.push_back (&made);
    ownedControls.push_back (std::move (knob));
    return made;
}

void FxSlotModule::styleKnob (KnobControl& knob, const geometry::Card& card) const
{
    const auto labelColour = juce::Colour (card.labelColour);
    const bool big = knob.getProperties().getWithDefault ("fxLargeKnob", false); // the Mix knobs
    switch (card.family)
    {
        case geometry::KnobFamily::white: knob.enableFxWhiteFilmstripStyle (big, labelColour); break;
        case geometry::KnobFamily::brown: knob.enableFxBrownFilmstripStyle (big); break;
        case geometry::KnobFamily::black: knob.enableFxBlackFilmstripStyle (big, labelColour); break;
    }
}

void FxSlotModule::buildEffectControls()
{
    const auto row = (std::size_t) (slotId - 1);
    const auto& bindings = cardBindings();

    for (std::size_t g = 0; g < geometry::cards.size(); ++g)
    {
        auto& group = groups[g];
        // The three-knob card replaces the geometry of the filter alone. Its type must still read
        // multimode_filter, since the bindings and findGroup look it up by that text.
        const auto& card = threeKnobFilter && geometry::cards[g].type == "multimode_filter" ? geometry::threeKnobFilterCard
                                                                                           : geometry::cards[g];
        group.geometry = &card;
        group.parent = card.type == "micro_grain" ? static_cast<juce::Component*> (&microGrainModule) : this;

        const auto found = std::find_if (bindings.begin(), bindings.end(), [&] (const auto& b) { return b.type == card.type; });
        // Checked in debug builds only. Otherwise a type without bindings gets no knobs, and the
        // loop below stops at the shorter of the two lists.
        jassert (found != bindings.end() && (int) found->knobs.size() == card.knobCount);
        if (found == bindings.end())
            continue;

        for (int k = 0; k < card.knobCount && k < (int) found->knobs.size(); ++k)
        {
            const auto& binding = found->knobs[(size_t) k];
            const auto& place = card.knobs[k];
            PlacedKnob placed;
            placed.geometryIndex = k;
            if (binding.synced != nullptr)
            {
                const auto* freeId = binding.id (row);
                auto time = std::make_unique<DelayTimeControl> (state, freeId, binding.synced (row), place.label, host, targetFor (freeId));
                for (auto* inner : { time->freeTimeKnob.get(), time->syncedKnob.get() })
                {
                    modulatableKnobs.push_back (inner);
                    // The limit is inclusive: a place of size 50 counts as large, one of 49 as
                    // small. The property has to be set before styleKnob, which reads it to choose
                    // the filmstrip.
                    inner->getProperties().set ("fxLargeKnob", place.size >= 50);
                    styleKnob (*inner, card);
                }
                placed.time = time.get();
                group.parent->addChildComponent (*time);
                ownedControls.push_back (std::move (time));
            }
            else if (binding.id == character)
            {
                // The first card that names the shared knob builds it, and later ones reuse the
                // pointer. It is a child of the card itself, as it moves between groups;
                // restyleOnShow makes updateCollapsedState give it the look of whichever card is
                // on show.
                if (characterKnob == nullptr)
                {
                    characterKnob = &makeKnob (binding.id (row), "Character");
                    addChildComponent (*characterKnob);
                }
                placed.knob = characterKnob;
                group.restyleOnShow = true;
            }
            else
            {
                placed.knob = &makeKnob (binding.id (row), place.label);
                placed.knob->getProperties().set ("fxLargeKnob", place.size >= 50);
                styleKnob (*placed.knob, card);
                group.parent->addChildComponent (*placed.knob);
            }
            group.knobs.push_back (placed);
        }
    }

    // The shared knob gets its size property here but no style yet; that follows when a card using
    // it is shown. The pointer is used untested, so at least one binding must name character.
    characterKnob->getProperties().set ("fxLargeKnob", false);

    // The time controls in geometry order: "Time L", "Time R", "Time", then the ping-pong "Time".
    auto& delay = *findGroup ("stereo_delay");
    auto& pingPong = *findGroup ("ping_pong_delay");
    // The indexes rest on cardBindings: both lists put eight other knobs first, so the time
    // entries start at 8. An extra knob ahead of them would put a null pointer here, which
    // updateCollapsedState uses without a test.
    delayTimes = { delay.knobs[8].time, delay.knobs[9].time, delay.knobs[10].time, pingPong.knobs[8].time };

    // Puts a control in one of the card's numbered boxes and returns the address of the same
    // object, which stays put when ownership moves. Each static_cast below is valid because it
    // names the type just built. The type text is copied with its length, since a string_view need
    // not end in a null.
    const auto addPlaced = [this] (EffectGroup& group, std::unique_ptr<juce::Component> control, int box) {
        return &addEffectControl (juce::String (group.geometry->type.data(), group.geometry->type.size()), std::move (control),
                                  group.geometry->boxes[box]);
    };

    const auto accent = juce::Colour (0xffa16a44);
    auto& reverb = *findGroup ("algorithmic_reverb");
    spaceMenu = static_cast<FxTextMenuControl*> (addPlaced (
        reverb, std::make_unique<FxTextMenuControl> (state, rack::algorithmicReverb[row][9], "Space",
                                                     juce::StringArray { "Room", "Hall", "Plate", "Bloom", "Infinite" }, accent, host),
        0));

    const auto delayAccent = juce::Colour (0xffd9cd4f);
    delayTimeModeToggle = static_cast<FxTextToggleControl*> (addPlaced (
        delay, std::make_unique<FxTextToggleControl> (state, rack::stereoDelay[row][15], juce::StringArray { "FREE", "SYNC" }, delayAccent, host), 0));
    delayLinkToggle = static_cast<FxTextToggleControl*> (addPlaced (
        delay, std::make_unique<FxTextToggleControl> (state, rack::stereoDelay[row][13], juce::StringArray { "L/R LINK" }, delayAccent, host), 1));
    pingPongTimeModeToggle = static_cast<FxTextToggleControl*> (addPlaced (
        pingPong,
        std::make_unique<FxTextToggleControl> (state, rack::pingPongDelay[row][10], juce::StringArray { "FREE", "SYNC" },
                                               juce::Colour (0xffcbc0cd), host),
        0));

    auto& distortion = *findGroup ("flexible_distortion");
    const juce::StringArray filterTypes { "Off", "LP", "HP", "BP", "Notch" };
    addPlaced (distortion,
               std::make_unique<FxTextMenuControl> (state, rack::flexibleDistortion[row][0], "Mode",
                                                    juce::StringArray { "Soft Clip", "Hard Clip", "Tube", "Diode", "Fold", "Rectify",
                                                                        "Asymmetric", "Bit Crush", "Downsample" },
                                                    accent, host),
               0);
    addPlaced (distortion, std::make_unique<FxTextMenuControl> (state, rack::flexibleDistortion[row][6], "Pre Filter", filterTypes, accent, host), 1);
    addPlaced (distortion, std::make_unique<FxTextMenuControl> (state, rack::flexibleDistortion[row][9], "Post Filter", filterTypes, accent, host), 2);

    filterModelMenu = static_cast<FxFilterModelMenuControl*> (addPlaced (
        *findGroup ("multimode_filter"),
        std::make_unique<FxFilterModelMenuControl> (state, rack::multimodeFilter[row][0], rack::multimodeFilterModel[row][0],
                                                    juce::Colour (0xfffff1c1), host),
        0));

    auto& ott = *findGroup ("ott");
    // Starts at 1 so the first OTT knob stays when the card is collapsed; the other four are
    // hidden together with the panel that buildCardDisplays adds to the same list.
    for (size_t k = 1; k < ott.knobs.size(); ++k)
        ott.expandedOnly.push_back (ott.knobs[k].knob);

    // Runs last because it looks up the grain Time knob, which the loop above has to build first.
    buildCardDisplays();
}

void FxSlotModule::buildCardDisplays()
{
    const auto row = (std::size_t) (slotId - 1);
    const auto place = [this] (EffectGroup& group, std::unique_ptr<juce::Component> control, geometry::Area area, bool expandedOnly = false) {
        return &addEffectControl (juce::String (group.geometry->type.data(), group.geometry->type.size()), std::move (control), area,
                                  expandedOnly);
    };

    auto& filter = *findGroup ("multimode_filter");
    auto display = std::make_unique<ResponseDisplay> (processor, state, slotId, rack::multimodeFilter[row]);
    display->drawsBackground = false;
    display->curveColour = juce::Colour (0xfffff1c1);
    display->gridColour = juce::Colour (0x59331a08);
    display->repaint();
    filterDisplay = static_cast<ResponseDisplay*> (place (filter, std::move (display), filter.geometry->backdrops[0]));

    auto& ott = *findGroup ("ott");
    ottPanel = static_cast<OttDynamicsPanel*> (
        place (ott, std::make_unique<OttDynamicsPanel> (processor, state, slotId, rack::ott[row]), ott.geometry->backdrops[0], true));

    auto& chorus = *findGroup ("bbd_chorus");
    const struct
    {
        const char* id;
        const char *off, *on;
    } modes[] { { rack::bbdChorus[row][0], "fxBbdChorusModeIOffPng", "fxBbdChorusModeIOnPng" },
                { rack::bbdChorus[row][1], "fxBbdChorusModeIIOffPng", "fxBbdChorusModeIIOnPng" } };
    for (int m = 0; m < 2; ++m)
    {
        auto button = std::make_unique<BbdModeImageButton> (embeddedImage (modes[m].off), embeddedImage (modes[m].on));
        button->setName (modes[m].id);
        // The callback keeps its own copy of the id, and the raw button pointer is held by that
        // same button, so neither depends on this function's local variables.
        button->onPopupMenuClick = [this, id = juce::String (modes[m].id), b = button.get()] (const juce::MouseEvent&) {
            host.showMidiLearnMenu (id, b);
        };
        if (auto* parameter = state.getParameter (modes[m].id))
            buttonAttachments.push_back (std::make_unique<FrameButtonAttachment> (*parameter, *button, state.undoManager));
        chorusModeButtons[(size_t) m] = static_cast<BbdModeImageButton*> (place (chorus, std::move (button), chorus.geometry->backdrops[m]));
    }

    auto& rotary = *findGroup ("rotary");
    // The console is handed a function, not a value, so it reads the current speed whenever it
    // calls; the atomic lets parameterChanged write from another thread meanwhile.
    rotaryConsole = static_cast<RotarySpeedConsole*> (place (
        rotary, std::make_unique<RotarySpeedConsole> ([this] { return rotarySpeedState.load (std::memory_order_relaxed); }),
        rotary.geometry->backdrops[0]));
    const auto& console = rotary.geometry->backdrops[0];
    for (int v = 0; v < 2; ++v)
    {
        const juce::String text (v == 0 ? "SLOW" : "FAST");
        auto button = std::make_unique<MarlumeTextButton> (text);
        button->setName ("rotary_speed_" + text);
        // The two buttons work as one choice: a click must not flip its own button, because
        // setRotarySpeedFromButton and updateCollapsedState set both states together.
        button->setClickingTogglesState (false);
        button->setWantsKeyboardFocus (false);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button->setAlpha (0.0f);
        button->onClick = [this, v] { setRotarySpeedFromButton (v); };
        button->onPopupMenuClick = [this, b = button.get()] (const juce::MouseEvent&) { host.showMidiLearnMenu (rotarySpeedId, b); };
        // The two click areas abut: with the console at x 0, SLOW covers 141 to 193 and FAST 194
        // to 246.
        const geometry::Area half { console.x + 141 + v * 53, console.y, 53, console.h };
        rotarySpeedButtons[(size_t) v] = static_cast<MarlumeTextButton*> (place (rotary, std::move (button), half));
    }

    auto& cassette = *findGroup ("cassette");
    cassetteConsole = static_cast<CassetteShellConsole*> (
        place (cassette,
               std::make_unique<CassetteShellConsole> (state.getRawParameterValue (rack::cassette[row][2]),
                                                       state.getRawParameterValue (rack::cassette[row][3]),
                                                       state.getRawParameterValue (rack::cassette[row][4])),
               cassette.geometry->backdrops[0]));

    auto& grain = *findGroup ("micro_grain");
    microGrainStyle = static_cast<MicroGrainStyleControl*> (
        place (grain, std::make_unique<MicroGrainStyleControl> (state, rack::microGrain[row][12], host), grain.geometry->backdrops[0]));
    // Pairs each menu kind with its parameter column, as column 12 belongs to the style control
    // and breaks the run. The position in this list is also the box number, so a reorder moves the
    // menus on the card.
    const std::pair<MicroGrainMenuControl::Kind, std::size_t> menus[] { { MicroGrainMenuControl::Kind::algorithm, 11 },
                                                                         { MicroGrainMenuControl::Kind::triggerSource, 13 },
                                                                         { MicroGrainMenuControl::Kind::timeMode, 14 },
                                                                         { MicroGrainMenuControl::Kind::spaceMode, 15 } };
    for (int m = 0; m < 4; ++m)
        microGrainMenus[(size_t) m] = static_cast<MicroGrainMenuControl*> (
            place (grain, std::make_unique<MicroGrainMenuControl> (state, rack::microGrain[row][menus[m].second], menus[m].first, host),
                   grain.geometry->boxes[m]));

    // Knob and mode pointer are kept together or not at all: applyPendingUpdate tests only
    // microGrainTimeMode and then uses microGrainTimeKnob. The current mode is noted as shown, so
    // a frame refreshes the caption only after a change.
    if (const auto* timeMode = state.getRawParameterValue (rack::microGrain[row][14]))
        if (auto* time = findKnob (rack::microGrain[row][3]))
        {
            MicroGrainTimeText::attach (*time, timeMode);
            microGrainTimeKnob = time;
            microGrainTimeMode = timeMode;
            shownMicroGrainTimeMode = roundedValue (timeMode->load (std::memory_order_relaxed));
        }
}

// Writes the parameter and then updates the card's own copy and both buttons, so the display
// doesn't depend on when the parameter callback arrives. Any speed other than 1 is taken as 0, the
// slow one.
void FxSlotModule::setRotarySpeedFromButton (int speed)
{
    speed = speed == 1 ? 1 : 0;
    FxChoiceBinding::writePlain (state, rotarySpeedId, (float) speed);
    rotarySpeedState.store (speed, std::memory_order_relaxed);
    rotarySpeedButtons[0]->setToggleState (speed != 1, juce::dontSendNotification);
    rotarySpeedButtons[1]->setToggleState (speed == 1, juce::dontSendNotification);
}

// Makes the control a hidden child of the group's parent, notes its area for layoutGroup and adds
// a polled one to the list that applyPendingUpdate walks, whichever effect is shown. The reference
// taken before the move stays valid, since moving a unique_ptr leaves the object where it is. With
// an unknown type the control is still kept, but gets no parent or area here.
juce::Component& FxSlotModule::addEffectControl (const juce::String& effectType, std::unique_ptr<juce::Component> control,
                                                fx_card_geometry::Area area, bool expandedOnly)
{
    auto* group = findGroup (effectType);
    jassert (group != nullptr && control != nullptr);
    auto& added = *control;
    if (group != nullptr)
    {
        group->parent->addChildComponent (added);
        group->placed.emplace_back (&added, area);
        if (expandedOnly)
            group->expandedOnly.push_back (&added);
    }
    if (auto* polled = dynamic_cast<FxPolledControl*> (&added))
        polledControls.push_back (polled);
    ownedControls.push_back (std::move (control));
    return added;
}

void FxSlotModule::buildBypassButtons()
{
    for (auto& group : groups)
    {
        const auto type = juce::String (group.geometry->type.data(), group.geometry->type.size());
        group.bypassId = product::FxRackOperations::bypassParameterId (type, slotId);
        auto button = std::make_unique<MarlumeTextButton> ("Bypass");
        button->setName (group.bypassId);
        if (type != "multimode_filter")
        {
            button->offText = "Active";
            button->onText = "Bypassed";
        }
        // The switch never toggles itself: its state follows the parameter.
        button->setClickingTogglesState (false);
        button->setWantsKeyboardFocus (false);
        button->setTooltip ("Bypass");
        button->onClick = [this, type] { toggleBypassFromClick (type); };
        // Sends the button's mouse events to the card's mouseDown as well, which opens the MIDI
        // learn menu; the destructor takes the listener off again.
        button->addMouseListener (this, false);
        group.parent->addChildComponent (*button);
        group.bypassButton = std::move (button);
    }
}

//==============================================================================
modulation::TargetID FxSlotModule::targetFor (const juce::String& parameterId)
{
    // The keys are views into the target table's own texts, so those must stay in place for the
    // program's life. Targets without a parameter id are skipped, and of two with the same id the
    // first wins, as emplace doesn't overwrite. After the first call each lookup is one hash
    // search; an id not found gives -1.
    static const auto map = [] {
        std::unordered_map<std::string_view, std::int32_t> byId;
        const auto* table = modulation::getTargetTable();
        for (std::int32_t t = 0; t < modulation::numTargets; ++t)
            if (table[t].parameterId != nullptr && *table[t].parameterId != 0)
                byId.emplace (table[t].parameterId, (std::int32_t) table[t].id);
        return byId;
    }();
    const auto found = map.find (std::string_view (parameterId.toRawUTF8()));
    return modulation::TargetID (found != map.end() ? found->second : -1);
}

KnobControl* FxSlotModule::findKnob (const juce::String& parameterId) const
{
    // Covers the inner knobs of the time controls and the knobs of hidden effects too; null when
    // none has the id.
    for (auto* knob : modulatableKnobs)
        if (knob->getParameterId() == parameterId)
            return knob;
    return nullptr;
}

FxSlotModule::EffectGroup* FxSlotModule::findGroup (const juce::String& effectType) noexcept
{
    for (auto& group : groups)
        if (group.geometry != nullptr && group.geometry->type == std::string_view (effectType.toRawUTF8()))
            return &group;
    return nullptr;
}

MarlumeTextButton* FxSlotModule::getBypassButton (const juce::String& effectType) noexcept
{
    auto* group = findGroup (effectType);
    return group != nullptr ? group->bypassButton.get() : nullptr;
}

MarlumeTextButton& FxSlotModule::activeBypassButton() noexcept
{
    // The fallback only lets this return a reference when the shown type has no switch.
    // updateFxCardBypassOverlay asks after checking that there is a card, so it gets the shown
    // effect's own switch.
    if (auto* button = getBypassButton (snapshot.type))
        return *button;
    return *getBypassButton ("shimmer_reverb");
}

//==============================================================================
bool FxSlotModule::sameSnapshot (const fx::FxSlotSnapshot& a, const fx::FxSlotSnapshot& b) noexcept
{
    // Generation and uuid are compared along with the visible state, so another instance of the
    // same effect type in the same place still counts as a change.
    return a.slotId == b.slotId && a.generation == b.generation && a.instanceUuid == b.instanceUuid && a.type == b.type
           && a.order == b.order && a.bypass == b.bypass && a.collapse == b.collapse && a.seed == b.seed && a.branch == b.branch;
}

void FxSlotModule::setSnapshot (const fx::FxSlotSnapshot& newSnapshot, int count)
{
    if (count == shownCount && sameSnapshot (newSnapshot, snapshot))
        return;

    ++snapshotChanges;
    shownCount = count;
    snapshot = newSnapshot;
    shownOrder = snapshot.order;
    // Meters and telemetry of this effect only, not of the slot's previous one.
    ottPanel->generation = snapshot.generation;
    filterDisplay->slotGeneration = snapshot.generation;

    // The snapshot's bypass is the effect's bypass parameter, read at each
    // frame: every switch and overlay shows what the rack plays.
    for (auto& group : groups)
        group.bypassButton->setToggleState (snapshot.bypass, juce::dontSendNotification);

    // Comes after the bypass switches are set, as their toggle state decides whether an overlay
    // shows.
    updateCollapsedState();
    repaint();
}

int FxSlotModule::preferredWidthFor (const juce::String& type) noexcept
{
    const auto* card = geometry::find (std::string_view (type.toRawUTF8()));
    return card != nullptr ? card->width : 409;
}

bool FxSlotModule::isBackgroundOnlyCustomCard() const noexcept
{
    // micro_grain is left out though it has a card: the child microGrainModule draws that picture,
    // so paint and the card overlay must not handle it as well.
    return snapshot.type != "micro_grain" && geometry::find (std::string_view (snapshot.type.toRawUTF8())) != nullptr;
}

namespace
{
// Counts how often the three-well picture was made: 0 before threeWellFilterArt is first called
// and 1 afterwards, as its static is initialised once.
std::atomic<int> threeWellArtBuilds { 0 };
}

juce::Image FxSlotModule::recutFilterArt (const juce::Image& art)
{
    namespace cut = geometry::threeWellArt;
    // A picture too small for the sample point, the last well or the strip's height gives an
    // invalid image instead of a partly recut one.
    if (! art.isValid() || art.getWidth() <= cut::backdropX || art.getHeight() <= cut::backdropY
        || art.getWidth() < cut::wellX[2] + cut::sourceWell.w || art.getHeight() < cut::strip.y + cut::strip.h)
        return {};

    // Works on a copy, because JUCE images share their pixels and an edit would change the cached
    // picture too. The strip is filled with one sampled colour, then the source well is copied to
    // each x in wellX. Those pixels are read from art, not from result, where the fill may already
    // have covered them.
    auto result = art.createCopy();
    const auto backdrop = art.getPixelAt (cut::backdropX, cut::backdropY);
    for (int y = cut::strip.y; y < cut::strip.y + cut::strip.h; ++y)
        for (int x = cut::strip.x; x < cut::strip.x + cut::strip.w; ++x)
            result.setPixelAt (x, y, backdrop);
    // Pixel copies, not drawing: the wells keep the art's pixels exactly.
    for (const auto wellX : cut::wellX)
        for (int y = 0; y < cut::sourceWell.h; ++y)
            for (int x = 0; x < cut::sourceWell.w; ++x)
                result.setPixelAt (wellX + x, cut::sourceWell.y + y, art.getPixelAt (cut::sourceWell.x + x, cut::sourceWell.y + y));
    return result;
}

juce::Image FxSlotModule::threeWellFilterArt()
{
    // Made once and kept, even when the recut failed and the image is invalid; paint then shows a
    // flat fill.
    static const juce::Image image = [] {
        ++threeWellArtBuilds;
        return recutFilterArt (embeddedImage (geometry::threeKnobFilterCard.backgroundName));
    }();
    return image;
}

int FxSlotModule::getThreeWellArtBuilds() noexcept
{
    return threeWellArtBuilds.load();
}

juce::Image FxSlotModule::recutLinkedDelayArt (const juce::Image& art)
{
    // Paints over the well of the knob named by hiddenKnob, for use while the delay times are
    // linked. The scale is a whole-number division: art 1200 wide on a 600-wide card gives 2, so a
    // well at x 50 and 40 wide is covered by 80 pixels from x 100. A missing knob or a cover
    // reaching outside the art gives an invalid image.
    const auto* card = geometry::find ("stereo_delay");
    const geometry::Knob* hidden = nullptr;
    for (int i = 0; i < card->knobCount; ++i)
        if (card->knobs[i].label == geometry::linkedDelayArt::hiddenKnob)
            hidden = &card->knobs[i];
    if (hidden == nullptr || ! art.isValid() || art.getWidth() < card->width || art.getHeight() < geometry::cardHeight)
        return {};

    // The art is drawn at a whole multiple of the card's size.
    const auto scale = art.getWidth() / card->width;
    const auto well = geometry::wellArea (*hidden);
    const juce::Rectangle<int> cover (well.x * scale, well.y * scale, well.w * scale, well.h * scale);
    // The fill colour is sampled beside the well, bodyGap card units to its left and halfway down.
    const auto bodyX = (well.x - geometry::linkedDelayArt::bodyGap) * scale, bodyY = (well.y + well.h / 2) * scale;
    if (bodyX < 0 || ! art.getBounds().contains (cover))
        return {};

    auto result = art.createCopy();
    result.clear (cover, art.getPixelAt (bodyX, bodyY));
    return result;
}

juce::Image FxSlotModule::linkedDelayArt()
{
    static const juce::Image image = recutLinkedDelayArt (embeddedImage (geometry::find ("stereo_delay")->backgroundName));
    return image;
}

juce::Image FxSlotModule::getCustomCardBackground() const
{
    if (! isBackgroundOnlyCustomCard())
        return {};
    if (threeKnobFilter && snapshot.type == "multimode_filter")
        return threeWellFilterArt();
    if (snapshot.type == "stereo_delay" && isDelayLinked())
        if (auto linked = linkedDelayArt(); linked.isValid())
            return linked;
    return embeddedImage (geometry::find (std::string_view (snapshot.type.toRawUTF8()))->backgroundName);
}

juce::Image FxSlotModule::getFxCardBypassOverlayImage() const
{
    if (! isBackgroundOnlyCustomCard())
        return {};
    return embeddedImage (geometry::find (std::string_view (snapshot.type.toRawUTF8()))->overlayName);
}

juce::String FxSlotModule::getDragDescription() const
{
    // An empty text keeps FxSlotDragHandle from starting a drag. The generation travels with the
    // slot id, so a drop can tell whether the slot still holds the effect that was picked up.
    if (snapshot.slotId < 1 || snapshot.slotId > fx::FxRackState::numSlots || snapshot.generation <= 0 || snapshot.instanceUuid.isEmpty())
        return {};
    return FxRackDragText::forSlot (snapshot.slotId, snapshot.generation);
}

juce::Colour FxSlotModule::outputGainTextColourFor (juce::Colour pixel) noexcept
{
    // Undoes the sRGB curve per channel, then weighs the channels into a relative luminance from 0
    // to 1. The weights add up to 1, so a grey's luminance is its linear value: 0x80 gives about
    // 0.216 and dark text, 0x70 about 0.162 and light text, with the limit at 0.19.
    const auto linear = [] (float c) { return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f); };
    const auto luminance = 0.2126f * linear (pixel.getFloatRed()) + 0.7152f * linear (pixel.getFloatGreen())
                           + 0.0722f * linear (pixel.getFloatBlue());
    return juce::Colour (luminance < 0.19f ? 0xfff0f1e9 : 0xff252923);
}

//==============================================================================
void FxSlotModule::updateCollapsedState()
{
    // Runs for a new snapshot and for a pending parameter change alike, deriving the card from the
    // snapshot and the stored states. The order counts: visibility is settled before the overlays,
    // as the grain overlay asks whether its switch is visible, and resized comes last, since a
    // newly shown group has not been laid out yet.
    const auto& type = snapshot.type;
    const auto collapsed = snapshot.collapse;

    outputGainControl->setVisible (type != "ott" && ! collapsed);
    const auto art = type == "micro_grain" ? microGrainModule.getImage() : getCustomCardBackground();
    if (art.isValid())
    {
        // Finds the picture's pixel under the card point 12 from the left and 245 from the top,
        // whatever the picture's own size: art 818 wide on a 409-wide card gives x 24. The gain
        // text's colour is chosen against that spot.
        const auto x = art.getWidth() * 12 / juce::jmax (1, getPreferredWidth());
        const auto y = art.getHeight() * 245 / geometry::cardHeight;
        outputGainControl->setTextColour (outputGainTextColourFor (art.getPixelAt (x, y)));
    }

    microGrainModule.setVisible (type == "micro_grain");
    const auto fast = rotarySpeedState.load (std::memory_order_relaxed) == 1;
    rotarySpeedButtons[0]->setToggleState (! fast, juce::dontSendNotification);
    rotarySpeedButtons[1]->setToggleState (fast, juce::dontSendNotification);

    const auto linked = delayLinked.load (std::memory_order_relaxed);
    delayTimes[0]->setSyncMode (delayTimeMode.load (std::memory_order_relaxed) == 1);
    delayTimes[1]->setSyncMode (delayTimeMode.load (std::memory_order_relaxed) == 1);
    delayTimes[2]->setSyncMode (delayTimeMode.load (std::memory_order_relaxed) == 1);
    delayTimes[3]->setSyncMode (pingPongTimeMode.load (std::memory_order_relaxed) == 1);

    // Hide every group's controls, then show the current type's.
    EffectGroup* shown = nullptr;
    for (auto& group : groups)
    {
        const auto current = group.geometry->type == std::string_view (type.toRawUTF8());
        if (current)
            shown = &group;
        // An entry has either a knob or a time control, the other pointer being null. The shared
        // knob is left to one call after the loop, as more than one group refers to it.
        for (const auto& placed : group.knobs)
            if (placed.knob != characterKnob)
                (placed.knob != nullptr ? static_cast<juce::Component*> (placed.knob) : placed.time)->setVisible (false);
        for (auto& [control, area] : group.placed)
            control->setVisible (false);
        group.bypassButton->setVisible (current);
    }
    characterKnob->setVisible (false);

    if (shown != nullptr)
    {
        for (const auto& placed : shown->knobs)
        {
            juce::Component* control = placed.knob != nullptr ? static_cast<juce::Component*> (placed.knob) : placed.time;
            auto visible = std::find (shown->expandedOnly.begin(), shown->expandedOnly.end(), control) == shown->expandedOnly.end()
                           || ! collapsed;
            // For the stereo delay the link decides instead, collapsed or not. Linked, the third
            // control compares true with true and shows, while the first two compare false with
            // true and hide. Unlinked, it is the other way round.
            if (placed.time != nullptr && shown->geometry->type == "stereo_delay")
                visible = (placed.time == delayTimes[2]) == linked;
            control->setVisible (visible);
        }
        for (auto& [control, area] : shown->placed)
            control->setVisible (std::find (shown->expandedOnly.begin(), shown->expandedOnly.end(), control) == shown->expandedOnly.end()
                                 || ! collapsed);
        // The shared knob may still wear the filmstrip of another card, so it is restyled each
        // time such a card is updated.
        if (shown->restyleOnShow)
            styleKnob (*characterKnob, *shown->geometry);
        // Key Track has no place on the three-knob card, whatever the state.
        if (shown->geometry == &geometry::threeKnobFilterCard && shown->knobs.size() > 4 && shown->knobs[4].knob != nullptr)
            shown->knobs[4].knob->setVisible (false);
    }

    updateMicroGrainBypassOverlay();
    updateFxCardBypassOverlay();

    dragHandle.setAlpha (0.0f);
    removeButton.setAlpha (0.0f);
    dragHandle.setVisible (true);
    removeButton.setVisible (true);
    // Called directly, as JUCE calls it only when the card's size changes.
    resized();
}

void FxSlotModule::updateMicroGrainBypassOverlay()
{
    auto* button = getBypassButton ("micro_grain");
    const auto show = snapshot.type == "micro_grain" && button->isVisible() && button->getToggleState();
    microGrainBypassOverlay.setBounds (microGrainModule.getLocalBounds());
    microGrainBypassOverlay.setVisible (show);
    if (show)
    {
        // Overlay first, switch second, so the switch ends on top; the false leaves keyboard focus
        // where it is.
        microGrainBypassOverlay.toFront (false);
        button->toFront (false);
    }
}

void FxSlotModule::updateFxCardBypassOverlay()
{
    if (! isBackgroundOnlyCustomCard())
    {
        cardBypassOverlay.setVisible (false);
        return;
    }
    auto image = getFxCardBypassOverlayImage();
    const auto valid = image.isValid();
    cardBypassOverlay.setImage (std::move (image));
    cardBypassOverlay.setBounds (getLocalBounds());
    auto& button = activeBypassButton();
    const auto show = valid && button.getToggleState();
    cardBypassOverlay.setVisible (show);
    if (show)
    {
        // Each call puts a component above the ones before, so the overlay ends up over the
        // effect's controls but under the switch, the grip and the remove button.
        cardBypassOverlay.toFront (false);
        button.toFront (false);
        dragHandle.toFront (false);
        removeButton.toFront (false);
    }
}

//==============================================================================
void FxSlotModule::toggleBypassFromClick (const juce::String& effectType)
{
    auto* button = getBypassButton (effectType);
    // Hidden effects have switches too; a click carrying another type than the slot's current one
    // is dropped.
    if (button == nullptr || effectType != snapshot.type)
        return;
    // The wanted state is settled at the click, not when the edit runs, so a delayed run sets what
    // was asked for instead of toggling again. The callback holds copies and the processor, not
    // the card.
    const auto bypassed = ! button->getToggleState();
    const auto slot = slotId;
    const auto generation = snapshot.generation;
    auto& owner = processor;
    // Runs now, or at a later frame while a host save or restore holds the
    // state; an effect that a restore replaced meanwhile is left alone.
    host.runOrRetry ([&owner, slot, generation, bypassed] {
        return owner.tryEditFxRack ([slot, generation, bypassed] (product::FxRackOperations& rackOperations) {
            if (rackOperations.isCurrentFxSlotGeneration (slot, generation))
                rackOperations.setFxSlotBypassed (slot, bypassed);
        });
    });
}

void FxSlotModule::parameterChanged (const juce::String& parameterId, float value)
{
    // May run on another thread than the owner's, where it touches no component and only stores
    // into atomics. The mark comes after the store: the other way round, a frame could take the
    // mark, lay out with the old value and have no reason to look again.
    if (parameterId == rotarySpeedId)
        rotarySpeedState.store (roundedValue (value) > 0 ? 1 : 0, std::memory_order_relaxed);
    else if (parameterId == delayTimeModeId)
        delayTimeMode.store (roundedValue (value) > 0 ? 1 : 0, std::memory_order_relaxed);
    else if (parameterId == delayLinkId)
        delayLinked.store (value >= 0.5f, std::memory_order_relaxed);
    else if (parameterId == pingPongTimeModeId)
        pingPongTimeMode.store (roundedValue (value) > 0 ? 1 : 0, std::memory_order_relaxed);
    else
        return;
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread())
        applyPendingUpdate();
}

bool FxSlotModule::applyPendingUpdate()
{
    auto applied = false;
    // The call stands before the "or", so it isn't skipped once something was applied; swapped,
    // the first control with a change would keep the later ones from updating.
    for (auto* control : polledControls)
        applied = control->applyPendingUpdate() || applied;
    for (auto& attachment : buttonAttachments)
        applied = attachment->applyPendingChange() || applied;
    // The Time knob's text depends on the time mode: a caption showing the
    // value follows a mode change from anywhere without waiting for the mouse.
    if (microGrainTimeMode != nullptr)
        if (const auto mode = roundedValue (microGrainTimeMode->load (std::memory_order_relaxed)); mode != shownMicroGrainTimeMode)
        {
            shownMicroGrainTimeMode = mode;
            microGrainTimeKnob->refreshValueCaption();
        }
    // Without a mark the relayout is left out, and the result tells only whether a polled control
    // or an attachment changed. The caption refresh above isn't counted in it.
    if (! pendingUpdate.take())
        return applied;
    updateCollapsedState();
    repaint();
    return true;
}

//==============================================================================
void FxSlotModule::mouseDown (const juce::MouseEvent& event)
{
    // Only popup-menu clicks matter. Events arrive from the card and from its bypass buttons, and
    // eventComponent tells which; a click on the card itself matches no button and opens nothing.
    if (! event.mods.isPopupMenu())
        return;
    auto* component = event.eventComponent != nullptr ? event.eventComponent : this;
    for (auto& group : groups)
        if (component == group.bypassButton.get())
        {
            host.showMidiLearnMenu (group.bypassId, component);
            return;
        }
}

void FxSlotModule::layoutGroup (EffectGroup& group)
{
    // Areas are in card coordinates even for micro_grain, as resized stretches its parent over the
    // whole card. The shared knob is placed only while it is visible.
    for (const auto& placed : group.knobs)
    {
        const auto& place = group.geometry->knobs[placed.geometryIndex];
        const auto knobArea = toRectangle (geometry::knobArea (place));
        const auto labelArea = toRectangle (geometry::labelArea (place));
        if (placed.time != nullptr)
            placed.time->setFxFilmstripLayoutBounds (knobArea, labelArea);
        else if (placed.knob != characterKnob || placed.knob->isVisible())
            placed.knob->setFxFilmstripLayoutBounds (knobArea, labelArea);
    }
    for (auto& [control, area] : group.placed)
        control->setBounds (toRectangle (area));
    group.bypassButton->setAlpha (0.0f);
    group.bypassButton->setBounds (toRectangle (geometry::bypassArea (*group.geometry)));
}

void FxSlotModule::resized()
{
    // Sizes the parent of the grain controls before their layout. The toFront calls then fix the
    // stacking: output gain first, grip and remove button after it, so these lie above. The
    // overlay update at the end may raise an overlay and then puts the switch back over it.
    microGrainModule.setBounds (getLocalBounds());
    outputGainControl->setBounds (toRectangle (geometry::outputGainArea));
    outputGainControl->toFront (false);

    // Only the current effect's group is laid out; the others get their places when their effect
    // comes up.
    if (auto* group = findGroup (snapshot.type))
        layoutGroup (*group);

    dragHandle.setBounds (toRectangle (geometry::gripArea (getWidth())));
    removeButton.setBounds (toRectangle (geometry::closeArea (getWidth())));
    dragHandle.setAlpha (0.0f);
    removeButton.setAlpha (0.0f);
    dragHandle.toFront (false);
    removeButton.toFront (false);

    if (snapshot.type == "micro_grain")
        updateMicroGrainBypassOverlay();
    else
        updateFxCardBypassOverlay();
}

void FxSlotModule::paint (juce::Graphics& g)
{
    if (! isBackgroundOnlyCustomCard())
        return;
    // The picture is stretched to the card, so art drawn at a multiple of the card's size needs no
    // other handling.
    const auto image = getCustomCardBackground();
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll (juce::Colour (missingArtColour));
}
} // namespace marlume::ui

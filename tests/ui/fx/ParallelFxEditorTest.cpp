/*
 * Checks how ParallelFxEditor turns a model, the routing settings plus a list of slot snapshots,
 * into nodes, lanes and sliders, and how input comes back out. setModel is the way in: it
 * sanitises the settings, places the effects in chain A or B and updates what is shown. The
 * callbacks are the way out: a routing click or a typed value changes the cached settings and
 * hands them to onSettingsChanged, while the routing display waits for the next setModel. Tests
 * therefore feed a model first, then read bounds, texts and states or call the handlers directly.
 */
#include "ui/fx/ParallelFxEditor.h"
#include "ui/look/MarlumeFonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marlume::fx::FxSlotSnapshot;
using marlume::fx::ParallelFxBranch;
using marlume::fx::ParallelFxSettings;
using marlume::ui::ParallelFxEditor;
using Layout = marlume::ui::ParallelFxEditorLayout;

namespace
{
// The tests measure texts with the same font the editor is built with, so expected node widths
// hold even where text metrics differ between machines.
juce::Font editorFont() { return marlume::ui::MarlumeFonts::interRegular (12.5f); }

// Builds a snapshot the editor accepts as long as slotId is from 1 to 16. The id also drives
// generation, uuid and order, so distinct ids give distinct instances: id 5 has generation 15 and
// order 4.
FxSlotSnapshot effect (int slotId, const juce::String& name, ParallelFxBranch lane = ParallelFxBranch::A)
{
    FxSlotSnapshot s;
    s.slotId = slotId;
    s.generation = 10 + slotId;
    // Hexadecimal, padded to 32 characters: slot 10 becomes 31 zeros and an "a". The text must not
    // be empty, or the editor leaves the effect out.
    s.instanceUuid = juce::String::toHexString (slotId).paddedLeft ('0', 32);
    s.type = name;
    s.order = slotId - 1;
    s.branch = lane;
    return s;
}

// Default settings mean a serial rack, so tests that need two lanes start from this.
ParallelFxSettings parallel()
{
    ParallelFxSettings s;
    s.enabled = true;
    return s;
}

/** The chain's nodes, left to right, by their texts. */
juce::StringArray chainTexts (ParallelFxEditor::Chain& chain)
{
    // Child order is the order in which the nodes were added. The reference cast throws if a chain
    // ever holds a child that is not a button.
    juce::StringArray texts;
    for (auto* child : chain.getChildren())
        texts.add (dynamic_cast<juce::Button&> (*child).getButtonText());
    return texts;
}

/** (enabled, ticked) of items 1 and 2 of a menu. */
std::vector<std::pair<bool, bool>> itemStates (const juce::PopupMenu& menu)
{
    // The iterator walks the top-level items in menu order, so the first pair describes lane A and
    // the second lane B.
    std::vector<std::pair<bool, bool>> states;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        states.emplace_back (it.getItem().isEnabled, it.getItem().isTicked);
    return states;
}

// JUCE's Slider has no getter for its text box but keeps it as a child Label. A slider without one
// gives null.
juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return box;
    return nullptr;
}
} // namespace

class ParallelFxEditorTest : public ::testing::Test
{
protected:
    // Declared before the editor, so JUCE's message handling is up before the first component is
    // built and stays up until the last is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    ParallelFxEditor editor { editorFont() };
};

TEST_F (ParallelFxEditorTest, ValueTextsAndTypedValues)
{
    // A gain of 2.0 is 20 * log10 (2) = 6.02, shown as 6.0. Zero has its own text, while a tiny
    // gain stops at a floor: 1.0e-9 would be -180 dB and reads -100.0.
    EXPECT_EQ (ParallelFxEditor::levelText (0.0), "-inf dB");
    EXPECT_EQ (ParallelFxEditor::levelText (1.0), "0.0 dB");
    EXPECT_EQ (ParallelFxEditor::levelText (2.0), "6.0 dB");
    EXPECT_EQ (ParallelFxEditor::levelText (1.0e-9), "-100.0 dB");
    // Rounding to percent comes before the choice of side: 0.004 is 0.4%, rounds to 0 and reads as
    // centre.
    EXPECT_EQ (ParallelFxEditor::panText (0.004), "C");
    EXPECT_EQ (ParallelFxEditor::panText (-0.25), "25 L");
    EXPECT_EQ (ParallelFxEditor::panText (0.3), "30 R");
    EXPECT_EQ (ParallelFxEditor::blendText (0.5), "50% B");
    EXPECT_EQ (ParallelFxEditor::blendText (0.125), "12% B"); // ties to even

    struct Case
    {
        // The three parsers share a signature, so a plain function pointer lets one table cover
        // them.
        std::optional<double> (*parse) (const juce::String&);
        const char* text;
        std::optional<double> expected; // none: the slider keeps its value
    };
    const auto none = std::optional<double>();
    // Text is in the units shown, results in slider units: -6 dB gives about 0.501 and 30 L gives
    // -0.3. At the -100 dB floor the level becomes silence, so "-100" and "-inf" agree. Text
    // without a number, or with one too large for a double such as 1e999, gives no value rather
    // than an extreme one. "left" fails for want of a number, though "l 30" is read as a side.
    const Case cases[] {
        { ParallelFxEditor::levelFromText, "-inf", 0.0 },
        { ParallelFxEditor::levelFromText, "-INF dB", 0.0 },
        { ParallelFxEditor::levelFromText, "-100", 0.0 },
        { ParallelFxEditor::levelFromText, "-6", std::pow (10.0, -6.0 / 20.0) },
        { ParallelFxEditor::levelFromText, "-6 dB", std::pow (10.0, -6.0 / 20.0) },
        { ParallelFxEditor::levelFromText, "0", 1.0 },
        { ParallelFxEditor::levelFromText, "loud", none },
        { ParallelFxEditor::levelFromText, "1e999", none },
        { ParallelFxEditor::panFromText, "30 L", -0.3 },
        { ParallelFxEditor::panFromText, "l 30", -0.3 },
        { ParallelFxEditor::panFromText, "20", 0.2 },
        { ParallelFxEditor::panFromText, "c", 0.0 },
        { ParallelFxEditor::panFromText, "left", none },
        { ParallelFxEditor::blendFromText, "30", 0.3 },
        { ParallelFxEditor::blendFromText, "75% B", 0.75 },
        { ParallelFxEditor::blendFromText, "B", none },
        { ParallelFxEditor::blendFromText, "-1e400", none },
    };
    for (const auto& c : cases)
    {
        const auto got = c.parse (c.text);
        // Both sides must agree on having a value before either is dereferenced.
        ASSERT_EQ (got.has_value(), c.expected.has_value()) << c.text;
        if (got)
        {
            EXPECT_NEAR (*got, *c.expected, 1e-9) << c.text;
        }
    }

    // Through the text box: -6 dB is about 0.501; text without a number keeps it.
    editor.setModel (parallel(), {});
    std::vector<ParallelFxSettings> sent;
    // Records what reaches the owner. The rejected "loud" must not add a second entry.
    editor.onSettingsChanged = [&sent] (ParallelFxSettings s) { sent.push_back (s); };
    auto& level = editor.getLevelSlider (ParallelFxBranch::A);
    auto* box = textBoxOf (level);
    ASSERT_NE (box, nullptr);
    // The synchronous notification runs the slider's handling before setText returns, so the value
    // can be read on the next line without a message loop.
    box->setText ("-6", juce::sendNotificationSync);
    EXPECT_NEAR (level.getValue(), 0.501, 0.001);
    box->setText ("loud", juce::sendNotificationSync);
    EXPECT_NEAR (level.getValue(), 0.501, 0.001);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_NEAR (sent[0].levelA, 0.501f, 0.001f);
    EXPECT_EQ (textBoxOf (editor.getPanSlider (ParallelFxBranch::B))->getText(), "C");
}

TEST_F (ParallelFxEditorTest, TheModelPlacesNodesByRoutingAndSanitisesSettings)
{
    // Two of the five snapshots are left out: this one for its empty uuid, and "Outside" because
    // 17 lies past the 16 slots.
    auto broken = effect (5, "Broken");
    broken.instanceUuid = {};
    const std::vector<FxSlotSnapshot> slots { effect (1, "Rotary"), effect (2, "OTT", ParallelFxBranch::B), broken,
                                              effect (17, "Outside"), effect (3, "Delay", ParallelFxBranch::B) };

    // Serial: every effect in chain A in list order, disabled; lane B,
    // the lane buttons and the sliders hidden; a node click opens nothing.
    auto serial = ParallelFxSettings();
    // Values that are not finite fall back to a default, here level 1 and blend 0.5, whereas a
    // finite value out of range is clamped, here pan -4 to -1.
    serial.levelA = std::numeric_limits<float>::quiet_NaN();
    serial.panB = -4.0f;
    serial.blend = std::numeric_limits<float>::infinity();
    editor.setModel (serial, slots);
    EXPECT_EQ (chainTexts (editor.getChain (ParallelFxBranch::A)), juce::StringArray ({ "Rotary", "OTT", "Delay" }));
    EXPECT_EQ (editor.getChain (ParallelFxBranch::B).getNumChildComponents(), 0);
    EXPECT_FALSE (editor.getNode (1).isEnabled());
    EXPECT_EQ (editor.getNode (1).getTooltip(), "OTT: serial rack");
    // Node indices follow the position in the model's list, rejected entries included: Delay is
    // entry 4 although it is third in the chain. Serial routing shows it in chain A without
    // changing its stored lane.
    EXPECT_EQ (editor.getNode (4).snapshot.branch, ParallelFxBranch::B) << "the slot keeps its lane";
    EXPECT_TRUE (editor.getSerialButton().getToggleState());
    EXPECT_FALSE (editor.getLaneViewport (ParallelFxBranch::B).isVisible());
    EXPECT_FALSE (editor.getLaneButton (ParallelFxBranch::A).isVisible());
    EXPECT_FALSE (editor.getBlendSlider().isVisible());
    // Without the lane button the viewport starts at x = 120 instead of 158. Its right edge stays
    // 118 pixels from the editor's: 120 + 552 = 672 of 790.
    EXPECT_EQ (editor.getLaneViewport (ParallelFxBranch::A).getBounds(), juce::Rectangle<int> (120, 99, 790 - 238, 43));
    EXPECT_EQ (editor.getSettings().levelA, 1.0f);
    EXPECT_EQ (editor.getSettings().panB, -1.0f);
    EXPECT_EQ (editor.getSettings().blend, 0.5f);
    EXPECT_TRUE (editor.createAssignmentMenu (0).containsAnyActiveItems());
    // The menu can be built in a serial rack, but showAssignment must not open it.
    // dismissAllActiveMenus returns true if it closed something, so false proves that no menu was
    // open.
    editor.showAssignment (0);
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false) << "no menu in a serial rack";

    // The mix view keeps its four sliders shown but disabled.
    editor.setMixOnly (true);
    EXPECT_TRUE (editor.getLevelSlider (ParallelFxBranch::B).isVisible());
    EXPECT_FALSE (editor.getLevelSlider (ParallelFxBranch::B).isEnabled());
    editor.setMixOnly (false);

    // Parallel: lane B's effects in chain B, enabled, with the lane tooltip.
    editor.setModel (parallel(), slots);
    EXPECT_EQ (chainTexts (editor.getChain (ParallelFxBranch::A)), juce::StringArray ({ "Rotary" }));
    EXPECT_EQ (chainTexts (editor.getChain (ParallelFxBranch::B)), juce::StringArray ({ "OTT", "Delay" }));
    EXPECT_TRUE (editor.getNode (1).isEnabled());
    EXPECT_EQ (editor.getNode (1).getTooltip(), "OTT: choose A/B lane");
    EXPECT_TRUE (editor.getBlendSlider().isEnabled());

    // More than 16 snapshots: the first 16 are shown.
    std::vector<FxSlotSnapshot> many;
    // Ids stop at 16, so no entry is refused for its id and the limit on the count alone drops the
    // last two. E17 and E18 repeat slot 16, yet node 15 must remain E16. Even numbers go to lane
    // B, which gives eight nodes per lane.
    for (int i = 1; i <= 18; ++i)
        many.push_back (effect (juce::jmin (i, 16), "E" + juce::String (i), i % 2 == 0 ? ParallelFxBranch::B : ParallelFxBranch::A));
    editor.setModel (parallel(), many);
    EXPECT_EQ (editor.getChain (ParallelFxBranch::A).getNumChildComponents() + editor.getChain (ParallelFxBranch::B).getNumChildComponents(), 16);
    EXPECT_EQ (editor.getNode (15).getButtonText(), "E16");

    // An empty model empties both chains.
    editor.setModel (parallel(), {});
    EXPECT_EQ (editor.getChain (ParallelFxBranch::A).getNumChildComponents(), 0);
    // With no nodes the chain is as wide as its viewport, not zero.
    EXPECT_EQ (editor.getChain (ParallelFxBranch::A).getWidth(), editor.getLaneViewport (ParallelFxBranch::A).getWidth());
}

TEST_F (ParallelFxEditorTest, NodesAreSizedFromTheirMeasuredText)
{
    // The width is the text plus 30, held between 88 and 170: 58 + 30 = 88 just meets the minimum,
    // 59 gives 89, and 140 + 30 reaches the maximum.
    for (const auto& [text, width] : std::vector<std::pair<int, int>> { { 10, 88 }, { 57, 88 }, { 58, 88 }, { 59, 89 }, { 140, 170 }, { 200, 170 } })
        EXPECT_EQ (Layout::nodeWidth (text), width) << text;

    const juce::String shortName ("OTT"), longName ("Shimmer Reverb With A Very Long Display Name");
    editor.setModel (parallel(), { effect (1, shortName), effect (2, longName), effect (3, "Stereo Delay") });
    const auto measured = [] (const juce::String& text) { return juce::roundToInt (editorFont().getStringWidthFloat (text)); };
    // Preconditions for the bounds below: in the font at hand the short name must fall under the
    // minimum and the long one over the maximum, or 88 and 170 would be the wrong expectations.
    ASSERT_LT (measured (shortName), 58);
    ASSERT_GT (measured (longName), 140);

    // Nodes follow each other with a gap of 12: 0 + 88 + 12 = 100, then 100 + 170 + 12 = 282. Two
    // pixels above and below a node make the chain 2 + 32 + 2 = 36 high.
    EXPECT_EQ (editor.getNode (0).getBounds(), juce::Rectangle<int> (0, 2, 88, 32));
    EXPECT_EQ (editor.getNode (1).getBounds(), juce::Rectangle<int> (100, 2, 170, 32));
    EXPECT_EQ (editor.getNode (2).getBounds(), juce::Rectangle<int> (282, 2, Layout::nodeWidth (measured ("Stereo Delay")), 32));
    EXPECT_EQ (editor.getChain (ParallelFxBranch::A).getHeight(), 36);

    // A chain longer than its viewport scrolls inside it.
    std::vector<FxSlotSnapshot> eight;
    for (int i = 1; i <= 8; ++i)
        eight.push_back (effect (i, longName));
    editor.setModel (parallel(), eight);
    // 1360 for the nodes plus 84 for the seven gaps is 1444; no gap follows the last node.
    EXPECT_EQ (editor.getChain (ParallelFxBranch::A).getWidth(), 8 * 170 + 7 * 12);
    EXPECT_GT (editor.getChain (ParallelFxBranch::A).getWidth(), editor.getLaneViewport (ParallelFxBranch::A).getWidth());
}

TEST_F (ParallelFxEditorTest, AFullLaneCannotBeChosen)
{
    std::vector<FxSlotSnapshot> slots { effect (1, "Rotary") };
    // Ids 2 to 9 put eight effects on lane B, which fills it.
    for (int i = 2; i <= 9; ++i)
        slots.push_back (effect (i, "E" + juce::String (i), ParallelFxBranch::B));
    editor.setModel (parallel(), slots);

    using State = std::vector<std::pair<bool, bool>>;
    // A lane-A node: A ticked, B (holding 8) disabled.
    EXPECT_EQ (itemStates (editor.createAssignmentMenu (0)), (State { { true, true }, { false, false } }));
    // A node already on lane B: B enabled and ticked.
    EXPECT_EQ (itemStates (editor.createAssignmentMenu (1)), (State { { true, false }, { true, true } }));
    // With room on lane B both are enabled.
    slots.pop_back();
    editor.setModel (parallel(), slots);
    EXPECT_EQ (itemStates (editor.createAssignmentMenu (0)), (State { { true, true }, { true, false } }));
    // An empty node has no menu.
    EXPECT_FALSE (editor.createAssignmentMenu (15).containsAnyActiveItems());
}

TEST_F (ParallelFxEditorTest, FullAndMixViewsLayOutTheirParts)
{
    editor.setModel (parallel(), {});
    // c is the width of a slider column. The three columns start at 24, at 24 + 231 + 24 = 279
    // and, measured from the right edge, at w - 255.
    const auto w = Layout::fullWidth, h = Layout::fullHeight, c = 231;
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> full {
        { &editor.getSerialButton(), { 190, 14, 78, 29 } },
        { &editor.getParallelButton(), { 270, 14, 90, 29 } },
        { &editor.getCloseButton(), { w - 48, 14, 28, 28 } },
        { &editor.getLaneButton (ParallelFxBranch::A), { 120, 88, 26, 26 } },
        { &editor.getLaneViewport (ParallelFxBranch::A), { 158, 84, w - 276, 43 } },
        { &editor.getLaneButton (ParallelFxBranch::B), { 120, 152, 26, 26 } },
        { &editor.getLaneViewport (ParallelFxBranch::B), { 158, 148, w - 276, 43 } },
        { &editor.getLevelSlider (ParallelFxBranch::A), { 24, h - 104, c, 26 } },
        { &editor.getPanSlider (ParallelFxBranch::A), { 24, h - 45, c, 26 } },
        { &editor.getBlendSlider(), { c + 48, h - 104, c, 26 } },
        { &editor.getLevelSlider (ParallelFxBranch::B), { w - c - 24, h - 104, c, 26 } },
        { &editor.getPanSlider (ParallelFxBranch::B), { w - c - 24, h - 45, c, 26 } },
    };
    for (const auto& [component, bounds] : full)
    {
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
        EXPECT_TRUE (component->isVisible()) << component->getName();
    }

    // The mix view, twice: the second call changes nothing.
    editor.setSize (Layout::mixWidth, Layout::mixHeight);
    editor.setMixOnly (true);
    editor.setMixOnly (true);
    EXPECT_EQ (editor.getCloseButton().getName(), "Close A / B mix");
    EXPECT_EQ (editor.getCloseButton().getTooltip(), "Close A / B mix");
    EXPECT_EQ (editor.getCloseButton().getBounds(), juce::Rectangle<int> (422 - 48, 9, 28, 28));
    // Two columns of 176 with margins of 18: the right one starts at 422 - 18 - 176 = 228.
    EXPECT_EQ (editor.getLevelSlider (ParallelFxBranch::A).getBounds(), juce::Rectangle<int> (18, 84, 176, 25));
    EXPECT_EQ (editor.getPanSlider (ParallelFxBranch::B).getBounds(), juce::Rectangle<int> (228, 145, 176, 25));
    EXPECT_FALSE (editor.getBlendSlider().isVisible());
    EXPECT_FALSE (editor.getSerialButton().isVisible());
    EXPECT_FALSE (editor.getLaneViewport (ParallelFxBranch::A).isVisible());
    // The mix view gives the text boxes another size and background. Both have to be undone on the
    // way back, as checked further down.
    EXPECT_EQ (editor.getLevelSlider (ParallelFxBranch::A).getTextBoxWidth(), 65);
    EXPECT_EQ (editor.getLevelSlider (ParallelFxBranch::A).getTextBoxHeight(), 25);
    EXPECT_EQ (editor.getPanSlider (ParallelFxBranch::A).findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0xffd4d6d2));

    editor.setSize (Layout::fullWidth, Layout::fullHeight);
    editor.setMixOnly (false);
    EXPECT_EQ (editor.getCloseButton().getName(), "Close FX routing");
    EXPECT_EQ (editor.getPanSlider (ParallelFxBranch::B).getTextBoxWidth(), 64);
    EXPECT_EQ (editor.getPanSlider (ParallelFxBranch::B).getTextBoxHeight(), 22);
    EXPECT_TRUE (editor.getPanSlider (ParallelFxBranch::B).findColour (juce::Slider::textBoxBackgroundColourId).isTransparent());
    EXPECT_EQ (editor.getBlendSlider().getTextBoxWidth(), 64) << "the blend slider keeps its box";
}

TEST_F (ParallelFxEditorTest, ButtonsReportThroughTheCallbacks)
{
    // Unset callbacks: the clicks only update the cached settings.
    editor.getParallelButton().onClick();
    editor.getLaneButton (ParallelFxBranch::B).onClick();
    EXPECT_TRUE (editor.getSettings().enabled);

    // Default settings are serial, so this undoes the click above and gives the next ones a known
    // start.
    editor.setModel ({}, {});
    std::vector<bool> routed;
    std::vector<ParallelFxBranch> lanes;
    int closes = 0;
    // The callbacks write into locals of this test, while the editor belongs to the fixture and
    // lives longer; no handler may run once the body has ended.
    editor.onSettingsChanged = [&routed] (ParallelFxSettings s) { routed.push_back (s.enabled); };
    editor.onLaneSelected = [&lanes] (ParallelFxBranch lane) { lanes.push_back (lane); };
    editor.onClose = [&closes] { ++closes; };

    editor.getParallelButton().onClick();
    editor.getSerialButton().onClick();
    EXPECT_EQ (routed, (std::vector<bool> { true, false }));
    EXPECT_TRUE (editor.getSerialButton().getToggleState()) << "the display waits for setModel";

    editor.getLaneButton (ParallelFxBranch::A).onClick();
    editor.getLaneButton (ParallelFxBranch::B).onClick();
    EXPECT_EQ (lanes, (std::vector<ParallelFxBranch> { ParallelFxBranch::A, ParallelFxBranch::B }));
    // A lane choice shows at once, with no setModel in between, and the two buttons exclude each
    // other.
    EXPECT_TRUE (editor.getLaneButton (ParallelFxBranch::B).getToggleState());
    EXPECT_FALSE (editor.getLaneButton (ParallelFxBranch::A).getToggleState());

    editor.getCloseButton().onClick();
    EXPECT_EQ (closes, 1);

    // A right press on a slider moves nothing.
    editor.setModel (parallel(), {});
    auto& pan = editor.getPanSlider (ParallelFxBranch::A);
    const auto now = juce::Time::getCurrentTime();
    // Places the event on the pan slider at x, with the press fixed at x = 5. A drag to 150 is
    // long enough to move the value if the right button counted.
    const auto at = [&] (float x, juce::ModifierKeys mods) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 10.0f }, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &pan, &pan, now, { 5.0f, 10.0f }, now, 1, false);
    };
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    pan.mouseDown (at (5.0f, right));
    pan.mouseDrag (at (150.0f, right));
    // The button is up by now, so the release carries no modifiers. It must not be taken for the
    // end of a left drag.
    pan.mouseUp (at (150.0f, {}));
    EXPECT_EQ (pan.getValue(), 0.0);
    // Still the two routing clicks: neither setModel nor the right drag reports a change.
    EXPECT_EQ (routed.size(), 2u);
}

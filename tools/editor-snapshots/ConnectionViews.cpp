/*
 * Puts modulation routes into the processor's own state so that a connection list has something to
 * show, and takes them out again. `prepare` starts with `finish`, adds its rows through `addRoute`
 * and opens the list. `firstAddedRow` links these steps: it holds the row count from before the
 * first added route, or -1 while nothing is added, and rows below it are left alone.
 */
#include "tools/editor-snapshots/ConnectionViews.h"

#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::snapshots
{
namespace
{
namespace state = modulation::assignment_state;
namespace fonts = ui::MarlumeFonts;
} // namespace

ConnectionViews::ConnectionViews (MARLUMEAudioProcessor& owner, MARLUMEAudioProcessorEditor& shell)
    : processor (owner), editor (shell), operations (owner),
      look (fonts::interRegular (12.5f), fonts::makeFont (fonts::interMediumTypeface(), 12.5f))
{
    macroList = std::make_unique<ui::MacroConnectionsEditor> (
        processor.getParameterState(), look,
        [this] (juce::ValueTree route, float amount, bool enabled, bool remove, bool newTransaction)
        { operations.editMacroConnection (route, { amount, enabled, remove, newTransaction }); });
    // Captures `this` and looks the formatter up through `macroList` at each call. A route without
    // a target reads as -1, one without a polarity as 0.
    macroList->formatDepth = [this] (juce::ValueTree route, float amount)
    {
        return macroList->getDepthFormatter().depthText (state::getTargetIndex (route, -1),
                                                         state::getPolarityIndex (route, 0) > 0, amount);
    };
}

ConnectionViews::~ConnectionViews()
{
    // Runs while `macroList` still exists, and reaches the editor and the processor by reference,
    // so both must outlive this object.
    finish();
}

bool ConnectionViews::handles (const juce::String& view)
{
    return view.startsWith ("knob-connections-") || view == "macro-list";
}

void ConnectionViews::addRoute (int source, int target, float amount, int polarity, bool enabled)
{
    // A ValueTree copy refers to the same data, so the rows land in the live state. The null undo
    // manager keeps them out of the undo history.
    auto tree = processor.getParameterState().state;
    auto root = state::getOrCreateRoot (tree, nullptr);
    // Noted once per view: with two rows in the patch it stays 2 however many routes follow.
    if (firstAddedRow < 0)
        firstAddedRow = root.getNumChildren();
    auto row = state::ensureRow (root, root.getNumChildren(), nullptr);
    state::setRowProperties (row, source, target, amount, polarity, enabled, nullptr);
}

bool ConnectionViews::prepare (const juce::String& view)
{
    // Without this, the routes of two views would pile up.
    finish();
    auto* host = editor.getExpansionEditorHost();
    if (host == nullptr)
        return false;

    if (view == "macro-list")
    {
        // Macro 2 drives the cutoff, the resonance, an LFO rate and a
        // target this build does not know.
        addRoute (9, 23, 0.42f, 1, true);
        addRoute (9, 24, -0.25f, 0, true);
        addRoute (9, 40, 0.6f, 1, false);
        addRoute (9, -1, 0.1f, 1, true);
        processor.getParameterState().getParameter ("macro2")->setValueNotifyingHost (0.35f);
        macroList->setMacro (2);
        host->show (*macroList, "Macro endpoints", 640, 330, false);
        macroList->setVisible (true);
        macroList->refresh();
        return true;
    }

    // The text after the last dash is the count; text that is no number gives 0, hence a popup
    // without added routes.
    const auto count = view.fromLastOccurrenceOf ("-", false, false).getIntValue();
    auto* knob = editor.findKnobControl (count == 3 ? "filter_cutoff" : "osc1_fine");
    if (knob == nullptr)
        return false;
    const auto target = knob->getTarget().value;
    // Steps of 7 modulo 16 give twelve routes twelve different sources. Route 3, for example, has
    // source 5, amount -0.31, polarity 0 and is disabled.
    for (int i = 0; i < count; ++i)
        addRoute ((i * 7) % 16, target, (float) ((i % 2 == 0 ? 1 : -1) * (0.1 + 0.07 * i)), i % 3 == 0 ? 0 : 1, i % 4 != 3);
    editor.showKnobConnections (knob->getTarget(), *knob);
    return true;
}

void ConnectionViews::finish()
{
    if (auto* host = editor.getExpansionEditorHost())
        host->setVisible (false);
    if (firstAddedRow < 0)
        return;
    auto root = state::getRoot (processor.getParameterState().state);
    // Removing from the end keeps the indices of the patch's own rows unchanged.
    while (root.isValid() && root.getNumChildren() > firstAddedRow)
        root.removeChild (root.getNumChildren() - 1, nullptr);
    firstAddedRow = -1;
}
} // namespace marlume::snapshots

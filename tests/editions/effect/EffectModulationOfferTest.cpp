// What the effect edition's editors offer and accept: its modulation offer,
// the lists built from it, drop assignment through the shared route
// operations, and preset authoring under its policy.

#include "EffectFixture.h"

#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationMatrix.h"
#include "plugin/ModulationRouteOperations.h"
#include "presets/authoring/AuthoringRules.h"
#include "presets/authoring/MacroEndpointCapture.h"
#include "presets/authoring/PresetVariation.h"
#include "presets/authoring/ProposalValidation.h"
#include "ui/modulation/ModulationChoices.h"

namespace
{
namespace rows = marlume::modulation::assignment_state;
namespace authoring = marlume::presets::authoring;
using Outcome = marlume::product::ModulationRouteOperations::Outcome;

// Adds shortcuts to the edition's description and parameters, and builds the captures and
// proposals that the authoring tests pass to the edition's policy.
class EffectOffer : public marlume::test::EffectFixture
{
protected:
    const marlume::product::EditionDescription& edition() { return processor->getEditionDescription(); }
    juce::AudioProcessorValueTreeState& parameters() { return processor->getParameterState(); }
    // A ValueTree is a handle to shared data, so writing through the result changes the
    // processor's own state; callers that need a fixed picture take createCopy.
    juce::ValueTree live() { return parameters().state; }

    /** A capture of the live state with slot 1 holding `type`. */
    authoring::Snapshot captureWithSlot (const juce::String& type)
    {
        auto snapshot = authoring::capture (parameters());
        auto slot = marlume::fx::FxRackState::getSlotState (snapshot.state, 1);
        EXPECT_TRUE (slot.isValid());
        // The slot is a handle into the snapshot's tree, so this write is part of the snapshot
        // returned. The null undo manager keeps it out of the undo history.
        slot.setProperty ("type", type, nullptr);
        return snapshot;
    }

    /** A hand-made variation that moves one parameter of the captured state. */
    authoring::Proposal handMade (const authoring::Snapshot& snapshot, const juce::String& id)
    {
        authoring::Proposal proposal;
        proposal.kind = authoring::Proposal::variationKind;
        // Baseline and proposed are separate deep copies, so the edit below leaves the baseline as
        // it was captured.
        proposal.baseline = snapshot.state.createCopy();
        proposal.proposed = snapshot.state.createCopy();
        auto node = authoring::parameterNode (proposal.proposed, id);
        EXPECT_TRUE (node.isValid()) << id;
        auto* parameter = parameters().getParameter (id);
        const auto plain = parameter != nullptr ? parameter->convertFrom0to1 (0.5f) : 1.0f;
        const auto before = (double) node.getProperty ("value");
        // The target is the middle of the parameter's range, or the quarter point when the value
        // already sits within 1.0e-6 of the middle. Either way the proposal holds a real change
        // and is not refused for being empty.
        node.setProperty ("value", std::abs (before - plain) > 1.0e-6 ? (double) plain
                                                                     : (double) parameter->convertFrom0to1 (0.25f), nullptr);
        proposal.parameterIds.add (id);
        return proposal;
    }
};

// Walks the target list built from the edition's offer, then checks that the offer's own yes-or-no
// answer agrees with that list.
TEST_F (EffectOffer, TheTargetListHoldsTheEditionsOwnParametersInTableOrder)
{
    const auto targets = marlume::ui::makeModulationTargetChoices (edition().modulationOffer);
    ASSERT_EQ (targets.size(), 1610u);
    // Starting at -1 and demanding a strict rise proves three things at once: no negative index,
    // no duplicate and ascending order.
    int previous = -1;
    juce::StringArray labels;
    for (const auto& choice : targets)
    {
        EXPECT_GT (choice.targetIndex, previous);
        previous = choice.targetIndex;
        labels.add (choice.text);
        const auto id = marlume::ui::ModulationChoices::targetParameterId (choice.targetIndex);
        // A list of allowed names, so a parameter from outside these groups fails here even if the
        // total count still matches.
        EXPECT_TRUE (id.startsWith ("fx_slot_") || id.startsWith ("lfo") || id == "master_volume" || id == "stereo_width") << id;
        EXPECT_FALSE (id.endsWith ("_filter_key_track")) << id;
        // The compile admission and the offer agree everywhere but the waveform targets.
        EXPECT_TRUE (edition().routeAdmission (marlume::modulation::SourceID (4), marlume::modulation::TargetID (choice.targetIndex)));
    }
    EXPECT_FALSE (labels.contains ("FX Slot 1 Filter Key Track"));
    EXPECT_FALSE (labels.contains ("LFO 1 LR Phase"));
    EXPECT_TRUE (labels.contains ("LFO 1 Rate"));
    // Indices picked from inside and outside the list, including -1, which the rising order above
    // has already ruled out as an entry. The answer has to match membership of the list for each
    // one.
    for (const auto t : { 0, 1, 48 - 7, 80, 81, 82, 83, 100, 107, 1725, 1726, -1 })
        EXPECT_EQ (edition().modulationOffer.offersTarget (t),
                   std::find_if (targets.begin(), targets.end(), [t] (const auto& c) { return c.targetIndex == t; }) != targets.end())
            << t;

    // The synthesiser's offer is unchanged.
    EXPECT_EQ (marlume::ui::makeModulationTargetChoices().size(), 1721u);
}

TEST_F (EffectOffer, TwentySourcesAreOfferedAndOthersAreNeitherListedNorClamped)
{
    const auto& offer = edition().modulationOffer;
    juce::Array<int> offered;
    // The scan runs past both ends of the sources. If an index such as 999 were clamped to a valid
    // source it would be accepted here and show up as an extra entry.
    for (int s = -5; s < 1000; ++s)
        if (offer.offersSource (s))
            offered.add (s);
    // Sources 4 to 15 make twelve and 22 to 29 make eight, twenty in all. Both arrays are filled
    // in ascending order, so plain equality is enough.
    juce::Array<int> expected;
    for (int s = 4; s <= 15; ++s)
        expected.add (s);
    for (int s = 22; s <= 29; ++s)
        expected.add (s);
    EXPECT_EQ (offered, expected);
    EXPECT_TRUE (offer.narrowsSources());
    // An offer built with no arguments sets no limit on sources, so the narrowing comes from the
    // edition's description.
    EXPECT_FALSE (marlume::modulation::ModulationOffer {}.narrowsSources());
}

TEST_F (EffectOffer, DropsOfUnofferedSourcesOrWaveformTargetsWriteNothing)
{
    marlume::product::ModulationRouteOperations operations (*processor);
    auto& undo = processor->getUndoManager();
    // Cleared so that canUndo below can be true only because of an assignment made in this test.
    undo.clearUndoHistory();
    // A deep copy; a plain handle would follow the live state and always compare equal.
    const auto before = live().createCopy();
    const auto lfoRate = 48;

    // Each pair is wrong on one side. The first eight put an unoffered source on a target the
    // edition accepts, and the last four put the offered source 4 on a target it refuses, so a
    // skipped result points to the side being tested.
    for (const auto& [source, target] : std::vector<std::pair<int, int>> { { 0, lfoRate }, { 1, lfoRate }, { 2, lfoRate }, { 3, lfoRate }, { 16, lfoRate }, { 21, lfoRate }, { 999, lfoRate }, { -1, lfoRate }, { 4, 80 }, { 4, 83 }, { 4, -1 }, { 4, 1726 } })
    {
        EXPECT_EQ (operations.assign (source, target), Outcome::skipped) << source << " -> " << target;
        // Compares the whole tree by content, so a stray write anywhere in the state fails, not
        // just a new route row.
        EXPECT_TRUE (live().isEquivalentTo (before)) << source;
        EXPECT_FALSE (undo.canUndo()) << source;
    }
}

TEST_F (EffectOffer, OfferedDropsMakeARouteAtTheNewRouteAmountInOneStep)
{
    marlume::product::ModulationRouteOperations operations (*processor);
    auto& undo = processor->getUndoManager();

    for (const auto source : { 22, 27 }) // "XY Pad X", "Audio Follower"
    {
        // Cleared for each source, so the description and the undo count below belong to this one
        // assignment.
        undo.clearUndoHistory();
        ASSERT_EQ (operations.assign (source, 48), Outcome::applied);
        const auto root = rows::getRoot (live());
        const auto index = rows::findAssignmentRow (root, source, 48);
        // A negative index means that no row was found; stop here, as the next lines read that
        // row.
        ASSERT_GE (index, 0);
        // The second argument is the fallback for a missing property. It differs from the expected
        // value here and in the next line, so a row that lacks the property fails instead of
        // passing by default.
        EXPECT_FLOAT_EQ (rows::getAmount (root.getChild (index), 0.0f), 0.35f);
        EXPECT_TRUE (rows::isEnabled (root.getChild (index), false));
        EXPECT_EQ (undo.getUndoDescription(), "Assign modulation");
        undo.undo();
        // The root is fetched again, because the undo may have replaced or removed the tree found
        // earlier.
        EXPECT_LT (rows::findAssignmentRow (rows::getRoot (live()), source, 48), 0);
        // One undo has emptied the history, which proves that the whole assignment was a single
        // step.
        EXPECT_FALSE (undo.canUndo());
    }
}

// Switches on one variation section at a time and looks at which parameters move, then repeats the
// effect section without the edition's policy as a control.
TEST_F (EffectOffer, OnlyLfoAndFxSectionsVaryAndKeyTrackingNeverMoves)
{
    const auto snapshot = captureWithSlot ("multimode_filter");
    authoring::VariationOptions options;
    // Full amount, so a section that is able to move its parameters is likely to show it.
    options.amount = 1.0f;

    for (int section = 0; section < authoring::VariationOptions::sectionCount; ++section)
    {
        // Reset on each pass, otherwise the sections from earlier passes would stay on and hide
        // which one caused a change.
        options.sections = {};
        options.sections[(size_t) section] = true;
        const auto proposal = authoring::makeVariation (parameters(), snapshot.state, options, edition().authoringPolicy);
        ASSERT_TRUE (proposal.result.wasOk()) << proposal.result.getErrorMessage();
        const auto moves = ! proposal.parameterIds.isEmpty();
        // Tests both directions: the LFO and effect sections have to move something, and the rest
        // have to move nothing while still returning a successful result.
        EXPECT_EQ (moves, section == authoring::lfoSection || section == authoring::fxSection) << section;
        for (const auto& id : proposal.parameterIds)
        {
            EXPECT_FALSE (id.endsWith ("_filter_key_track")) << id;
            EXPECT_TRUE (id.startsWith ("lfo") || id.startsWith ("fx_slot_")) << id;
        }
        if (section == authoring::fxSection)
        {
            EXPECT_TRUE (proposal.parameterIds.contains ("fx_slot_01_filter_cutoff"));
            // Looks at the values themselves, since a change could be made in the proposed state
            // without being listed in parameterIds.
            EXPECT_EQ (authoring::plainValue (proposal.proposed, "fx_slot_01_filter_key_track"),
                       authoring::plainValue (snapshot.state, "fx_slot_01_filter_key_track"));
            // The proposal the edition makes is one the edition accepts.
            EXPECT_TRUE (authoring::validateProposalPatch (parameters(), proposal, true, edition().authoringPolicy).wasOk());
        }
    }

    // Without the edition's policy the same slot's key tracking would move:
    // the exclusion is the policy's, not an accident of the seed.
    options.sections = {};
    options.sections[authoring::fxSection] = true;
    auto movedWithoutPolicy = false;
    // A single seed may happen to leave key tracking alone, so up to eight are tried and the first
    // that moves it ends the search.
    for (std::uint32_t seed = 1; seed <= 8 && ! movedWithoutPolicy; ++seed)
    {
        options.seed = seed;
        movedWithoutPolicy = authoring::makeVariation (parameters(), snapshot.state, options).parameterIds.contains ("fx_slot_01_filter_key_track");
    }
    EXPECT_TRUE (movedWithoutPolicy);
}

TEST_F (EffectOffer, ValidationTakesTheStateTypeAndTheEditionsParameters)
{
    const auto& policy = edition().authoringPolicy;
    const auto snapshot = captureWithSlot ("multimode_filter");

    // A key-track id passes validation (only the edition's own producers leave it out).
    EXPECT_TRUE (authoring::validateProposalPatch (parameters(), handMade (snapshot, "fx_slot_01_filter_key_track"), true, policy).wasOk());

    // A synthesiser parameter carried into the state by hand is refused by name.
    auto foreign = handMade (snapshot, "fx_slot_01_filter_cutoff");
    // The parameter goes into both trees with different values, 1000 and 2000. It therefore exists
    // on both sides and really changes, which leaves its id as the reason for the refusal.
    for (auto* tree : { &foreign.baseline, &foreign.proposed })
    {
        juce::ValueTree node ("PARAM");
        node.setProperty ("id", "filter_cutoff", nullptr).setProperty ("value", tree == &foreign.baseline ? 1000.0 : 2000.0, nullptr);
        tree->appendChild (node, nullptr);
    }
    // Replaces the list from handMade, so the foreign id is the one the proposal claims to change.
    foreign.parameterIds = { "filter_cutoff" };
    const auto refused = authoring::validateProposalPatch (parameters(), foreign, true, policy);
    EXPECT_EQ (refused.getErrorMessage(), "Unauthorized or hidden parameter: filter_cutoff");

    // A synthesiser baseline is not this edition's state.
    auto retyped = handMade (snapshot, "fx_slot_01_filter_cutoff");
    // A ValueTree's type is fixed when it is made, so giving the state another type means building
    // new trees and copying the contents across.
    juce::ValueTree synthBaseline ("MARLUME"), synthPatched ("MARLUME");
    synthBaseline.copyPropertiesAndChildrenFrom (retyped.baseline, nullptr);
    synthPatched.copyPropertiesAndChildrenFrom (retyped.proposed, nullptr);
    retyped.baseline = synthBaseline;
    retyped.proposed = synthPatched;
    // Apart from the root type this proposal matches the kind accepted above, so the type alone
    // brings the refusal.
    EXPECT_EQ (authoring::validateProposalPatch (parameters(), retyped, true, policy).getErrorMessage(),
               "Empty or invalid authoring proposal");
}

TEST_F (EffectOffer, MacroCaptureRefusesKeyTrackingAndJudgesOthersByTheSharedChecks)
{
    const auto& policy = edition().authoringPolicy;
    const auto snapshot = captureWithSlot ("multimode_filter");

    // routeRejection returns the reason as text, and an empty string means the route is allowed.
    // Key tracking gets the same answer as a parameter that belongs to the synthesiser.
    EXPECT_EQ (authoring::routeRejection (parameters(), snapshot.state, 1, "fx_slot_01_filter_key_track", policy), "No supported Matrix route");
    EXPECT_EQ (authoring::routeRejection (parameters(), snapshot.state, 1, "filter_cutoff", policy), "No supported Matrix route");
    // The macro number is one-based, so 9 is the first value above the range.
    EXPECT_EQ (authoring::routeRejection (parameters(), snapshot.state, 9, "lfo1_rate", policy), "Invalid Macro (1-8 required)");
    EXPECT_EQ (authoring::routeRejection (parameters(), snapshot.state, 1, "fx_slot_01_filter_cutoff", policy), "");
    // Compared with the call that passes no policy instead of with a fixed text, so the test holds
    // whatever the shared checks say about this parameter.
    EXPECT_EQ (authoring::routeRejection (parameters(), snapshot.state, 1, "master_volume", policy),
               authoring::routeRejection (parameters(), snapshot.state, 1, "master_volume"));

    const std::vector<authoring::MacroTarget> keyTrack { { "fx_slot_01_filter_key_track", "Key Track", 0.2f, 0.8f, true, {} } };
    const auto proposal = authoring::makeMacroProposal (parameters(), snapshot, 1, keyTrack, true, policy);
    // The proposal puts the parameter's id in front of the reason, so a capture of several targets
    // can tell which one failed.
    EXPECT_EQ (proposal.result.getErrorMessage(), "fx_slot_01_filter_key_track: No supported Matrix route");

    const std::vector<authoring::MacroTarget> cutoff { { "fx_slot_01_filter_cutoff", "Cutoff", 0.2f, 0.8f, true, {} } };
    const auto accepted = authoring::makeMacroProposal (parameters(), snapshot, 1, cutoff, true, policy);
    ASSERT_TRUE (accepted.result.wasOk()) << accepted.result.getErrorMessage();
    // The counterpart to the refusal above: the same call with an allowed parameter has to give a
    // proposal that validation also accepts.
    EXPECT_TRUE (authoring::validateProposalPatch (parameters(), accepted, false, policy).wasOk());
}

TEST_F (EffectOffer, AnFxCaptureAppliesAsOneUndoStepThatUndoReverses)
{
    // Unlike captureWithSlot this changes the live state, because the proposal is going to be
    // applied to the processor and not just examined.
    auto slot = marlume::fx::FxRackState::getSlotState (live(), 1);
    ASSERT_TRUE (slot.isValid());
    slot.setProperty ("type", "multimode_filter", nullptr);
    auto& undo = processor->getUndoManager();
    // The capture has to be the first entry in the history for the single-step check at the end to
    // mean anything.
    undo.clearUndoHistory();

    const auto snapshot = authoring::capture (parameters());
    // Kept apart from the snapshot, so the value before the change is still at hand after the
    // apply and the undo.
    const auto before = snapshot.state.createCopy();
    const std::vector<authoring::MacroTarget> cutoff { { "fx_slot_01_filter_cutoff", "Cutoff", 0.2f, 0.8f, true, {} } };
    const auto proposal = authoring::makeMacroProposal (parameters(), snapshot, 2, cutoff, true, edition().authoringPolicy);
    ASSERT_TRUE (proposal.result.wasOk()) << proposal.result.getErrorMessage();

    const auto result = processor->applyPresetAuthoringProposal (proposal, {});
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The macro number and parameter id are turned into source and target indices by the authoring
    // helpers, so the lookup uses the same mapping as the capture.
    EXPECT_GE (rows::findAssignmentRow (rows::getRoot (live()), authoring::sourceIndexForMacro (2),
                                        authoring::targetForParameter ("fx_slot_01_filter_cutoff")), 0);
    EXPECT_EQ (undo.getUndoDescription(), "Capture Macro 2 endpoints");

    undo.undo();
    // Adding the route and any parameter change have to share one transaction; a second entry
    // would leave something to undo here.
    EXPECT_FALSE (undo.canUndo());
    EXPECT_LT (rows::findAssignmentRow (rows::getRoot (live()), authoring::sourceIndexForMacro (2),
                                        authoring::targetForParameter ("fx_slot_01_filter_cutoff")), 0);
    // Removing the route is not enough: the cutoff has to return to its earlier value too. The
    // small tolerance leaves room for float rounding.
    EXPECT_NEAR (authoring::plainValue (authoring::capture (parameters()).state, "fx_slot_01_filter_cutoff"),
                 authoring::plainValue (before, "fx_slot_01_filter_cutoff"), 1.0e-3f);
}
} // namespace

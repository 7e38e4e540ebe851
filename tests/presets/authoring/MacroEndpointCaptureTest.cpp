/*
 * Tests how two captures of the live state become a macro route. sweep() captures a parameter at
 * both ends, compareEndpoints() lists what differs along with a reason where a target cannot be
 * used, and makeMacroProposal() turns the ticked targets into a proposed tree whose base value is
 * the start and whose matrix row covers the distance to the end. The helpers move the live
 * parameters, so the order of moves and captures decides what each snapshot holds. Proposals are
 * inspected here and not applied.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "fx/FxRackState.h"
#include "presets/authoring/MacroEndpointCapture.h"

#include <cmath>
#include <limits>

namespace
{
using namespace marlume::presets::authoring;

/** Endpoint captures of the live parameter state (given the plug-in's tree
    type): `moveTo` sets a parameter's normalised value, `snap` captures. */
class MacroEndpointCapture : public marlume::test::AuthoringFixture
{
protected:
    // Gives the live state the plug-in's tree type and an empty matrix. It gets a copy because
    // trees are shared by handle: later edits of the live state would otherwise alter `clean`,
    // which is used again to reset between cases.
    MacroEndpointCapture() { parameterState().replaceState (clean.createCopy()); }

    // Initialised after the base fixture and before the constructor body, so it holds the
    // parameters as they were before a test moved them. The const protects the handle and not the
    // tree's contents.
    const juce::ValueTree clean = baselineState();

    void moveTo (const juce::String& id, float normalised) { parameterState().getParameter (id)->setValueNotifyingHost (normalised); }
    Snapshot snap() const { return capture (parameterState()); }
    juce::ValueTree& live() { return parameterState().state; }

    /** The 0 % and 100 % captures of `id` going from `from` to `to`. */
    std::pair<Snapshot, Snapshot> sweep (const juce::String& id, float from, float to)
    {
        // The start has to be captured before the second move. Afterwards the live parameter stays
        // at `to`, so the live state agrees with the second snapshot.
        moveTo (id, from);
        auto start = snap();
        moveTo (id, to);
        return {start, snap()};
    }

    // Ticks the targets as a user would who accepts whatever is eligible. compareEndpoints()
    // returns them unticked, and a proposal from an unticked list is refused.
    static std::vector<MacroTarget> includeAll (std::vector<MacroTarget> targets)
    {
        for (auto& t : targets)
            t.included = t.rejection.isEmpty();
        return targets;
    }

    // The result points into the caller's vector, so it is valid only as long as that vector lives
    // unchanged. It is null when the id is not listed.
    static const MacroTarget* find (const std::vector<MacroTarget>& targets, const juce::String& id)
    {
        for (const auto& t : targets)
            if (t.parameterId == id)
                return &t;
        return nullptr;
    }

    // For a refused proposal the tree is invalid, and so is the child returned here.
    static juce::ValueTree matrix (const Proposal& p) { return p.proposed.getChildWithName ("mod_assignments"); }

    static juce::String verdict (const Proposal& p) { return p.result.wasOk() ? juce::String ("ok") : p.result.getErrorMessage(); }
};

TEST_F (MacroEndpointCapture, BaseIsTheStartAndTheAmountReachesTheEnd)
{
    // Both directions are needed because the amount is signed: 0.2 to 0.7 gives +0.5, and 0.7 to
    // 0.2 gives -0.5.
    for (const auto& [from, to] : {std::pair (0.2f, 0.7f), std::pair (0.7f, 0.2f)})
    {
        auto [start, end] = sweep ("filter_resonance", from, to);
        const auto targets = compareEndpoints (parameterState(), start, end, 3);
        ASSERT_EQ (targets.size(), 1u);
        EXPECT_EQ (targets[0].name, parameterState().getParameter ("filter_resonance")->getName (96));
        EXPECT_FALSE (targets[0].included);
        EXPECT_TRUE (targets[0].rejection.isEmpty()) << targets[0].rejection;

        const auto proposal = makeMacroProposal (parameterState(), end, 3, includeAll (targets), true);
        ASSERT_EQ (verdict (proposal), "ok");
        EXPECT_EQ (proposal.undoName, "Capture Macro 3 endpoints");
        EXPECT_EQ (proposal.macroNumber, 3);
        EXPECT_EQ (proposal.kind, Proposal::macroCaptureKind);
        EXPECT_EQ (proposal.parameterIds, juce::StringArray ("filter_resonance"));
        // The baseline is the end capture, the sound in place when the proposal is made. The
        // proposed tree moves the base value back to the start, so the macro at zero gives the
        // start and at full gives the end.
        EXPECT_TRUE (proposal.baseline.isEquivalentTo (end.state));

        auto* parameter = parameterState().getParameter ("filter_resonance");
        EXPECT_FLOAT_EQ (plainValue (proposal.proposed, "filter_resonance"), parameter->convertFrom0to1 (from));
        const auto row = matrix (proposal).getChild (0);
        EXPECT_EQ ((int) row["source"], sourceIndexForMacro (3));
        EXPECT_EQ ((int) row["target"], target ("filter_resonance"));
        EXPECT_NEAR ((float) row["amount"], to - from, 1.0e-6f);
        // Polarity 0 goes with a base that sits at the start of the range; the route rules refuse
        // an existing row with polarity 1 as bipolar.
        EXPECT_EQ ((int) row["polarity"], 0);
        EXPECT_TRUE ((bool) row["enabled"]);
    }
}

TEST_F (MacroEndpointCapture, ComparisonListsEveryChangeInIdOrderWithItsReason)
{
    setSlotType (live(), 1, "stereo_delay");
    moveTo ("lfo1_sync", 1.0f); // lfo1_rate hidden at the start
    auto start = snap();
    moveTo ("env1_attack", 0.6f);
    moveTo ("lfo1_rate", 0.9f);
    moveTo ("fx_slot_01_delay_feedback", 0.4f);
    moveTo ("lfo1_sync", 0.0f);
    // Changes the type on the existing slot node. Calling setSlotType() again would append a
    // second node with the same slot number.
    marlume::fx::FxRackState::getSlotState (live(), 1).setProperty ("type", "ott", nullptr);
    auto end = snap();

    // The smallest change counts; a NaN in either map counts as a change and is never capturable.
    end.normalisedValues["filter_resonance"] = std::nextafter (start.normalisedValues["filter_resonance"], 1.0f);
    start.normalisedValues["filter_drive"] = std::numeric_limits<float>::quiet_NaN();
    // This value is finite but outside 0-1, so a check for NaN alone would let it through. The
    // edits here touch the maps only; the captured trees keep their real values.
    end.normalisedValues["filter2_drive"] = 1.5f;

    const auto targets = compareEndpoints (parameterState(), start, end, 1);
    juce::StringArray ids;
    // Other parameters may be listed too, since lfo1_sync also moved. The order is therefore
    // checked on the whole list, while the reasons are looked up by id.
    for (const auto& t : targets)
        ids.add (t.parameterId);
    auto sorted = ids;
    sorted.sort (false);
    EXPECT_EQ (ids, sorted);

    const std::vector<std::pair<const char*, const char*>> expected{
        {"filter_resonance", ""},
        {"env1_attack", ""},
        {"lfo1_rate", "Target was hidden or unavailable at the start capture"},
        {"fx_slot_01_delay_feedback", "FX slot changed between endpoint captures"},
        {"filter_drive", "Invalid endpoint value"},
        {"filter2_drive", "Invalid endpoint value"},
    };
    for (const auto& [id, rejection] : expected)
    {
        const auto* t = find (targets, id);
        ASSERT_NE (t, nullptr) << id;
        EXPECT_EQ (t->rejection, juce::String (rejection)) << id;
    }

    // The 1.5 planted in the end capture is on both sides here and so is no change. An empty start
    // snapshot in the next check also gives an empty list, not one entry per parameter.
    EXPECT_TRUE (compareEndpoints (parameterState(), end, end, 1).empty());
    EXPECT_TRUE (compareEndpoints (parameterState(), {}, end, 1).empty());
}

TEST_F (MacroEndpointCapture, ExistingRoutesAreReusedOrRejectTheTarget)
{
    const auto resonance = target ("filter_resonance");
    const auto proposalWith = [&] (const std::function<void (juce::ValueTree&)>& rowsBefore)
    {
        // Drops the rows of the previous case. The handle to the live tree has to be fetched after
        // this call, because replaceState() puts another tree in place.
        parameterState().replaceState (clean.createCopy());
        auto state = live();
        // The rows go in before the sweep, so both captures contain them and the comparison sees
        // the same routes as the proposal.
        rowsBefore (state);
        auto [start, end] = sweep ("filter_resonance", 0.2f, 0.7f);
        const auto targets = compareEndpoints (parameterState(), start, end, 2);
        // An ASSERT would need a plain return, which a lambda that returns a value cannot have.
        EXPECT_EQ (targets.size(), 1u);
        auto list = targets;
        // Forces the tick even on a rejected target, so the proposal has to refuse it by itself
        // and cannot rely on the caller's list.
        list[0].included = true; // as if the editor had left it ticked
        return std::pair (targets.empty() ? juce::String() : targets[0].rejection, makeMacroProposal (parameterState(), end, 2, list, true));
    };

    {
        const auto [rejection, proposal] = proposalWith ([&] (juce::ValueTree& s)
                                                         {
            appendRow (s, macroSource (4), target ("env1_attack"), 0.1f, 0, true);
            appendRow (s, macroSource (2), resonance, 0.9f, 0, false); });
        EXPECT_TRUE (rejection.isEmpty());
        ASSERT_EQ (verdict (proposal), "ok");
        ASSERT_EQ (matrix (proposal).getNumChildren(), 2); // reused, nothing appended
        // Row 1 was switched off with an amount of 0.9. It is switched on and overwritten with 0.7
        // - 0.2 = 0.5, while row 0 belongs to another macro and target.
        const auto row = matrix (proposal).getChild (1);
        EXPECT_TRUE ((bool) row["enabled"]);
        EXPECT_NEAR ((float) row["amount"], 0.5f, 1.0e-6f);
    }
    {
        const auto [rejection, proposal] = proposalWith ([&] (juce::ValueTree& s)
                                                         { appendRow (s, 5, resonance, 0.3f, 0, false); });
        EXPECT_TRUE (rejection.isEmpty()) << "a disabled route of another source does not reject";
        // One existing row plus one new row: a disabled route from another source is not taken
        // over for the macro.
        EXPECT_EQ (matrix (proposal).getNumChildren(), 2);
    }

    const std::vector<std::pair<std::function<void (juce::ValueTree&)>, const char*>> rejecting{
        {[&] (juce::ValueTree& s)
         { appendRow (s, macroSource (2), resonance, 0.1f, 0, true); appendRow (s, macroSource (2), resonance, 0.2f, 0, false); },
         "Duplicate Macro routes must be resolved first"},
        {[&] (juce::ValueTree& s)
         { appendRow (s, 5, resonance, 0.3f, 0, true); },
         "Target already has another enabled modulation route"},
    };
    for (const auto& [rowsBefore, text] : rejecting)
    {
        const auto [rejection, proposal] = proposalWith (rowsBefore);
        EXPECT_EQ (rejection, juce::String (text));
        // The comparison gives the bare reason, and the proposal puts the parameter id in front of
        // it.
        EXPECT_EQ (verdict (proposal), "filter_resonance: " + juce::String (text));
    }
}

TEST_F (MacroEndpointCapture, ProposalRefusals)
{
    auto [start, end] = sweep ("filter_resonance", 0.2f, 0.7f);
    const auto good = includeAll (compareEndpoints (parameterState(), start, end, 1));
    ASSERT_EQ (good.size(), 1u);

    const auto with = [&] (const std::function<void (MacroTarget&)>& change)
    {
        auto list = good;
        change (list[0]);
        return list;
    };
    auto twice = good;
    twice.push_back (good[0]);
    // Built by hand with an empty rejection and already ticked, so only the proposal's own route
    // check can refuse it.
    const MacroTarget vowel{"filter_vowel", "Vowel", 0.1f, 0.2f, true, {}};
    auto noNode = end;
    // Copying a Snapshot copies just the tree handle. Without a deep copy, removing the node would
    // also remove it from `end`, which other cases use.
    noNode.state = end.state.createCopy();
    noNode.state.removeChild (parameterNode (noNode.state, "filter_resonance"), nullptr);
    auto foreign = end;
    foreign.state = juce::ValueTree ("OTHER");

    struct Case
    {
        const char* name;
        Snapshot snapshot;
        int macro;
        std::vector<MacroTarget> targets;
        bool confirmed;
        juce::String text;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Negative zero compares equal to zero, so it lies within the range and is accepted, whereas
    // NaN and 1.2 are refused.
    const std::vector<Case> cases{
        {"unconfirmed", end, 1, good, false, "Confirm the eligible target list before Apply"},
        {"foreign state", foreign, 1, good, true, "Invalid source state"},
        {"macro 9", end, 9, good, true, "Invalid Macro (1-8 required)"},
        {"included rejection", end, 1, with ([] (MacroTarget& t) { t.rejection = "Because"; }), true, "filter_resonance: Because"},
        {"twice", end, 1, twice, true, "Duplicate target"},
        {"not routable", end, 1, {vowel}, true, "filter_vowel: Target is hidden or unavailable in the current source/mode"},
        {"end 1.2", end, 1, with ([] (MacroTarget& t) { t.end = 1.2f; }), true, "Endpoints must be finite and within 0-1"},
        {"start NaN", end, 1, with ([&] (MacroTarget& t) { t.start = nan; }), true, "Endpoints must be finite and within 0-1"},
        {"start -0", end, 1, with ([] (MacroTarget& t) { t.start = -0.0f; }), true, "ok"},
        {"no PARAM node", noNode, 1, good, true, "Missing parameter state"},
        {"nothing ticked", end, 1, with ([] (MacroTarget& t) { t.included = false; }), true, "Select at least one eligible target"},
        {"empty list", end, 1, {}, true, "Select at least one eligible target"},
    };
    for (const auto& c : cases)
    {
        const auto proposal = makeMacroProposal (parameterState(), c.snapshot, c.macro, c.targets, c.confirmed);
        EXPECT_EQ (verdict (proposal), c.text) << c.name;
        if (proposal.result.failed())
        {
            // A refusal must leave nothing that could be applied by mistake: both trees are
            // invalid and the macro number is back at 0.
            EXPECT_FALSE (proposal.baseline.isValid() || proposal.proposed.isValid() || proposal.macroNumber != 0) << c.name;
        }
    }
    // The cases share the tree inside `end`, and the live parameters have not moved since the
    // sweep. A new capture therefore equals it unless some proposal wrote into the snapshot.
    EXPECT_TRUE (end.state.isEquivalentTo (capture (parameterState()).state)) << "the snapshot is never written";
}
} // namespace

/*
 * Pins down which edits validateProposalPatch accepts and the exact message it gives for the ones
 * it refuses. The fixture owns one baseline state; capture() and variation() each copy it and
 * apply an acceptable edit, and the table then spoils one of those two proposals per case.
 * verdict() turns the outcome into text, so accepted and refused cases share one comparison.
 * Matrix rows are addressed by index, which makes the order in which they are appended part of the
 * test data.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "presets/authoring/ProposalValidation.h"

#include <limits>

namespace
{
using namespace marlume::presets::authoring;

/** Proposals built from one baseline that already holds two routes: macro 2
    to noise_level (row 0) and macro 3 to filter_cutoff with a remap curve
    (row 1). The valid capture gives master_volume a base of 0.5 and a macro 1
    route of `amount`; the valid variation moves filter_resonance and
    env2_attack. */
class ProposalValidation : public marlume::test::AuthoringFixture
{
protected:
    // Filled when the fixture is constructed. The builders read it only through createCopy(), so
    // an edit made for one case cannot reach the next.
    juce::ValueTree baseline = makeBaseline();

    // The rows land at indices 0 and 1, and the cases that call patchedRow() depend on that order.
    // master_volume is set to 0.8 so that the capture's 0.5 is a real change.
    juce::ValueTree makeBaseline()
    {
        auto state = baselineState();
        appendRow (state, macroSource (2), target ("noise_level"), 0.3f, 0, true);
        // appendRow hands back the new row, so the curve is set on this row alone. Its 0.25 is
        // what the "expression of an untouched row" case later turns into 0.5.
        appendRow (state, macroSource (3), target ("filter_cutoff"), 0.2f, 0, true).setProperty ("remap_curve", 0.25, nullptr);
        setPlain (state, "master_volume", 0.8);
        return state;
    }

    // Moves the base of master_volume from 0.8 to 0.5 and appends the macro 1 route that goes with
    // it, which becomes row 2 behind the two baseline rows. The endpoint is the normalised base
    // plus `amount`, so a case reaches a chosen endpoint by passing that endpoint minus
    // baseStart().
    Proposal capture (float amount = 0.4f) const
    {
        Proposal proposal;
        // A ValueTree is a handle to shared data, so each side needs its own deep copy. With plain
        // assignment, an edit to the proposed state would show up in the baseline too and there
        // would be no difference to judge.
        proposal.baseline = baseline.createCopy();
        proposal.proposed = baseline.createCopy();
        proposal.undoName = "Capture Macro 1 endpoints";
        proposal.parameterIds = {"master_volume"};
        proposal.kind = Proposal::macroCaptureKind;
        proposal.macroNumber = 1;
        setPlain (proposal.proposed, "master_volume", 0.5);
        appendRow (proposal.proposed, macroSource (1), target ("master_volume"), amount, 0, true);
        return proposal;
    }

    /** Where the captured base of 0.5 lies in master_volume's normalised range. */
    float baseStart() const { return parameterState().getParameter ("master_volume")->convertTo0to1 (0.5f); }

    // Changes two plain values, both named in parameterIds, and leaves the matrix rows as they are
    // in the baseline. Cases add further ids or edits to this to see them refused.
    Proposal variation() const
    {
        Proposal proposal;
        proposal.baseline = baseline.createCopy();
        proposal.proposed = baseline.createCopy();
        proposal.undoName = "Create preset variation";
        proposal.parameterIds = {"filter_resonance", "env2_attack"};
        proposal.kind = Proposal::variationKind;
        setPlain (proposal.proposed, "env2_attack", 0.05);
        setPlain (proposal.proposed, "filter_resonance", 0.4);
        return proposal;
    }

    // Maps success to "ok" so that one expected text per case covers both outcomes. The requested
    // operation is passed apart from the proposal's own kind, which lets a case make the two
    // disagree.
    juce::String verdict (const Proposal& proposal, bool asVariation) const
    {
        const auto result = validateProposalPatch (parameterState(), proposal, asVariation);
        return result.wasOk() ? "ok" : result.getErrorMessage();
    }

    // The returned tree shares its data with the proposal, so setting a property on it edits the
    // proposed state in place. Indices 0 and 1 are the baseline rows; 2 is the route that
    // capture() adds.
    static juce::ValueTree patchedRow (Proposal& proposal, int index)
    {
        return proposal.proposed.getChildWithName ("mod_assignments").getChild (index);
    }
};

TEST_F (ProposalValidation, RefusesEveryChangeItCannotAccountFor)
{
    struct Case
    {
        const char* name;
        // A factory rather than a finished proposal, so each case is built afresh just before it
        // is judged. The lambdas capture the fixture and `nan` by reference and run inside this
        // test, while both still exist.
        std::function<Proposal()> make;
        bool asVariation;
        juce::String text;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Some cases break two rules to fix the order of the checks: "empty ids before kind" passes a
    // variation as a capture, yet the empty id list is what gets reported. The two endpoint cases
    // bracket the rounding tolerance: a sum of 1.000005 passes and 1.00002 does not. "no route"
    // removes one of three rows, leaving as many as the baseline has, so it is refused for the
    // missing route and not for the row count.
    const std::vector<Case> cases{
        {"valid capture", [&]
         { return capture(); },
         false, "ok"},
        {"valid variation", [&]
         { return variation(); },
         true, "ok"},
        {"failed producer", [&]
         { auto p = capture(); p.result = juce::Result::fail ("x"); return p; },
         false, "Empty or invalid authoring proposal"},
        {"invalid patched tree", [&]
         { auto p = capture(); p.proposed = {}; return p; },
         false, "Empty or invalid authoring proposal"},
        {"foreign baseline", [&]
         { auto p = capture(); p.baseline = juce::ValueTree ("SOMETHING"); return p; },
         false, "Empty or invalid authoring proposal"},
        {"empty ids before kind", [&]
         { auto p = variation(); p.parameterIds.clear(); return p; },
         false, "Empty or invalid authoring proposal"},
        {"kind mismatch", [&]
         { return capture(); },
         true, "Authoring proposal kind does not match the requested operation"},
        {"id twice", [&]
         { auto p = variation(); p.parameterIds.add ("env2_attack"); return p; },
         true, "Unauthorized or hidden parameter: env2_attack"},
        {"master stays protected", [&]
         { auto p = variation(); p.parameterIds.add ("master_volume"); return p; },
         true, "Unauthorized or hidden parameter: master_volume"},
        {"unison voices, variation", [&]
         { auto p = variation(); p.parameterIds.add ("osc1_unison_voices"); return p; },
         true, "Unauthorized or hidden parameter: osc1_unison_voices"},
        {"unison voices, capture", [&]
         { auto p = capture(); p.parameterIds.insert (0, "osc1_unison_voices"); return p; },
         false, "Unauthorized or hidden parameter: osc1_unison_voices"},
        {"never varied", [&]
         { auto p = variation(); p.parameterIds.add ("noise_tone"); return p; },
         true, "Unauthorized or hidden parameter: noise_tone"},
        {"NaN value", [&]
         { auto p = variation(); setPlain (p.proposed, "filter_resonance", nan); return p; },
         true, "Invalid parameter value: filter_resonance"},
        {"NaN text", [&]
         { auto p = variation(); setPlain (p.proposed, "filter_resonance", "nan"); return p; },
         true, "Invalid parameter value: filter_resonance"},
        {"above range", [&]
         { auto p = variation(); setPlain (p.proposed, "env2_attack", 1.0e9); return p; },
         true, "Invalid parameter value: env2_attack"},
        {"endpoint 1.000005", [&]
         { return capture (1.000005f - baseStart()); },
         false, "ok"},
        {"endpoint 1.00002", [&]
         { return capture (1.00002f - baseStart()); },
         false, "Missing or out-of-range Macro endpoint route: master_volume"},
        {"route disabled", [&]
         { auto p = capture(); patchedRow (p, 2).setProperty ("enabled", false, nullptr); return p; },
         false, "Missing or out-of-range Macro endpoint route: master_volume"},
        {"no route", [&]
         { auto p = capture(); p.proposed.getChildWithName ("mod_assignments").removeChild (2, nullptr); return p; },
         false, "Missing or out-of-range Macro endpoint route: master_volume"},
        {"fewer rows", [&]
         {
             // Three rows minus two leaves one, below the baseline's two. The survivor is the
             // macro 1 route itself, so the endpoint is still there and the refusal is about the
             // row count.
             auto p = capture();
             p.proposed.getChildWithName ("mod_assignments").removeChild (0, nullptr);
             // Index 0 again, because the former row 1 moved up when the first row was removed.
             p.proposed.getChildWithName ("mod_assignments").removeChild (0, nullptr);
             return p;
         },
         false, "Macro proposal cannot remove Matrix rows"},
        {"invalid macro", [&]
         { auto p = capture(); p.macroNumber = 9; return p; },
         false, "Invalid Macro (1-8 required)"},
        {"route rejected", [&]
         { auto p = capture(); p.parameterIds.add ("noise_pan"); return p; },
         false, "Target has no registered knob-space range"},
        {"row of another macro", [&]
         { auto p = capture(); patchedRow (p, 1).setProperty ("amount", 0.5, nullptr); return p; },
         false, "Invalid or duplicate Macro route"},
        {"two new rows, one target", [&]
         { auto p = capture(); appendRow (p.proposed, macroSource (1), target ("master_volume"), 0.4f, 0, true); return p; },
         false, "Invalid or duplicate Macro route"},
        {"route to an unnamed parameter", [&]
         { auto p = capture(); appendRow (p.proposed, macroSource (1), target ("noise_tone"), 0.1f, 0, true); return p; },
         false, "Unsupported Macro route: noise_tone "},
        {"repurposed row", [&]
         {
             // Dropping the new row brings the count back to the baseline's two. Row 0, which
             // belonged to macro 2 and noise_level, is then rewritten as the macro 1 route, so a
             // matching route exists but was gained by taking over another one's row.
             auto p = capture();
             p.proposed.getChildWithName ("mod_assignments").removeChild (2, nullptr);
             auto row = patchedRow (p, 0);
             marlume::modulation::assignment_state::setRowProperties (row, macroSource (1), target ("master_volume"), 0.4f, 0, true, nullptr);
             return p;
         },
         false, "Macro proposal cannot repurpose other Matrix rows"},
        {"appended duplicate", [&]
         {
             // Both sides get an existing macro 1 route with amount 0.3. In the proposed state it
             // first lands at index 3, behind the new 0.4 route at index 2; the move swaps them,
             // so row 2 matches the baseline and row 3 is the appended duplicate.
             auto p = capture();
             for (auto* tree : {&p.baseline, &p.proposed})
                 appendRow (*tree, macroSource (1), target ("master_volume"), 0.4f, 0, true).setProperty ("amount", 0.3, nullptr);
             auto matrix = p.proposed.getChildWithName ("mod_assignments");
             matrix.moveChild (2, 3, nullptr); // the proposal's new row now comes after the existing one
             return p;
         },
         false, "Macro proposal cannot append a duplicate route"},
        {"preset name", [&]
         { auto p = capture(); p.proposed.setProperty ("marlume_preset_name", "Other", nullptr); return p; },
         false, "Proposal changes protected state, metadata, or route expressions"},
        {"expression on the captured route", [&]
         { auto p = capture(); patchedRow (p, 2).setProperty ("remap_curve", 0.5, nullptr); return p; },
         false, "Proposal changes protected state, metadata, or route expressions"},
        {"expression of an untouched row", [&]
         { auto p = variation(); patchedRow (p, 1).setProperty ("remap_curve", 0.5, nullptr); return p; },
         true, "Proposal changes protected state, metadata, or route expressions"},
        {"unnamed parameter", [&]
         { auto p = variation(); setPlain (p.proposed, "noise_level", 0.1); return p; },
         true, "Proposal changes protected state, metadata, or route expressions"},
        {"foreign child", [&]
         { auto p = variation(); p.proposed.appendChild (juce::ValueTree ("extra"), nullptr); return p; },
         true, "Proposal changes protected state, metadata, or route expressions"},
    };

    for (const auto& c : cases)
    {
        const auto proposal = c.make();
        // The proposal is const, but that protects only the handle and not the tree data behind
        // it. A deep copy taken before the call is what can reveal a change made by the validator.
        const auto baselineBefore = proposal.baseline.createCopy();
        // The whole text is compared, including the space that ends the "Unsupported Macro route"
        // message. EXPECT lets the remaining cases run after a mismatch, and the case name says
        // which one failed.
        EXPECT_EQ (verdict (proposal, c.asVariation), c.text) << c.name;
        EXPECT_TRUE (!proposal.baseline.isValid() || proposal.baseline.isEquivalentTo (baselineBefore)) << c.name;
    }
}
} // namespace

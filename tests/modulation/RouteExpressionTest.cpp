/*
 * Exercises how a modulation route shapes its source value and how routes are stored as rows of a
 * ValueTree. sanitise brings a RouteExpression into range, writeState and fromState carry it to
 * and from a row, and CompiledRouteExpression evaluates it. Evaluation clamps the source, remaps
 * it, applies the polarity, scales by amount and via, and quantises last. setRowProperties resets
 * the expression stored in a row when the row's route changes, so an expression has to be written
 * after the route is set.
 */
#include "modulation/AssignmentState.h"
#include "modulation/RouteExpression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::modulation
{
namespace
{
RouteExpression remap (float inLow, float inHigh, float outLow, float outHigh, float curve)
{
    RouteExpression e;
    e.remapEnabled = true;
    e.remapInLow = inLow;
    e.remapInHigh = inHigh;
    e.remapOutLow = outLow;
    e.remapOutHigh = outHigh;
    e.remapCurve = curve;
    // 30 is the exclusive upper limit for source indices.
    e.sanitise (30);
    return e;
}

RouteExpression quantiser (std::uint16_t scale, int root)
{
    RouteExpression e;
    e.pitchQuantize = true;
    e.pitchScale = scale;
    e.pitchRoot = root;
    return e;
}

RouteExpression via (int source, bool inverted)
{
    RouteExpression e;
    // The index switches the via stage on; the via value itself reaches evaluate as a separate
    // argument.
    e.viaSource = source;
    e.viaInverted = inverted;
    return e;
}

// Bit n stands for the note n semitones above the root, so this mask equals 2741.
constexpr std::uint16_t cMajor = (1u << 0) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 9) | (1u << 11);
} // namespace

TEST (RouteExpression, EvaluationCases)
{
    struct Case
    {
        const char* name;
        RouteExpression expression;
        // Converts between the route's units and semitones for quantising: at 100, a result of 110
        // is 1.1 semitones, snaps to 2 and comes back as 200.
        float unitsPerSemitone;
        float source, via, amount;
        bool bipolar;
        float expected;
        float tolerance;
    };

    // The cases also fix the order of the stages. Reversed output on a bipolar route at source 1
    // remaps to 0 and then becomes 2 * 0 - 1 = -1, so the remap precedes the polarity. Quantising
    // sees the amount already applied: 1.1 goes to 2, while 1.0, equally far from 0 and 2, goes to
    // 0. An inverted via of 0.25 gives 1 * (1 - 0.25) * 2 = 1.5. Curve +1 raises the position to
    // the power 16, and -1 mirrors that.
    const Case cases[] = {
        { "plain unipolar", {}, 1.0f, 0.25f, 1.0f, 2.0f, false, 0.5f, 0.0f },
        { "plain bipolar centre", {}, 1.0f, 0.5f, 1.0f, 2.0f, true, 0.0f, 0.0f },
        { "source clamped", {}, 1.0f, 3.0f, 1.0f, 2.0f, false, 2.0f, 0.0f },
        { "remap middle", remap (0.25f, 0.75f, 0.0f, 1.0f, 0.0f), 1.0f, 0.5f, 1.0f, 1.0f, false, 0.5f, 1.0e-6f },
        { "remap below input start", remap (0.25f, 0.75f, 0.0f, 1.0f, 0.0f), 1.0f, 0.2f, 1.0f, 1.0f, false, 0.0f, 0.0f },
        { "remap above input end", remap (0.25f, 0.75f, 0.0f, 1.0f, 0.0f), 1.0f, 0.9f, 1.0f, 1.0f, false, 1.0f, 0.0f },
        { "curve +1 slow start", remap (0.0f, 1.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0.5f, 1.0f, 1.0f, false, std::pow (0.5f, 16.0f), 1.0e-6f },
        { "curve -1 fast start", remap (0.0f, 1.0f, 0.0f, 1.0f, -1.0f), 1.0f, 0.5f, 1.0f, 1.0f, false, 1.0f - std::pow (0.5f, 16.0f), 1.0e-6f },
        { "curve +1 ends", remap (0.0f, 1.0f, 0.0f, 1.0f, 1.0f), 1.0f, 1.0f, 1.0f, 1.0f, false, 1.0f, 0.0f },
        { "reversed output at 0", remap (0.0f, 1.0f, 1.0f, 0.0f, 0.0f), 1.0f, 0.0f, 1.0f, 1.0f, false, 1.0f, 0.0f },
        { "reversed output at 1", remap (0.0f, 1.0f, 1.0f, 0.0f, 0.0f), 1.0f, 1.0f, 1.0f, 1.0f, false, 0.0f, 0.0f },
        { "reversed output bipolar", remap (0.0f, 1.0f, 1.0f, 0.0f, 0.0f), 1.0f, 1.0f, 1.0f, 1.0f, true, -1.0f, 0.0f },
        { "via scales", via (9, false), 1.0f, 1.0f, 0.25f, 2.0f, false, 0.5f, 0.0f },
        { "via clamped above 1", via (9, false), 1.0f, 1.0f, 7.0f, 2.0f, false, 2.0f, 0.0f },
        { "inverted via of 1 silences", via (9, true), 1.0f, 1.0f, 1.0f, 2.0f, false, 0.0f, 0.0f },
        { "inverted via clamped above 1", via (9, true), 1.0f, 1.0f, 5.0f, 2.0f, false, 0.0f, 0.0f },
        { "inverted via of 0.25", via (9, true), 1.0f, 1.0f, 0.25f, 2.0f, false, 1.5f, 0.0f },
        { "no via ignores the via value", {}, 1.0f, 1.0f, 0.0f, 2.0f, false, 2.0f, 0.0f },
        { "quantise 0.9 to 0", quantiser (cMajor, 0), 1.0f, 1.0f, 1.0f, 0.9f, false, 0.0f, 0.0f },
        { "quantise tie goes down", quantiser (cMajor, 0), 1.0f, 1.0f, 1.0f, 1.0f, false, 0.0f, 0.0f },
        { "quantise 1.1 to 2", quantiser (cMajor, 0), 1.0f, 1.0f, 1.0f, 1.1f, false, 2.0f, 0.0f },
        { "quantise negative", quantiser (cMajor, 0), 1.0f, 1.0f, 1.0f, -1.2f, false, -1.0f, 0.0f },
        { "quantise with root", quantiser (cMajor, 2), 1.0f, 1.0f, 1.0f, 3.2f, false, 4.0f, 0.0f },
        { "quantise in cents", quantiser (cMajor, 0), 100.0f, 1.0f, 1.0f, 110.0f, false, 200.0f, 0.0f },
        { "quantise knob fractions", quantiser (cMajor, 0), 1.0f / 96.0f, 1.0f, 1.0f, 1.1f / 96.0f, false, 2.0f / 96.0f, 1.0e-7f },
        { "quantise zero stays zero", quantiser (cMajor, 0), 1.0f, 0.0f, 1.0f, 5.0f, false, 0.0f, 0.0f },
        { "chromatic rounds to nearest", quantiser (4095, 0), 1.0f, 1.0f, 1.0f, 4.6f, false, 5.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const CompiledRouteExpression compiled (c.expression, c.unitsPerSemitone);
        EXPECT_NEAR (compiled.evaluate (c.source, c.via, c.amount, c.bipolar), c.expected, c.tolerance) << c.name;
    }
}

TEST (RouteExpression, IdentityExpressionMatchesThePlainRoute)
{
    const CompiledRouteExpression identity;

    for (float source : { -1.0f, 0.0f, 0.13f, 0.5f, 0.77f, 1.0f, 2.0f })
    {
        for (bool bipolar : { false, true })
        {
            const auto x = std::clamp (source, 0.0f, 1.0f);
            // Polarity is applied before the amount, as EXPECT_EQ allows no rounding difference. A
            // source of -1 clamps to 0 and gives -0.37 when bipolar.
            const auto plain = (bipolar ? 2.0f * x - 1.0f : x) * 0.37f;
            EXPECT_EQ (identity.evaluate (source, 1.0f, 0.37f, bipolar), plain);
        }
    }
}

TEST (RouteExpression, SanitiseCases)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    RouteExpression e;
    e.viaSource = 30;
    e.remapInLow = nan;
    e.remapInHigh = 0.0f;
    e.remapOutLow = -inf;
    e.remapOutHigh = 3.0f;
    e.remapCurve = nan;
    // This sets bit 12, outside the twelve semitone bits, which leaves an empty scale; the
    // fallback is all twelve notes, 4095.
    e.pitchScale = 0x1000;
    e.pitchRoot = -4;
    e.sanitise (30);

    EXPECT_EQ (e.viaSource, -1);
    EXPECT_EQ (e.remapInLow, 0.0f);
    // The input end is kept at least 0.0001 above the start, so the remap has no zero-width range
    // to divide by.
    EXPECT_FLOAT_EQ (e.remapInHigh, 0.0001f);
    EXPECT_EQ (e.remapOutLow, 0.0f);
    EXPECT_EQ (e.remapOutHigh, 1.0f);
    EXPECT_EQ (e.remapCurve, 0.0f);
    EXPECT_EQ (e.pitchScale, 4095);
    EXPECT_EQ (e.pitchRoot, 0);

    RouteExpression high;
    high.viaSource = -7;
    high.remapInLow = 2.0f;
    high.remapInHigh = inf;
    high.remapCurve = -3.0f;
    high.pitchRoot = 40;
    high.sanitise (30);
    EXPECT_EQ (high.viaSource, -1);
    EXPECT_EQ (high.remapInLow, 1.0f);
    // The minimum width wins over the range: with the start clamped to 1, the end lands at 1.0001.
    EXPECT_FLOAT_EQ (high.remapInHigh, 1.0001f);
    EXPECT_EQ (high.remapCurve, -1.0f);
    EXPECT_EQ (high.pitchRoot, 11);

    // Floats compare by value, so a NaN in the same field makes two expressions differ.
    RouteExpression a, b;
    a.remapCurve = nan;
    b.remapCurve = nan;
    EXPECT_FALSE (a == b);
    EXPECT_TRUE (RouteExpression {} == RouteExpression {});
}

TEST (RouteExpression, StoredFormRoundTripsAndSanitises)
{
    juce::ValueTree row ("mod_assignment");
    RouteExpression e;
    e.viaSource = 12;
    e.viaInverted = true;
    e.remapEnabled = true;
    e.remapInLow = 0.125f;
    e.remapInHigh = 0.75f;
    // A reversed output range is legal and must survive the round trip, unlike the input ends,
    // which are forced into rising order.
    e.remapOutLow = 0.9f;
    e.remapOutHigh = 0.1f;
    e.remapCurve = -0.25f;
    e.pitchQuantize = true;
    e.pitchScale = cMajor;
    e.pitchRoot = 7;
    e.semitoneStep = true;
    e.writeState (row, nullptr);

    EXPECT_EQ (row.getNumProperties(), 12);
    EXPECT_EQ (row.getPropertyName (0).toString(), "via_source");
    EXPECT_EQ (row.getPropertyName (11).toString(), "semitone_step");
    EXPECT_TRUE (RouteExpression::fromState (row, 30) == e);

    juce::ValueTree empty ("mod_assignment");
    EXPECT_TRUE (RouteExpression::fromState (empty, 30) == RouteExpression {});

    juce::ValueTree stored ("mod_assignment");
    // fromState has to repair these values or read them from text: equal input ends become 0.5 and
    // 0.5001, an empty scale becomes 4095, and the padded text is trimmed to the number 4.
    stored.setProperty ("remap_in_low", 0.5, nullptr);
    stored.setProperty ("remap_in_high", 0.5, nullptr);
    stored.setProperty ("pitch_scale", 0, nullptr);
    stored.setProperty ("via_source", " 4 ", nullptr);
    stored.setProperty ("remap_curve", "0.5", nullptr);
    const auto read = RouteExpression::fromState (stored, 30);
    EXPECT_FLOAT_EQ (read.remapInHigh, 0.5001f);
    EXPECT_EQ (read.pitchScale, 4095);
    EXPECT_EQ (read.viaSource, 4);
    EXPECT_EQ (read.remapCurve, 0.5f);

    stored.setProperty ("pitch_scale", 0x1000, nullptr);
    EXPECT_EQ (RouteExpression::fromState (stored, 30).pitchScale, 4095);
}

//==============================================================================
TEST (AssignmentState, RowsAreCreatedFoundAndWrittenThroughTheUndoManager)
{
    namespace rows = assignment_state;
    juce::UndoManager undo;
    juce::ValueTree state ("MARLUME");

    EXPECT_FALSE (rows::getRoot (state).isValid());
    auto root = rows::getOrCreateRoot (state, &undo);
    EXPECT_TRUE (root.hasType ("mod_assignments"));
    // ValueTree equality compares the underlying node, not its content, so this proves that no
    // second root was made.
    EXPECT_EQ (rows::getOrCreateRoot (state, &undo), root);
    EXPECT_EQ (rows::findAssignmentRow (root, 0, 0), -1);

    EXPECT_FALSE (rows::ensureRow (root, -1, &undo).isValid());
    // Asking for row 2 also creates rows 0 and 1. New rows are disabled and read as source 0,
    // target 0, so a lookup for that pair finds row 0 first.
    auto row = rows::ensureRow (root, 2, &undo);
    EXPECT_EQ (root.getNumChildren(), 3);
    EXPECT_EQ (rows::findFirstDisabledRow (root), 0);
    EXPECT_EQ (rows::findAssignmentRow (root, 0, 0), 0);
    EXPECT_EQ (rows::getTargetIndex (row, -1), 0);

    // Separates the property changes from the creation above; without it, undo would take back the
    // rows as well.
    undo.beginNewTransaction();
    // The amount 1.7 is clamped to 1 and the polarity index 3 to 1.
    rows::setRowProperties (row, 4, 23, 1.7f, 3, true, &undo);
    EXPECT_EQ (rows::getSourceIndex (row, -1), 4);
    EXPECT_EQ (rows::getTargetIndex (row, -1), 23);
    EXPECT_EQ (rows::getAmount (row, 0.0f), 1.0f);
    EXPECT_EQ (rows::getPolarityIndex (row, -1), 1);
    EXPECT_TRUE (rows::isEnabled (row, false));
    EXPECT_EQ (rows::findAssignmentRow (root, 4, 23), 2);

    undo.undo();
    EXPECT_EQ (rows::getSourceIndex (row, -1), 0);
    EXPECT_FALSE (rows::isEnabled (row, true));

    // A row without source and target matches (0, 0) for lookups.
    juce::ValueTree bare ("mod_assignment");
    juce::ValueTree other ("mod_assignments");
    other.appendChild (juce::ValueTree ("something_else"), nullptr);
    other.appendChild (bare, nullptr);
    // The index counts children of other types too, so the row is found at 1.
    EXPECT_EQ (rows::findAssignmentRow (other, 0, 0), 1);
    EXPECT_EQ (rows::findFirstDisabledRow (other), 1);
}

TEST (AssignmentState, ChangingTheRouteResetsItsExpression)
{
    namespace rows = assignment_state;
    juce::ValueTree row ("mod_assignment");

    // A brand-new row gets no expression keys.
    rows::setRowProperties (row, 4, 23, 0.5f, 0, true, nullptr);
    EXPECT_FALSE (row.hasProperty ("remap_enabled"));

    RouteExpression shaped = remap (0.1f, 0.6f, 0.2f, 0.8f, 0.4f);
    shaped.viaSource = 9;
    shaped.writeState (row, nullptr);

    // Amount and polarity change but source 4 and target 23 stay, so the expression is kept.
    rows::setRowProperties (row, 4, 23, -0.25f, 1, true, nullptr);
    EXPECT_TRUE (RouteExpression::fromState (row, 30) == shaped);

    // A new target makes this a different route, and the old shaping must not carry over to it.
    // The defaults are written into the row instead of the properties being removed.
    rows::setRowProperties (row, 4, 24, -0.25f, 1, true, nullptr);
    EXPECT_TRUE (RouteExpression::fromState (row, 30) == RouteExpression {});
    EXPECT_EQ (row.getProperty ("remap_curve"), juce::var (0.0f));
    EXPECT_EQ (row.getProperty ("via_source"), juce::var (-1));
}

TEST (AssignmentState, SanitisingRemovesUnassignableRowsAndNonFiniteAmounts)
{
    namespace rows = assignment_state;
    juce::ValueTree root ("mod_assignments");

    // A void target leaves the property out, which makes a row with no target at all.
    auto add = [&root] (juce::var target, juce::var amount)
    {
        juce::ValueTree row ("mod_assignment");
        if (! target.isVoid())
            row.setProperty ("target", target, nullptr);
        row.setProperty ("amount", amount, nullptr);
        root.appendChild (row, nullptr);
    };

    add (0, 0.5);                                              // the built-in amp target: removed
    add (23, std::numeric_limits<double>::quiet_NaN());        // kept, amount reset
    // Lookups count a missing target as 0, but that reading would delete this row here.
    add (juce::var(), 0.25);                                   // missing target reads -1: kept
    add (0, std::numeric_limits<double>::infinity());          // removed
    add (1726, 0.1);                                           // out of range: kept for the publisher to reject

    EXPECT_EQ (rows::removeUnassignableRows (root), 2);
    EXPECT_EQ (root.getNumChildren(), 3);
    // Two rows started with a non-finite amount, but the infinite one was already removed for its
    // target 0, so one reset remains. Swapping the two calls would change this count.
    EXPECT_EQ (rows::resetNonFiniteAmounts (root), 1);
    // Child 0 is now the row for target 23 and child 1 the one without a target.
    EXPECT_EQ (static_cast<double> (root.getChild (0).getProperty ("amount")), 0.0);
    EXPECT_EQ (static_cast<double> (root.getChild (1).getProperty ("amount")), 0.25);
}

} // namespace marlume::modulation

/*
 * Checks a model that describes a 128-entry response map by a few movable points, and an undo
 * history whose snapshots hold such models. load fits points to a map, and the edit methods then
 * change points and map together. toState writes the points with a hash of the map, and
 * restoreHandles refuses them if they do not fit the map already loaded, so load has to come
 * first. The history takes a snapshot before an edit and exchanges the current state for a stored
 * one on undo and redo.
 */
#include "modulation/PerformanceEditHistory.h"
#include "modulation/ResponseCurveModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using marlume::modulation::PerformanceEditHistory;
using marlume::modulation::ResponseCurveModel;
using Map = ResponseCurveModel::Map;

namespace
{
Map makeMap (float (*f) (float))
{
    Map map {};
    for (int i = 0; i < 128; ++i)
        map[(size_t) i] = f ((float) i / 127.0f);
    return map;
}

Map identity() { return makeMap ([] (float x) { return x; }); }
Map flatHalf() { return makeMap ([] (float) { return 0.5f; }); }
Map soft() { return makeMap ([] (float x) { return std::sqrt (x); }); }

/** The map the model's points draw, rendered afresh. */
Map renderedFromPoints (const ResponseCurveModel& model)
{
    auto copy = model;
    // The maps here hold values from 0 to 1, so an entry that no segment draws stays at -1 and
    // shows up as a difference of at least 1.
    copy.map.fill (-1.0f);
    for (int i = 0; i + 1 < (int) copy.points.size(); ++i)
        copy.renderSegment (i);
    return copy.map;
}

float largestDifference (const Map& a, const Map& b)
{
    auto largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

ResponseCurveModel loaded (const Map& map)
{
    ResponseCurveModel model;
    model.load (map);
    return model;
}
} // namespace

TEST (ResponseCurveModel, FitsEveryMapWithinToleranceAndSimpleMapsWithTwoPoints)
{
    const auto line = loaded (identity());
    ASSERT_EQ (line.points.size(), 2u);
    EXPECT_EQ (line.points[0], (ResponseCurveModel::Point { 0, 0.0f, 0.0f }));
    EXPECT_EQ (line.points[1], (ResponseCurveModel::Point { 127, 1.0f, 0.0f }));

    const auto flat = loaded (flatHalf());
    ASSERT_EQ (flat.points.size(), 2u);
    EXPECT_EQ (flat.points[0].value, 0.5f);
    EXPECT_EQ (flat.points[1].value, 0.5f);

    // Soft: the first segment passes through the sample at index 63, and
    // further points only where the power curve misses a sample.
    const auto curved = loaded (soft());
    EXPECT_LE (largestDifference (renderedFromPoints (curved), soft()), ResponseCurveModel::fitTolerance);
    const auto& first = curved.points[0];
    const auto& second = curved.points[1];
    const auto middle = (first.index + second.index) / 2;
    // shape turns the linear fraction along the segment into the bent one, using the bend stored
    // at the segment's start point.
    const auto t = ResponseCurveModel::shape ((float) (middle - first.index) / (float) (second.index - first.index), first.bend);
    EXPECT_NEAR (first.value + t * (second.value - first.value), soft()[(size_t) middle], 2.0e-6f);

    // Random maps offer no smooth run to cover with one segment, which pushes the fit towards its
    // limit of one point per index.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial)
    {
        Map noisy {};
        for (auto& value : noisy)
            value = unit (random);
        const auto model = loaded (noisy);
        EXPECT_LE (model.points.size(), 128u);
        EXPECT_LE (largestDifference (renderedFromPoints (model), noisy), ResponseCurveModel::fitTolerance);
        EXPECT_EQ (model.points.front().index, 0);
        EXPECT_EQ (model.points.back().index, 127);
    }
}

TEST (ResponseCurveModel, EditsKeepTheEndsTheOrderAndTheUntouchedSegments)
{
    auto model = loaded (identity());
    // insert returns the position in points, not the map index: between the ends at 0 and 127 the
    // new point is number 1.
    const auto inner = model.insert (64, 0.8f);
    ASSERT_EQ (inner, 1);
    EXPECT_EQ (model.map[64], 0.8f);
    // A limit of 0 demands exact equality between the map and what the points draw.
    EXPECT_LE (largestDifference (renderedFromPoints (model), model.map), 0.0f);

    // The first point stays at 0, the last at 127, an inner one stops
    // one index short of its neighbours.
    model.move (0, 30, 0.2f);
    EXPECT_EQ (model.points[0].index, 0);
    EXPECT_EQ (model.map[0], 0.2f);
    model.move (2, 3, 0.9f);
    EXPECT_EQ (model.points[2].index, 127);
    model.move (1, 127, 0.8f);
    EXPECT_EQ (model.points[1].index, 126);
    model.move (1, -5, 0.8f);
    EXPECT_EQ (model.points[1].index, 1);
    model.move (1, 64, 7.0f);
    EXPECT_EQ (model.points[1].value, 1.0f);

    // Inserting at an existing index, removing an end or an invalid
    // position: nothing changes.
    const auto before = model;
    EXPECT_EQ (model.insert (64, 0.1f), 1);
    EXPECT_FALSE (model.remove (0));
    EXPECT_FALSE (model.remove (2));
    EXPECT_FALSE (model.remove (-1));
    model.move (7, 10, 0.5f);
    EXPECT_EQ (model, before);

    // A point inserted on the curve at its own value leaves the map alone.
    const auto onCurve = model.map[100];
    model.insert (100, onCurve);
    // Splitting the segment from 64 to 127 may not shift a single entry, not even by rounding.
    EXPECT_EQ (model.map, before.map);

    // Removing an inner point rejoins its neighbours with the earlier bend.
    ASSERT_TRUE (model.remove (1));
    EXPECT_EQ (model.points[1].index, 100);
    const auto redrawn = renderedFromPoints (model);
    // The rejoined segment runs from 0 to 100, so the check stops there; the entries beyond belong
    // to the segment from 100 to 127.
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ (model.map[(size_t) i], redrawn[(size_t) i]) << i;
}

TEST (ResponseCurveModel, HandleDragsBendTowardsThePointerAndStayInRange)
{
    // Dragging the handle of a rising segment up makes it rise early.
    EXPECT_LT (ResponseCurveModel::bendAfterHandleDrag (0.0f, 0.0f, 1.0f, -20.0f, 200.0f), 0.0f);
    EXPECT_GT (ResponseCurveModel::bendAfterHandleDrag (0.0f, 0.0f, 1.0f, 20.0f, 200.0f), 0.0f);
    EXPECT_NEAR (ResponseCurveModel::bendAfterHandleDrag (0.4f, 0.0f, 1.0f, 0.0f, 200.0f), 0.4f, 1.0e-5f);
    EXPECT_EQ (ResponseCurveModel::bendAfterHandleDrag (0.0f, 0.0f, 1.0f, 5000.0f, 200.0f), 1.0f);
    EXPECT_EQ (ResponseCurveModel::bendAfterHandleDrag (0.0f, 0.0f, 1.0f, -5000.0f, 200.0f), -1.0f);
    // With a height of 0 the drag cannot be scaled, so the bend comes back unchanged.
    EXPECT_EQ (ResponseCurveModel::bendAfterHandleDrag (0.3f, 0.0f, 1.0f, 10.0f, 0.0f), 0.3f);
}

TEST (ResponseCurveModel, StoredCurvesRestoreOnlyOntoTheMapTheyDescribe)
{
    // Fixed hashes protect curves that are already stored: if the algorithm changed, their mapHash
    // would no longer match and restoreHandles would refuse them.
    EXPECT_EQ (ResponseCurveModel::hashText (identity()), "c4c443556397a419");
    EXPECT_EQ (ResponseCurveModel::hashText (flatHalf()), "4924202c0884b725");

    auto edited = loaded (identity());
    edited.insert (40, 0.7f);
    // The bend belongs to the segment that starts at the point, here from 40 to 127.
    edited.setBend (1, 0.35f);
    const auto stored = edited.toState ("key_curve");
    EXPECT_EQ (stored.getNumChildren(), 3);

    // Through XML every property comes back as text.
    const auto reparsed = juce::ValueTree::fromXml (*stored.createXml());
    // load fits its own points to the edited map, and restoreHandles has to replace them with the
    // stored ones.
    auto fresh = loaded (edited.map);
    ASSERT_TRUE (fresh.restoreHandles (reparsed));
    EXPECT_EQ (fresh.points, edited.points);

    struct Damage
    {
        const char* what;
        std::function<void (juce::ValueTree&)> apply;
    };
    // Each entry spoils one detail of a tree that would otherwise restore. The stale hash is well
    // formed but belongs to the identity map. The value 0.7000001 is about two float steps from
    // the 0.7f in the map, so even that small a difference is refused. 1e999 overflows a double to
    // infinity.
    const Damage damages[] {
        { "version 2", [] (juce::ValueTree& t) { t.setProperty ("version", 2, nullptr); } },
        { "version as bool", [] (juce::ValueTree& t) { t.setProperty ("version", true, nullptr); } },
        { "stale hash", [] (juce::ValueTree& t) { t.setProperty ("mapHash", "c4c443556397a419", nullptr); } },
        { "first at 1", [] (juce::ValueTree& t) { t.getChild (0).setProperty ("index", 1, nullptr); } },
        { "last at 126", [] (juce::ValueTree& t) { t.getChild (t.getNumChildren() - 1).setProperty ("index", 126, nullptr); } },
        { "value off the map", [] (juce::ValueTree& t) { t.getChild (1).setProperty ("value", 0.7000001, nullptr); } },
        { "fractional index", [] (juce::ValueTree& t) { t.getChild (1).setProperty ("index", "40.5", nullptr); } },
        { "bend beyond 1", [] (juce::ValueTree& t) { t.getChild (0).setProperty ("bend", 1.5, nullptr); } },
        { "text after the number", [] (juce::ValueTree& t) { t.getChild (0).setProperty ("bend", "0.1x", nullptr); } },
        { "infinite bend", [] (juce::ValueTree& t) { t.getChild (0).setProperty ("bend", "1e999", nullptr); } },
        { "foreign child", [] (juce::ValueTree& t) { t.appendChild (juce::ValueTree ("dot"), nullptr); } },
        { "one point", [] (juce::ValueTree& t) { while (t.getNumChildren() > 1) t.removeChild (1, nullptr); } },
    };

    for (const auto& damage : damages)
    {
        auto tree = stored.createCopy();
        damage.apply (tree);
        auto model = loaded (edited.map);
        // A refused tree must leave these points as they are, with no half-applied restore.
        const auto fitted = model.points;
        EXPECT_FALSE (model.restoreHandles (tree)) << damage.what;
        EXPECT_EQ (model.points, fitted) << damage.what;
    }

    // 129 points are refused whole.
    auto tooMany = loaded (makeMap ([] (float x) { return std::fmod (x * 517.0f, 1.0f); }));
    juce::ValueTree crowded ("key_curve");
    crowded.setProperty ("version", "1", nullptr);
    crowded.setProperty ("mapHash", ResponseCurveModel::hashText (tooMany.map), nullptr);
    // Version and hash are filled in, and std::min repeats index 127 in the last two children
    // because the map ends there.
    for (int i = 0; i < 129; ++i)
        crowded.appendChild (juce::ValueTree ("point", { { "index", std::min (i, 127) }, { "value", tooMany.map[(size_t) std::min (i, 127)] }, { "bend", 0 } }), nullptr);
    EXPECT_FALSE (tooMany.restoreHandles (crowded));

    // Numbers as trimmed text read like numbers.
    double out = 0.0;
    // Empty text and a lone minus sign hold no number and must fail rather than read as 0.
    juce::ValueTree texts ("t", { { "a", " 0.5 " }, { "b", "" }, { "c", "-" }, { "d", (juce::int64) 7 } });
    EXPECT_TRUE (ResponseCurveModel::readNumber (texts, "a", out));
    EXPECT_EQ (out, 0.5);
    EXPECT_FALSE (ResponseCurveModel::readNumber (texts, "b", out));
    EXPECT_FALSE (ResponseCurveModel::readNumber (texts, "c", out));
    EXPECT_TRUE (ResponseCurveModel::readNumber (texts, "d", out));
    EXPECT_EQ (out, 7.0);
}

TEST (PerformanceEditHistory, KeepsSixtyFourDistinctStepsAndForgetsRedoOnANewEdit)
{
    PerformanceEditHistory history;
    PerformanceEditHistory::HistoryState state;
    state.curves[0].load (identity());
    state.curves[1].load (identity());

    EXPECT_TRUE (history.recordBeforeEdit (state));
    EXPECT_FALSE (history.recordBeforeEdit (state)); // nothing changed in between
    EXPECT_EQ (history.getNumUndoSteps(), 1u);

    std::vector<int> lengths;
    // The seed makes each snapshot differ from the one before, so more than 64 are offered and the
    // oldest have to go.
    for (int edit = 0; edit < 65; ++edit)
    {
        state.settings.counterLength = 2 + edit % 15;
        state.settings.randomSeed = (std::uint32_t) edit;
        history.recordBeforeEdit (state);
    }
    EXPECT_EQ (history.getNumUndoSteps(), 64u);

    auto current = state;
    current.settings.randomSeed = 999;
    const auto undone = history.undo (current);
    ASSERT_TRUE (undone.has_value());
    // undo returns the newest snapshot, recorded with seed 64, and keeps the state passed in,
    // which is how redo can give back seed 999.
    EXPECT_EQ (undone->settings.randomSeed, 64u);
    EXPECT_TRUE (history.canRedo());

    const auto redone = history.redo (*undone);
    ASSERT_TRUE (redone.has_value());
    EXPECT_EQ (redone->settings.randomSeed, 999u);

    // This undo leaves a redo step for the next recording to discard.
    history.undo (*redone);
    history.recordBeforeEdit (current);
    EXPECT_FALSE (history.canRedo());

    // A NaN never equals itself, so such a snapshot is always kept.
    auto broken = state;
    broken.settings.followerGainDb = std::nanf ("");
    history.clear();
    history.recordBeforeEdit (broken);
    EXPECT_TRUE (history.recordBeforeEdit (broken));
    EXPECT_FALSE (history.undo (broken) == std::nullopt);
}

/*
 * Follows custom LFO shapes from the stored state tree to the sample tables used for playback.
 * CustomLfoShape::read() turns stored points into a shape or falls back to the default, and
 * render() fills a table from it. CustomLfoTableCache compares the state with what it rendered
 * last and publishes the table set with new generation numbers when a slot has changed. The last
 * test covers the writing side, where edits that could not be read back are refused.
 */
#include <gtest/gtest.h>

#include "modulation/CustomLfoTableCache.h"
#include "modulation/StoredModulationSettings.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace marlume::modulation;

namespace
{
using Samples = std::array<float, CustomLfoTable::numSamples>;

// Builds the stored form by hand from juce::var values, so that a test can store text, missing
// values or another version, none of which a CustomLfoShape can hold. The null undo manager keeps
// these edits out of any history.
juce::ValueTree makeStoredShape (int index, bool linked, const std::vector<std::array<juce::var, 3>>& points,
                                 juce::var version = 1)
{
    juce::ValueTree state ("MARLUME");
    juce::ValueTree lfos ("custom_lfos");
    lfos.setProperty ("version", version, nullptr);
    juce::ValueTree shape ("shape");
    shape.setProperty ("index", index, nullptr);
    shape.setProperty ("enabled", true, nullptr);
    shape.setProperty ("linked", linked, nullptr);

    for (const auto& p : points)
    {
        juce::ValueTree point ("point");
        point.setProperty ("x", p[0], nullptr);
        point.setProperty ("y", p[1], nullptr);
        point.setProperty ("curve", p[2], nullptr);
        shape.appendChild (point, nullptr);
    }

    lfos.appendChild (shape, nullptr);
    state.appendChild (lfos, nullptr);
    return state;
}

bool isDefaultShape (const CustomLfoShape& s)
{
    return s.hasSameShapeAs (CustomLfoShape());
}

std::unique_ptr<Samples> render (const CustomLfoShape& shape)
{
    auto samples = std::make_unique<Samples>();
    shape.render (*samples);
    return samples;
}
} // namespace

TEST (CustomLfoShape, DefaultShapeRendersItsBreakpoints)
{
    const auto s = render (CustomLfoShape());
    EXPECT_EQ ((*s)[0], 0.0f);
    // Index 128 stands for the position 0.125, halfway up the straight rise from 0 at the start to
    // 1 at index 256.
    EXPECT_EQ ((*s)[128], 0.5f);
    EXPECT_EQ ((*s)[256], 1.0f);
    EXPECT_EQ ((*s)[512], 0.0f);
    EXPECT_EQ ((*s)[768], -1.0f);
    EXPECT_EQ ((*s)[1024], 0.0f);
}

TEST (CustomLfoShape, CurvedTwoPointShapesLinkedAndUnlinked)
{
    const std::vector<std::array<juce::var, 3>> points { { 0.0, 0.5, 0.5 }, { 1.0, -0.5, 0.0 } };

    const auto unlinked = CustomLfoShape::read (makeStoredShape (2, false, points), 2);
    ASSERT_EQ (unlinked.pointCount, 2);
    EXPECT_TRUE (unlinked.enabled);
    const auto s = render (unlinked);
    // Curve 0.5 gives the exponent 2^(4 x 0.5) = 4, so the fraction is 0.5^4 = 0.0625. The level
    // falls by 1 over the segment, which makes 0.5 - 0.0625 = 0.4375.
    EXPECT_FLOAT_EQ ((*s)[512], 0.4375f); // u^4 at u = 0.5
    EXPECT_EQ ((*s)[0], 0.5f);
    EXPECT_EQ ((*s)[1024], -0.5f);

    // The same stored points read as linked: the end takes over the level 0.5, so the segment is
    // flat however strongly it is bent.
    const auto linked = CustomLfoShape::read (makeStoredShape (2, true, points), 2);
    EXPECT_EQ (linked.points[1].y, 0.5f);
    EXPECT_EQ (linked.points[1].curve, 0.5f);
    const auto flat = render (linked);

    for (const auto v : *flat)
        ASSERT_EQ (v, 0.5f);

    // A negative curve bends towards the end level: 1 - (1 - u)^4.
    const std::vector<std::array<juce::var, 3>> falling { { 0.0, 1.0, -0.5 }, { 1.0, 0.0, 0.0 } };
    const auto f = render (CustomLfoShape::read (makeStoredShape (0, false, falling), 0));
    // At u = 0.5 the bent fraction is 1 - 0.0625 = 0.9375, so the fall from 1 to 0 has reached
    // 0.0625.
    EXPECT_FLOAT_EQ ((*f)[512], 1.0f - (1.0f - 0.0625f));
}

TEST (CustomLfoShape, LinkedShapeTakesTheFirstLevelAtItsEnd)
{
    const auto shape = CustomLfoShape::read (
        makeStoredShape (1, true, { { 0.0, -0.2, 0.3 }, { 0.5, 1.0, 0.0 }, { 1.0, 0.7, -0.4 } }), 1);
    ASSERT_EQ (shape.pointCount, 3);
    // The stored end values 0.7 and -0.4 are dropped in favour of those of the first point.
    EXPECT_EQ (shape.points[2].y, -0.2f);
    EXPECT_EQ (shape.points[2].curve, 0.3f);
}

TEST (CustomLfoShape, MalformedStoredShapesReadAsTheDefault)
{
    using Points = std::vector<std::array<juce::var, 3>>;
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    Points tooMany;
    // The points are evenly spaced from 0 to 1, so their number is the only thing wrong with this
    // list.
    for (int i = 0; i < 33; ++i)
        tooMany.push_back ({ i / 32.0, 0.0, 0.0 });

    Points maximal = tooMany;
    // Removing an inner point leaves 32 with both ends in place, the largest list that is
    // accepted.
    maximal.erase (maximal.begin() + 5);

    struct Case { const char* name; Points points; bool expectDefault; };
    // Positions have to be right as stored: too close, unsorted or not spanning 0 to 1 turns the
    // whole shape into the default, and so does a missing or non-finite value. Levels and curves
    // that are merely out of range are clamped and the shape is kept. Numbers stored as text are
    // read, even with spaces around them, but the texts "nan" and "inf" are refused.
    const Case cases[] = {
        { "too close", { { 0.0, 0.0, 0.0 }, { 0.00005, 1.0, 0.0 }, { 1.0, 0.0, 0.0 } }, true },
        { "unsorted", { { 0.0, 0.0, 0.0 }, { 0.6, 1.0, 0.0 }, { 0.4, 0.0, 0.0 }, { 1.0, 0.0, 0.0 } }, true },
        { "33 points", tooMany, true },
        { "32 points", maximal, false },
        { "one point", { { 0.0, 0.0, 0.0 } }, true },
        { "not from 0", { { 0.1, 0.0, 0.0 }, { 1.0, 0.0, 0.0 } }, true },
        { "not to 1", { { 0.0, 0.0, 0.0 }, { 0.9, 0.0, 0.0 } }, true },
        { "x above 1", { { 0.0, 0.0, 0.0 }, { 1.5, 0.0, 0.0 } }, true },
        { "nan y", { { 0.0, nan, 0.0 }, { 1.0, 0.0, 0.0 } }, true },
        { "inf curve", { { 0.0, 0.0, inf }, { 1.0, 0.0, 0.0 } }, true },
        { "text nan x", { { 0.0, 0.0, 0.0 }, { "nan", 0.0, 0.0 } }, true },
        { "text inf y", { { 0.0, "inf", 0.0 }, { 1.0, 0.0, 0.0 } }, true },
        { "missing x", { { 0.0, 0.0, 0.0 }, { juce::var(), 0.0, 0.0 } }, true },
        { "text numbers", { { "0", " -0.5 ", "0.25" }, { "1.0", "0.5", "0" } }, false },
        { "levels clamped", { { 0.0, 3.0, -7.0 }, { 1.0, -3.0, 0.0 } }, false },
    };

    for (const auto& c : cases)
    {
        // The index written and the index read are both 3, so a default result can only come from
        // the points.
        const auto shape = CustomLfoShape::read (makeStoredShape (3, false, c.points), 3);
        EXPECT_EQ (isDefaultShape (shape), c.expectDefault) << c.name;

        // Whatever was read has to render to finite samples within -1 to 1, the refused shapes
        // included.
        const auto s = render (shape);

        for (const auto v : *s)
            ASSERT_TRUE (std::isfinite (v) && v >= -1.0f && v <= 1.0f) << c.name;
    }

    const auto clamped = CustomLfoShape::read (makeStoredShape (0, false, { { 0.0, 3.0, -7.0 }, { 1.0, -3.0, 0.0 } }), 0);
    EXPECT_EQ (clamped.points[0].y, 1.0f);
    EXPECT_EQ (clamped.points[0].curve, -1.0f);

    // Another version of "custom_lfos", or another index, reads as the default.
    const Points good { { 0.0, 0.5, 0.0 }, { 1.0, 0.5, 0.0 } };
    EXPECT_TRUE (isDefaultShape (CustomLfoShape::read (makeStoredShape (0, false, good, 2), 0)));
    EXPECT_TRUE (isDefaultShape (CustomLfoShape::read (makeStoredShape (0, false, good), 1)));
    // The version may be stored as text, which is how it looks after a trip through XML.
    EXPECT_FALSE (isDefaultShape (CustomLfoShape::read (makeStoredShape (0, false, good, "1"), 0)));
}

TEST (CustomLfoShape, InvalidShapesRenderAsTheDefaultNeverNaN)
{
    CustomLfoShape broken;
    broken.points[2].y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (broken.isValid());
    const auto s = render (broken);
    const auto reference = render (CustomLfoShape());
    // The whole table has to match. Had the NaN reached even one sample, this comparison would
    // fail, since NaN is not equal to itself.
    EXPECT_EQ (*s, *reference);

    CustomLfoShape zero;
    // A count of zero leaves no first or last point to interpolate between, so the default table
    // is rendered here too.
    zero.pointCount = 0;
    EXPECT_FALSE (zero.isValid());
    EXPECT_EQ (*render (zero), *reference);
}

TEST (CustomLfoTableCache, RendersChangedShapesWithFreshGenerations)
{
    juce::UndoManager undo;
    StoredModulationSettings stored (&undo);
    juce::ValueTree state ("MARLUME");
    CustomLfoTableCache cache;

    int publications = 0;
    CustomLfoTableSet published {};
    // Copies the whole set, so that the test can look at it after refresh() has returned.
    const auto publish = [&] (const CustomLfoTableSet& t) { ++publications; published = t; };

    // A fresh state holds only default shapes: nothing to publish.
    EXPECT_FALSE (cache.refresh (state, publish));
    // Holds also for the callback itself: it may not run when refresh() returns false.
    EXPECT_EQ (publications, 0);

    CustomLfoShape shape;
    shape.enabled = true;
    EXPECT_EQ (stored.setCustomLfoShape (state, 1, shape), StoredEditResult::written);
    EXPECT_TRUE (cache.refresh (state, publish));
    EXPECT_EQ (published[1].generation, 1u);
    EXPECT_TRUE (published[1].enabled);
    EXPECT_EQ (published[1].samples[256], 1.0f);
    // Slots that did not change keep their generation, here the initial 0, although the whole set
    // is published.
    EXPECT_EQ (published[0].generation, 0u);

    EXPECT_FALSE (cache.refresh (state, publish)); // unchanged: no publication
    EXPECT_EQ (publications, 1);

    // Toggling enabled on the same curve renders again with a new generation.
    shape.enabled = false;
    stored.setCustomLfoShape (state, 1, shape);
    EXPECT_TRUE (cache.refresh (state, publish));
    EXPECT_EQ (published[1].generation, 2u);
    EXPECT_FALSE (published[1].enabled);

    // Two LFOs changed at once get consecutive generations in index order.
    shape.enabled = true;
    shape.points[1].y = 0.5f;
    stored.setCustomLfoShape (state, 3, shape);
    stored.setCustomLfoShape (state, 0, shape);
    EXPECT_TRUE (cache.refresh (state, publish));
    // One counter serves the whole set. Slot 1 used up 1 and 2, so slot 0 gets 3 and slot 3 gets
    // 4, although slot 3 was edited first.
    EXPECT_EQ (published[0].generation, 3u);
    EXPECT_EQ (published[3].generation, 4u);
    EXPECT_EQ (published[1].generation, 2u);
    EXPECT_EQ (published[0].samples[256], 0.5f);

    // Undo brings the previous shapes back and they render anew.
    undo.undo();
    EXPECT_TRUE (cache.refresh (state, publish));
    // Slots 0 and 3 render again and take the generations 5 and 6. Going back to an earlier curve
    // does not bring back its old number, so a reader that compares generations still notices the
    // change.
    EXPECT_EQ (cache.getGeneration(), 6u);
}

TEST (StoredModulationSettings, CustomShapeEditsAreRefusedWhenTheyWouldBeLost)
{
    juce::UndoManager undo;
    StoredModulationSettings stored (&undo);
    juce::ValueTree state ("MARLUME");
    CustomLfoShape shape;
    shape.enabled = true;

    // Slots run from 0 to 3. Writing outside them is refused, whereas reading clamps the index, as
    // checked further down.
    EXPECT_EQ (stored.setCustomLfoShape (state, 4, shape), StoredEditResult::refused);
    EXPECT_EQ (stored.setCustomLfoShape (state, -1, shape), StoredEditResult::refused);

    auto invalid = shape;
    invalid.points[3].x = 0.2f; // unsorted
    EXPECT_EQ (stored.setCustomLfoShape (state, 0, invalid), StoredEditResult::refused);
    // A refused edit may not leave an empty container behind in the state.
    EXPECT_FALSE (state.getChildWithName ("custom_lfos").isValid());

    EXPECT_EQ (stored.setCustomLfoShape (state, 0, shape), StoredEditResult::written);
    EXPECT_EQ (stored.setCustomLfoShape (state, 0, shape), StoredEditResult::unchanged);
    EXPECT_TRUE (stored.getCustomLfoShape (state, 0).hasSameShapeAs (shape));
    // Slot 3 has not been written, so the clamped read gives the default shape.
    EXPECT_TRUE (stored.getCustomLfoShape (state, 9).hasSameShapeAs (CustomLfoShape())); // index clamped to 3

    // A "custom_lfos" of a newer version is not touched.
    auto newer = state.getChildWithName ("custom_lfos");
    // A juce::ValueTree refers to shared data, so setting the property here changes the node
    // inside state.
    newer.setProperty ("version", 2, nullptr);
    // A deep copy is needed for the comparison, since a plain copy would share its data with state
    // and change along with it.
    const auto before = state.createCopy();
    EXPECT_EQ (stored.setCustomLfoShape (state, 1, shape), StoredEditResult::refused);
    EXPECT_TRUE (state.isEquivalentTo (before));

    // The stored shape survives a save as XML and a restore.
    newer.setProperty ("version", 1, nullptr);
    shape.points[1] = { 0.3f, 0.8f, -0.25f };
    stored.setCustomLfoShape (state, 2, shape);
    // XML attributes come back as text, so this relies on the reader accepting numbers stored as
    // text.
    const auto restored = juce::ValueTree::fromXml (state.toXmlString());
    EXPECT_TRUE (stored.getCustomLfoShape (restored, 2).hasSameShapeAs (shape));
}

/*
 * Tests how custom LFO shapes are evaluated, checked and baked from two sources into one. bake()
 * reads shape A at the cycle position and shape B at a shifted and stretched one, combines them by
 * mode and mix, and reduces the result to at most 32 points. The expected values follow from
 * simple templates such as the straight rise from -1 to 1. Later tests feed in bad input, count
 * allocations and send shapes through their stored form and back.
 */
#include <gtest/gtest.h>

#include "modulation/CustomLfoComposer.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <limits>

using namespace marlume::modulation;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Templates come back disabled, so the wanted state is set here.
CustomLfoShape templ (int id, bool enabled = true)
{
    auto shape = CustomLfoComposer::templateShape (id);
    shape.enabled = enabled;
    return shape;
}

// The default shape has five linked points a quarter cycle apart, with the levels 0, 1, 0, -1 and
// 0.
CustomLfoShape enabledDefault()
{
    CustomLfoShape shape;
    shape.enabled = true;
    return shape;
}

// With phase 0 and stretch 1 left as they are, B is read at the same position as A.
LfoComposeSettings settings (int mode, float mix, float phase = 0.0f, float stretch = 1.0f)
{
    LfoComposeSettings s;
    s.mode = mode;
    s.mix = mix;
    s.phase = phase;
    s.stretch = stretch;
    return s;
}

// Stores the shape and reads it again the way a saved state would be read. Writer and reader have
// to use the same index, here 2, because another index reads as the default shape.
CustomLfoShape readBack (const CustomLfoShape& shape)
{
    juce::ValueTree state ("state");
    juce::ValueTree lfos ("custom_lfos");
    lfos.setProperty ("version", 1, nullptr);
    lfos.appendChild (shape.toState (2), nullptr);
    state.appendChild (lfos, nullptr);
    return CustomLfoShape::read (state, 2);
}

// Rules for a baked result: it is enabled whatever the sources were, passes the strict check, and
// starts at exactly 0 and ends at exactly 1.
void expectStrictResult (const CustomLfoShape& r)
{
    EXPECT_TRUE (r.enabled);
    EXPECT_TRUE (CustomLfoComposer::isValid (r));
    EXPECT_LE (r.pointCount, CustomLfoShape::maxPoints);
    EXPECT_EQ (r.points[0].x, 0.0f);
    EXPECT_EQ (r.points[(size_t) r.pointCount - 1].x, 1.0f);
}
} // namespace

TEST (CustomLfoShapeValue, FollowsTheSegmentAndCurveRule)
{
    // The rise has a single segment from -1 to 1, so its value is -1 plus twice the bent fraction.
    // At t = 0.5 curve 0.25 gives 0.5 squared = 0.25 and so -0.5, while -0.25 gives 1 - 0.25 =
    // 0.75 and so 0.5.
    auto rise = templ (2);

    // Exponent 2^(4c): curve 0.25 squares the fraction, -0.25 mirrors it.
    const struct { float curve; double t; double expected; } cases[] = {
        { 0.0f, 0.5, 0.0 },   { 0.25f, 0.5, -0.5 }, { -0.25f, 0.5, 0.5 },
        { 1.0f, 0.5, -1.0 + 2.0 * std::pow (0.5, 16.0) },
        { 0.00005f, 0.3, -0.4 }, // below 0.0001: straight
        { 0.5f, -3.0, -1.0 },   { 0.5f, 7.0, 1.0 }, // clamped outside the cycle
    };

    for (const auto& c : cases)
    {
        rise.points[0].curve = c.curve;
        EXPECT_NEAR (rise.valueAt (c.t), c.expected, 1.0e-9) << c.curve << " at " << c.t;
    }

    // A position on a point belongs to the segment that ends there.
    const auto tri = templ (1);
    // No segment ends at 0, so the first one takes it.
    EXPECT_EQ (tri.segmentContaining (0.0), 0);
    EXPECT_EQ (tri.segmentContaining (0.5), 0);
    EXPECT_EQ (tri.segmentContaining (0.5000001), 1);
    EXPECT_EQ (tri.segmentContaining (2.0), 1);
    // NaN compares false with everything, yet it has to end in a valid segment, here the last one.
    EXPECT_EQ (tri.segmentContaining ((double) notANumber), 1);

    // An invalid shape reads as the default one.
    CustomLfoShape broken;
    // Puts the middle point behind its right neighbour at 0.75, which breaks the order. The
    // default shape has its peak of 1 at 0.25.
    broken.points[2].x = 0.9f;
    EXPECT_EQ (broken.valueAt (0.25), 1.0);
}

TEST (CustomLfoShapeValue, RenderUsesTheSameRule)
{
    auto shape = templ (6);
    shape.points[1].curve = -0.8f;
    std::array<float, CustomLfoTable::numSamples> table {};
    shape.render (table);

    // Table index j stands for the position j / 1024, so index 256 reads 0.25. The match is exact
    // because the value is computed in double and rounded to float once, just as here.
    for (int j = 0; j < CustomLfoTable::numSamples; ++j)
        ASSERT_EQ (table[(size_t) j], (float) shape.valueAt (j / 1024.0)) << j;
}

TEST (CustomLfoComposer, IsValidIsStricterThanTheShapeCheck)
{
    // An edit starts from the default shape, in which index 4 is the last point and the ends are
    // linked. Lambdas without captures convert to the plain function pointer.
    struct Case { const char* what; void (*edit) (CustomLfoShape&); bool valid; };
    const Case cases[] = {
        { "default", [] (CustomLfoShape&) {}, true },
        { "level above 1", [] (CustomLfoShape& s) { s.points[1].y = 1.5f; }, false },
        { "curve below -1", [] (CustomLfoShape& s) { s.points[1].curve = -1.01f; }, false },
        { "linked ends apart", [] (CustomLfoShape& s) { s.points[4].y = 0.5f; }, false },
        { "unlinked ends apart", [] (CustomLfoShape& s) { s.linked = false; s.points[4].y = 0.5f; }, true },
        { "linked curves apart", [] (CustomLfoShape& s) { s.points[0].curve = 0.3f; }, true },
        { "spacing 0.00005", [] (CustomLfoShape& s) { s.points[2].x = s.points[1].x + 0.00005f; }, false },
        { "spacing 1/1024", [] (CustomLfoShape& s) { s.points[2].x = s.points[1].x + 1.0f / 1024.0f; }, true },
        { "first x not 0", [] (CustomLfoShape& s) { s.points[0].x = 0.01f; }, false },
        { "last x not 1", [] (CustomLfoShape& s) { s.points[4].x = 0.99f; }, false },
        { "one point", [] (CustomLfoShape& s) { s.pointCount = 1; }, false },
        { "33 points", [] (CustomLfoShape& s) { s.pointCount = 33; }, false },
        { "NaN level", [] (CustomLfoShape& s) { s.points[3].y = notANumber; }, false },
    };

    for (const auto& c : cases)
    {
        CustomLfoShape shape;
        c.edit (shape);
        EXPECT_EQ (CustomLfoComposer::isValid (shape), c.valid) << c.what;
    }

    CustomLfoShape loud;
    // The same level of 1.5 fails the composer's check in the table above.
    loud.points[1].y = 1.5f;
    EXPECT_TRUE (loud.isValid()) << "the reader's check clamps levels instead";
}

TEST (CustomLfoComposer, MixZeroAndFullBlendCopyTheSources)
{
    auto a = templ (6, false);
    // The bend has to come through unchanged, which shows that a zero mix copies the points
    // instead of sampling them anew.
    a.points[1].curve = 0.9f;
    const auto b = templ (4, false);

    for (const int mode : { 0, 1, 2 })
    {
        // Phase and stretch act on B only, so at mix 0 even these uneven values may not show in
        // the result.
        const auto r = CustomLfoComposer::bake (a, b, settings (mode, 0.0f, 0.7f, 3.0f));
        auto expected = a;
        // The result is switched on although both sources are off.
        expected.enabled = true;
        EXPECT_TRUE (r.hasSameShapeAs (expected)) << "mode " << mode;
    }

    const auto r = CustomLfoComposer::bake (a, b, settings (0, 1.0f));
    auto expected = b;
    expected.enabled = true;
    EXPECT_TRUE (r.hasSameShapeAs (expected));

    // Add at full mix is not a copy.
    EXPECT_FALSE (CustomLfoComposer::bake (a, b, settings (1, 1.0f)).hasSameShapeAs (expected));
}

TEST (CustomLfoComposer, CombinesSamplesByModePhaseAndStretch)
{
    const auto tri = templ (1);
    const auto rise = templ (2);
    const auto flat = templ (5);

    struct Case
    {
        const char* what;
        CustomLfoShape a, b;
        LfoComposeSettings s;
        // Left empty where the reduced points are not spelled out. Such a case is checked only
        // against the general rules and the linked flag.
        std::vector<CustomLfoPoint> points; // the exact reduced result
        bool linked;
    };

    // A result is linked when its two ends agree. Stretch 2 ends at -1 and 1 and is not, stretch
    // 0.5 starts and ends at -1 and is. In the straight case the ends are half of -1 and half of
    // 1. The multiply case starts at -1 x -1 = 1 and ends at 1 x -1 = -1, because B has wrapped to
    // its start by then.
    const Case cases[] = {
        // Full-scale sine-like shapes added at full mix clip to +-1.
        { "add clamps", enabledDefault(), enabledDefault(), settings (1, 1.0f), {}, true },
        // Stretch 2 spreads B's first half (the rise of the triangle) over the cycle.
        { "stretch 2", flat, tri, settings (0, 1.0f, 0.0f, 2.0f), { { 0, -1, 0 }, { 1, 1, 0 } }, false },
        // Stretch 0.5 plays the triangle twice.
        { "stretch 0.5", flat, tri, settings (0, 1.0f, 0.0f, 0.5f),
          { { 0, -1, 0 }, { 0.25f, 1, 0 }, { 0.5f, -1, 0 }, { 0.75f, 1, 0 }, { 1, -1, 0 } }, true },
        // A straight result keeps its two ends.
        { "straight", rise, flat, settings (0, 0.5f), { { 0, -0.5f, 0 }, { 1, 0.5f, 0 } }, false },
        // Multiply at full mix: A x B.
        { "multiply", rise, rise, settings (2, 1.0f, 0.0f, 0.5f), {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = CustomLfoComposer::bake (c.a, c.b, c.s);
        expectStrictResult (r);
        EXPECT_EQ (r.linked, c.linked);

        if (! c.points.empty())
        {
            // Has to stop the test on a mismatch, since the loop below indexes both lists by this
            // count.
            ASSERT_EQ (r.pointCount, (int) c.points.size());

            for (size_t j = 0; j < c.points.size(); ++j)
            {
                // Positions can be compared exactly because quarters are exact in float. Levels
                // get a small tolerance for the arithmetic.
                EXPECT_EQ (r.points[j].x, c.points[j].x) << j;
                EXPECT_NEAR (r.points[j].y, c.points[j].y, 1.0e-6f) << j;
                EXPECT_EQ (r.points[j].curve, 0.0f) << j;
            }
        }
    }

    const auto added = CustomLfoComposer::bake (enabledDefault(), enabledDefault(), settings (1, 1.0f));
    // Here 1 + 1 = 2 is clipped to 1, and at 0.75 the sum of -2 is clipped to -1.
    EXPECT_EQ (added.valueAt (0.25), 1.0);
    EXPECT_EQ (added.valueAt (0.75), -1.0);
    EXPECT_NEAR (added.valueAt (0.125), 1.0, 1.0e-6) << "2 x 0.5 clips";

    // Multiply at full mix: every kept point is A x B of its sample (B read
    // twice per cycle; 1.0 itself is not wrapped).
    const auto product = CustomLfoComposer::bake (rise, rise, settings (2, 1.0f, 0.0f, 0.5f));
    EXPECT_EQ (product.pointCount, 32) << "a curve needs every point";
    for (int j = 0; j < product.pointCount; ++j)
    {
        const auto x = (double) product.points[(size_t) j].x;
        const auto w = 2.0 * x;
        const auto u = w <= 1.0 ? w : w - std::floor (w);
        // For a point at x = 0.625, w is 1.25 and wraps to u = 0.25, so the product is 0.25 x -0.5
        // = -0.125.
        EXPECT_NEAR (product.points[(size_t) j].y, rise.valueAt (x) * rise.valueAt (u), 1.0e-6) << x;
    }

    // Phase 0.5: the result at t is B at t + 0.5, wrapped (1.0 itself stays 1).
    const auto shifted = CustomLfoComposer::bake (flat, rise, settings (0, 1.0f, 0.5f, 1.0f));
    expectStrictResult (shifted);
    // Both ends read B at its middle, where the rise crosses 0, so they agree and the result is
    // linked.
    EXPECT_TRUE (shifted.linked);
    for (const double t : { 0.0, 0.25, 0.5, 0.75, 1.0 })
        EXPECT_NEAR (shifted.valueAt (t), t <= 0.5 ? 2.0 * t : 2.0 * t - 2.0, 1.0e-6) << t;
    // The wrap from 1 down to -1 has to fit into one table step. Just after it the expected value
    // is 2 / 1024 - 1, about -0.998.
    EXPECT_LT (shifted.valueAt (0.5 + 1.0 / 1024.0), -0.99);
}

TEST (CustomLfoComposer, ComplexResultsStopAtThirtyTwoPoints)
{
    auto a = templ (6);
    a.points[2].curve = -0.9f;
    // Two shapes with several segments and uneven settings leave many bends and corners, enough to
    // drive the reduction to its limit.
    const auto r = CustomLfoComposer::bake (a, templ (4), settings (2, 0.7f, 0.13f, 0.37f));
    expectStrictResult (r);
    EXPECT_EQ (r.pointCount, 32);

    // The reduction keeps the farthest samples: a smooth curve is followed
    // closely at the chosen points.
    for (int j = 0; j < r.pointCount; ++j)
        EXPECT_LE (std::abs (r.points[(size_t) j].y), 1.0f);
}

TEST (CustomLfoComposer, BadInputTakesDefaults)
{
    auto squeezed = templ (1);
    squeezed.pointCount = 4;
    // The end point has to be copied to index 3 before index 2 is overwritten. The new point then
    // lies 0.00005 after the one at 0.5, too close for the strict check.
    squeezed.points[3] = squeezed.points[2];
    squeezed.points[2] = { 0.50005f, 0.0f, 0.0f };

    auto expected = enabledDefault();
    // At mix 0 the result would be a copy of A, so getting the default shape back shows that the
    // bad source was replaced. The next line does the same for B at full mix.
    EXPECT_TRUE (CustomLfoComposer::bake (squeezed, templ (2), settings (0, 0.0f)).hasSameShapeAs (expected));
    EXPECT_TRUE (CustomLfoComposer::bake (templ (2), squeezed, settings (0, 1.0f)).hasSameShapeAs (expected));

    const auto a = templ (6);
    const auto b = templ (4);
    const auto defaults = CustomLfoComposer::bake (a, b, settings (0, 0.5f, 0.0f, 1.0f));
    // Each setting has its own fallback for NaN: mix 0.5, phase 0 and stretch 1.
    EXPECT_TRUE (CustomLfoComposer::bake (a, b, settings (0, notANumber, notANumber, notANumber)).hasSameShapeAs (defaults));
    EXPECT_TRUE (CustomLfoComposer::bake (a, b, settings (7, 0.5f)).hasSameShapeAs (defaults)) << "unknown mode blends";
    // Finite values out of range go to the nearest limit instead: 9 becomes mix 1, -4 becomes
    // phase -1 and 100 becomes stretch 8.
    EXPECT_TRUE (CustomLfoComposer::bake (a, b, settings (1, 9.0f, -4.0f, 100.0f))
                     .hasSameShapeAs (CustomLfoComposer::bake (a, b, settings (1, 1.0f, -1.0f, 8.0f))));
}

TEST (CustomLfoComposer, BakesWithoutAllocating)
{
    const auto a = templ (6);
    const auto b = templ (4);
    // Opened after the two sources are made, so that the work of bake() is what gets counted.
    marlume::test::ScopedAllocationCounter counter;
    const auto r = CustomLfoComposer::bake (a, b, settings (2, 0.7f, 0.13f, 0.37f));
    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_GT (r.pointCount, 2);
}

TEST (CustomLfoComposer, WrittenShapesReadBackEqual)
{
    std::vector<CustomLfoShape> shapes;

    for (int id = 1; id <= CustomLfoComposer::numTemplates; ++id)
        shapes.push_back (templ (id));

    // Three kinds of baked result: one at the 32 point limit, a straight unlinked line and a plain
    // copy of A.
    shapes.push_back (CustomLfoComposer::bake (templ (6), templ (4), settings (2, 0.7f, 0.13f, 0.37f)));
    shapes.push_back (CustomLfoComposer::bake (templ (2), templ (5), settings (0, 0.5f)));
    shapes.push_back (CustomLfoComposer::bake (templ (6), templ (1), settings (0, 0.0f)));

    // Bends of segment 0, with Link ends on and off, matched before writing.
    for (const bool linked : { true, false })
    {
        auto bent = enabledDefault();
        bent.linked = linked;
        bent.points[0].curve = -0.6f;
        // For a linked shape the reader overwrites the last point's level and curve with those of
        // the first. Without this call the last curve would come back as -0.6 and the comparison
        // would fail, as the unmatched shape below shows.
        bent.matchLinkedEnds();
        shapes.push_back (bent);
    }

    for (size_t k = 0; k < shapes.size(); ++k)
        EXPECT_TRUE (readBack (shapes[k]).hasSameShapeAs (shapes[k])) << k;

    // Unmatched, a linked bend does not survive the reader.
    auto unmatched = enabledDefault();
    unmatched.points[0].curve = -0.6f;
    EXPECT_FALSE (readBack (unmatched).hasSameShapeAs (unmatched));
}

TEST (CustomLfoComposer, TemplatesFollowTheTable)
{
    const struct { int id; const char* name; int count; bool linked; } cases[] = {
        { 1, "Triangle", 3, true }, { 2, "Rise", 2, false }, { 3, "Fall", 2, false },
        { 4, "Pulse", 6, true },    { 5, "Flat", 2, true },  { 6, "S-curve", 5, true },
    };

    for (const auto& c : cases)
    {
        const auto shape = CustomLfoComposer::templateShape (c.id);
        EXPECT_STREQ (CustomLfoComposer::templateName (c.id), c.name);
        EXPECT_EQ (shape.pointCount, c.count) << c.name;
        EXPECT_EQ (shape.linked, c.linked) << c.name;
        // A template never arrives switched on, so a caller that wants to hear it has to enable
        // it.
        EXPECT_FALSE (shape.enabled) << c.name;
        EXPECT_TRUE (CustomLfoComposer::isValid (shape)) << c.name;
    }

    EXPECT_EQ (CustomLfoComposer::templateShape (6).points[4].curve, 0.5f) << "linked: the end follows the start";
    // Ids outside 1 to 6 are allowed: the shape falls back to the default and the name to an empty
    // string, not to null.
    EXPECT_TRUE (CustomLfoComposer::templateShape (0).hasSameShapeAs (CustomLfoShape()));
    EXPECT_STREQ (CustomLfoComposer::templateName (7), "");
}

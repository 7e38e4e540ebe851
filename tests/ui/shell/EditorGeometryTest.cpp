/*
 * Checks by plain calls, with no window open, how a stored size, a canvas placement and a page
 * with its tab are worked out. The expected numbers are written out case by case, so a change to
 * the 1160 x 742 design size or its limits must be carried into the tables.
 */
#include "ui/shell/EditorGeometry.h"
#include "ui/shell/MainPage.h"

#include <gtest/gtest.h>

namespace geometry = marlume::ui::EditorGeometry;

TEST (EditorGeometry, StoredSizeReopensAtTheDesignRatioWithinTheLimits)
{
    struct Case { int storedWidth, storedHeight, width, height; };
    // A valid stored height has no effect: 1000 wide gives 1000 * 742 / 1160 = 639.7, so 640. A
    // zero or negative side discards both and yields the design size.
    const Case cases[] {
        { 1000, 5, 1000, 640 },     { 1000, 99999, 1000, 640 }, { 3000, 1, 2320, 1484 }, { 580, 371, 580, 371 },
        { 0, 742, 1160, 742 },      { 1160, 0, 1160, 742 },     { -5, 400, 1160, 742 },  { 900, -1, 1160, 742 },
        { 10, 10, 580, 371 },       { std::numeric_limits<int>::max(), 1, 2320, 1484 },
        { std::numeric_limits<int>::min(), 1, 1160, 742 },
    };
    for (const auto& c : cases)
    {
        const auto size = geometry::restoredSize (c.storedWidth, c.storedHeight);
        EXPECT_EQ (size.x, c.width) << c.storedWidth << " x " << c.storedHeight;
        EXPECT_EQ (size.y, c.height) << c.storedWidth << " x " << c.storedHeight;
    }
}

TEST (EditorGeometry, CanvasIsScaledWithinHalfToDoubleAndCentred)
{
    struct Case { int width, height; float scale, tx, ty; };
    // 2400 x 1600 would allow 2.07, is held at 2 and leaves (2400 - 2320) / 2 = 40 at the left. At
    // 100 x 100 the scale stops at 0.5, so the offsets turn negative.
    const Case cases[] {
        { 1160, 742, 1.0f, 0.0f, 0.0f },   { 1160, 371, 0.5f, 290.0f, 0.0f }, { 2400, 1600, 2.0f, 40.0f, 58.0f },
        { 580, 371, 0.5f, 0.0f, 0.0f },    { 100, 100, 0.5f, -240.0f, -135.5f }, { 2320, 1484, 2.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto placement = geometry::placeCanvas (c.width, c.height);
        EXPECT_FLOAT_EQ (placement.scale, c.scale) << c.width << " x " << c.height;
        EXPECT_FLOAT_EQ (placement.tx, c.tx) << c.width << " x " << c.height;
        EXPECT_FLOAT_EQ (placement.ty, c.ty) << c.width << " x " << c.height;
    }
}

TEST (EditorNavigation, EncodesPageAndFilterTab)
{
    using namespace marlume::ui::EditorNavigation;
    // Page 5 is limited to 3 and the code is twice the page plus the tab, hence 3 * 2 + 0 = 6.
    EXPECT_EQ (encode (5, 0), 6);
    EXPECT_EQ (encode (5, 1), 7);
    EXPECT_EQ (encode (-3, 7), 1);
    EXPECT_EQ (encode (2, 1), 5);
    EXPECT_EQ (pageOf (7), 3);
    EXPECT_EQ (filterTabOf (7), 1);
}

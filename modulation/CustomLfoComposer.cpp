/*
 * Combines two LFO shapes sample by sample over one cycle and turns the result back into
 * breakpoints. bake first replaces unusable sources and settings, then returns a source directly
 * where the settings leave it unaltered, because sampling would turn its curves into straight
 * pieces. Otherwise it fills an array of evenly spaced levels and keeps adding breakpoints where
 * the straight chords miss by most. The templates are fixed point lists and come out disabled,
 * whereas results of bake are enabled.
 */
#include "modulation/CustomLfoComposer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace marlume::modulation
{

namespace
{
    constexpr int lastSample = CustomLfoComposer::numSamples - 1;

    // Has to run before std::clamp, which lets a NaN through because comparisons with it are
    // false. An infinity also takes the fallback instead of a limit.
    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    // Points are appended without a bounds check, so a list must not exceed maxPoints.
    CustomLfoShape makeShape (std::initializer_list<CustomLfoPoint> points, bool linked) noexcept
    {
        CustomLfoShape shape;
        shape.enabled = false;
        shape.linked = linked;
        shape.points = {};
        shape.pointCount = 0;

        for (const auto& p : points)
            shape.points[(size_t) shape.pointCount++] = p;

        shape.matchLinkedEnds();
        return shape;
    }

    CustomLfoShape asResult (CustomLfoShape shape) noexcept
    {
        shape.enabled = true;
        shape.matchLinkedEnds();
        return shape;
    }

    // Vertical distance of sample k from the chord between samples lo and hi.
    double deviation (const std::array<float, CustomLfoComposer::numSamples>& samples, int lo, int hi, int k) noexcept
    {
        // hi must be greater than lo, or this divides by zero. With lo 0, hi 4, k 1 and end levels
        // 0 and 1 the chord is at 0.25, so a sample of 0.75 deviates by 0.5.
        const auto f = (double) (k - lo) / (double) (hi - lo);
        const auto line = (double) samples[(size_t) lo] + ((double) samples[(size_t) hi] - (double) samples[(size_t) lo]) * f;
        return std::abs ((double) samples[(size_t) k] - line);
    }

    struct Candidate
    {
        int sample = -1;
        double deviation = 0.0;
    };

    // The earliest sample between lo and hi that deviates most, if any
    // deviates by more than the limit.
    Candidate worstBetween (const std::array<float, CustomLfoComposer::numSamples>& samples, int lo, int hi) noexcept
    {
        // Starting at the limit leaves sample at -1 when nothing exceeds it. Adjacent samples have
        // nothing between them and give -1 as well.
        Candidate worst { -1, (double) CustomLfoComposer::maxDeviation };

        for (int k = lo + 1; k < hi; ++k)
        {
            const auto d = deviation (samples, lo, hi, k);

            if (d > worst.deviation)
                worst = { k, d };
        }

        return worst;
    }
} // namespace

bool CustomLfoComposer::isValid (const CustomLfoShape& shape) noexcept
{
    if (shape.pointCount < CustomLfoShape::minPoints || shape.pointCount > CustomLfoShape::maxPoints)
        return false;

    for (int k = 0; k < shape.pointCount; ++k)
    {
        const auto& p = shape.points[(size_t) k];

        // Must precede the range tests: a NaN would pass them, since each comparison would be
        // false.
        if (! std::isfinite (p.x) || ! std::isfinite (p.y) || ! std::isfinite (p.curve))
            return false;

        if (p.x < 0.0f || p.x > 1.0f || std::abs (p.y) > 1.0f || std::abs (p.curve) > 1.0f)
            return false;

        if (k > 0 && p.x - shape.points[(size_t) k - 1].x < CustomLfoShape::minPointSpacing)
            return false;
    }

    const auto& first = shape.points[0];
    const auto& last = shape.points[(size_t) shape.pointCount - 1];

    // The ends are compared exactly, so a last x slightly below 1 makes the shape invalid.
    return first.x == 0.0f && last.x == 1.0f && (! shape.linked || last.y == first.y);
}

CustomLfoShape CustomLfoComposer::bake (const CustomLfoShape& sourceA, const CustomLfoShape& sourceB,
                                        const LfoComposeSettings& settings) noexcept
{
    const auto a = isValid (sourceA) ? sourceA : CustomLfoShape();
    const auto b = isValid (sourceB) ? sourceB : CustomLfoShape();

    const auto mix = std::clamp (finiteOr (settings.mix, 0.5f), 0.0f, 1.0f);
    const auto phase = (double) std::clamp (finiteOr (settings.phase, 0.0f), -1.0f, 1.0f);
    const auto stretch = (double) std::clamp (finiteOr (settings.stretch, 1.0f), 0.125f, 8.0f);
    const auto mode = (settings.mode == LfoComposeSettings::add || settings.mode == LfoComposeSettings::multiply)
                          ? settings.mode
                          : LfoComposeSettings::blend;

    // At mix 0 all three formulas below reduce to A's level, so this holds for every mode.
    if (mix == 0.0f)
        return asResult (a);

    // Only blend reduces to B alone at mix 1; add and multiply still depend on A.
    if (mode == LfoComposeSettings::blend && mix == 1.0f && phase == 0.0 && stretch == 1.0)
        return asResult (b);

    std::array<float, numSamples> samples {};
    const auto m = (double) mix;
    int segmentA = 0;

    for (int k = 0; k <= lastSample; ++k)
    {
        const auto t = (double) k / (double) lastSample;

        // t only grows, so the segment index never has to go back. At t equal to a breakpoint's x
        // the left segment is still used, and the bound stops at the last segment.
        while (segmentA < a.pointCount - 2 && t > (double) a.points[(size_t) segmentA + 1].x)
            ++segmentA;

        const auto va = a.valueInSegment (segmentA, t);

        const auto w = t / stretch + phase;
        // Wraps B's position into one cycle: 1.15 becomes 0.15 and -0.25 becomes 0.75. A position
        // of exactly 1 is kept, so the last sample reads B's end level rather than its start. The
        // clamp holds rounding within 0..1.
        const auto u = std::clamp ((w >= 0.0 && w <= 1.0) ? w : w - std::floor (w), 0.0, 1.0);
        const auto vb = b.valueInSegment (b.segmentContaining (u), u);

        // With A at 0.5, B at -0.5 and mix 0.5, add gives 0.25, multiply gives 0.5 * (0.5 - 0.25)
        // = 0.125, and blend gives 0.
        double v = 0.0;

        if (mode == LfoComposeSettings::add)
            v = va + vb * m;
        else if (mode == LfoComposeSettings::multiply)
            v = va * (1.0 - m + vb * m);
        else
            v = va + (vb - va) * m;

        // Add can leave the range: levels 1 and 1 at mix 1 make 2, which is stored as 1.
        samples[(size_t) k] = (float) std::clamp (v, -1.0, 1.0);
    }

    // Greedy reduction: keep inserting the sample farthest off the chord of
    // its two chosen neighbours. Each gap remembers its worst sample, so a
    // pass only rescans the two gaps the last insertion made.
    std::array<int, CustomLfoShape::maxPoints> breaks {};
    // worst[g] describes the gap from breaks[g] to breaks[g + 1]. The two arrays must shift
    // together, and the entry at count - 1 has no gap and is not read.
    std::array<Candidate, CustomLfoShape::maxPoints> worst {};
    int count = 2;
    breaks[0] = 0;
    breaks[1] = lastSample;
    worst[0] = worstBetween (samples, 0, lastSample);

    while (count < CustomLfoShape::maxPoints)
    {
        int gap = -1;

        // Picks the gap with the largest deviation, the leftmost on a tie. Gaps marked -1 are
        // already close enough, and when none is left the loop ends early.
        for (int g = 0; g < count - 1; ++g)
            if (worst[(size_t) g].sample >= 0 && (gap < 0 || worst[(size_t) g].deviation > worst[(size_t) gap].deviation))
                gap = g;

        if (gap < 0)
            break;

        // Moves entries from the top down so that none is overwritten before it is copied. If the
        // first insertion is sample 512, breaks goes from 0, 1024 to 0, 512, 1024, and gaps 0 and
        // 1 are rescanned.
        for (int g = count - 1; g > gap; --g)
        {
            breaks[(size_t) g + 1] = breaks[(size_t) g];
            worst[(size_t) g + 1] = worst[(size_t) g];
        }

        breaks[(size_t) gap + 1] = worst[(size_t) gap].sample;
        ++count;
        worst[(size_t) gap] = worstBetween (samples, breaks[(size_t) gap], breaks[(size_t) gap + 1]);
        worst[(size_t) gap + 1] = worstBetween (samples, breaks[(size_t) gap + 1], breaks[(size_t) gap + 2]);
    }

    CustomLfoShape result;
    result.enabled = true;
    // Exact equality means a linked result already has matching end levels.
    result.linked = samples[0] == samples[(size_t) lastSample];
    result.pointCount = count;
    result.points = {};

    for (int j = 0; j < count; ++j)
    {
        const auto s = breaks[(size_t) j];
        // Dividing by 1024, a power of two, is exact in float, so the ends land on exactly 0 and 1
        // as isValid demands.
        result.points[(size_t) j] = { (float) s / (float) lastSample, samples[(size_t) s], 0.0f };
    }

    return result;
}

// Rise and Fall end on a different level than they start, so they cannot be linked. Pulse makes
// its edges as ramps 0.02 of a cycle wide, because two points cannot share one x.
CustomLfoShape CustomLfoComposer::templateShape (int id) noexcept
{
    switch (id)
    {
        case 1: return makeShape ({ { 0.0f, -1.0f, 0.0f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } }, true);
        case 2: return makeShape ({ { 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } }, false);
        case 3: return makeShape ({ { 0.0f, 1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } }, false);
        case 4: return makeShape ({ { 0.0f, -1.0f, 0.0f }, { 0.02f, 1.0f, 0.0f }, { 0.48f, 1.0f, 0.0f },
                                    { 0.5f, -1.0f, 0.0f }, { 0.98f, -1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } }, true);
        case 5: return makeShape ({ { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } }, true);
        case 6: return makeShape ({ { 0.0f, -1.0f, 0.5f }, { 0.25f, 0.0f, -0.5f }, { 0.5f, 1.0f, 0.5f },
                                    { 0.75f, 0.0f, -0.5f }, { 1.0f, -1.0f, 0.0f } }, true);
        default: return CustomLfoShape();
    }
}

// The order must follow the ids in templateShape: id 4 reads names[3], "Pulse". The strings are
// static, so the pointer stays valid.
const char* CustomLfoComposer::templateName (int id) noexcept
{
    static constexpr const char* names[] = { "Triangle", "Rise", "Fall", "Pulse", "Flat", "S-curve" };
    return (id >= 1 && id <= numTemplates) ? names[id - 1] : "";
}

} // namespace marlume::modulation

#include "fx/effects/shimmer/ShimmerFeedbackFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using marlume::fx::ShimmerFeedbackFilter;

TEST (ShimmerFeedbackFilter, SpansGiveTheFramesOneByOne)
{
    // One filter takes the ladders' lanes before and after the shift in
    // spans of 1 to 8 frames, one frame by frame: the same samples and
    // states bit for bit, through the clipper's range (2-12) and hostile
    // lanes (NaN, ±Inf, denormals, ±32), with the tone moving the
    // coefficients, at the rates' ends. Before the shift the hostile frames
    // come last: a NaN stays in the filters' states and silences the rest.
    const auto inf = std::numeric_limits<float>::infinity();
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        ShimmerFeedbackFilter spans, frames;
        for (auto* f : {&spans, &frames})
            f->prepare (rate, 0.3f, 2.0f);

        const auto total = 6000;
        std::mt19937 random (3);
        // Mostly below 2, where the clipper rests; one frame in twenty louder.
        std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
        std::vector<std::array<float, 4>> in ((size_t)total);
        for (size_t i = 0; i < in.size(); ++i)
            for (auto& x : in[i])
                x = noise (random) * (i % 20 == 7 ? 6.0f : 1.0f);
        in[700] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 32.0f};
        in[701][3] = -32.0f;
        for (int i = 1000; i < 1400; ++i)
            in[(size_t)i] = {1.0e-39f, -1.0e-39f, 1.0e-39f, -1.0e-39f};
        auto before = in;
        before[700] = before[699];
        before[(size_t)total - 20] = in[700];

        std::vector<std::array<float, 4>> outSpans ((size_t)total), outFrames ((size_t)total), preSpans ((size_t)total), preFrames ((size_t)total);
        std::uniform_int_distribution<int> span (1, 8);
        auto spanFrames = 0;
        for (int start = 0; start < total;)
        {
            const auto n = std::min (span (random), total - start);
            if (start >= total / 2 && start - n < total / 2)
                for (auto* f : {&spans, &frames})
                    f->setParameters (0.9f, 0.5f);
            // The spans run where the filter before the shift holds its
            // coefficients over the span (as the ladder runs them), else
            // frame by frame like the other.
            const auto* preIn = reinterpret_cast<const float (*)[4]> (before[(size_t)start].data());
            __m128 x[8], pre[8];
            float y[8][4];
            const auto held = spans.processPrePitchSpan (preIn, pre, n);
            spanFrames += held ? n : 0;
            for (int k = 0; k < n; ++k)
            {
                x[k] = _mm_loadu_ps (in[(size_t)(start + k)].data());
                _mm_storeu_ps (preFrames[(size_t)(start + k)].data(), frames.processPrePitch (_mm_loadu_ps (preIn[k])));
                _mm_storeu_ps (outFrames[(size_t)(start + k)].data(), frames.processPostPitch (x[k]));
                if (!held)
                {
                    pre[k] = spans.processPrePitch (_mm_loadu_ps (preIn[k]));
                    _mm_storeu_ps (y[k], spans.processPostPitch (x[k]));
                }
                _mm_storeu_ps (preSpans[(size_t)(start + k)].data(), pre[k]);
            }
            if (held)
                spans.processPostPitchSpan (x, y, n);
            for (int k = 0; k < n; ++k)
                std::memcpy (outSpans[(size_t)(start + k)].data(), y[k], sizeof y[k]);
            start += n;
        }
        EXPECT_GT (spanFrames, total / 3) << rate;
        EXPECT_EQ (std::memcmp (preSpans.data(), preFrames.data(), sizeof (float) * 4 * (size_t)total), 0) << rate;
        EXPECT_EQ (std::memcmp (outSpans.data(), outFrames.data(), sizeof (float) * 4 * (size_t)total), 0) << rate;
        // The signal before the shift is heard until the NaN near the end.
        EXPECT_NE (preFrames[(size_t)total - 21][0], 0.0f) << rate;
        EXPECT_EQ (preFrames[(size_t)total - 1][1], 0.0f) << rate;

        // The states the spans left carry on as the frames' do.
        float a[4], b[4];
        _mm_storeu_ps (a, spans.processPostPitch (_mm_setzero_ps()));
        _mm_storeu_ps (b, frames.processPostPitch (_mm_setzero_ps()));
        EXPECT_EQ (std::memcmp (a, b, sizeof a), 0) << rate;
        _mm_storeu_ps (a, spans.processPrePitch (_mm_set1_ps (0.25f)));
        _mm_storeu_ps (b, frames.processPrePitch (_mm_set1_ps (0.25f)));
        EXPECT_EQ (std::memcmp (a, b, sizeof a), 0) << rate;
    }
}

TEST (ShimmerFeedbackFilter, WholeSpansAfterTheShiftTakeEveryLaneAsTheFramesDo)
{
    // Whole spans after the shift, each with one hostile lane in a
    // different frame and lane: the same samples and states as frame by
    // frame, whether the value is cleaned (NaN, Inf), passes as it is
    // (denormal, −0) or sends the span through the clipper (2-12).
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float hostile[]{nan, -nan, inf, -inf, 1.0e-39f, -0.0f, 2.5f, -11.0f, 1.9f};
    ShimmerFeedbackFilter spans, frames;
    for (auto* f : {&spans, &frames})
        f->prepare (48000.0, 0.3f, 2.0f);

    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
    constexpr int span = ShimmerFeedbackFilter::wholeSpan;
    for (int s = 0; s < 4 * span * (int)std::size (hostile); ++s)
    {
        alignas (16) float in[span][4];
        for (auto& frame : in)
            for (auto& x : frame)
                x = noise (random);
        in[s % span][s % 4] = hostile[(size_t)(s / span) % std::size (hostile)];

        __m128 x[span];
        float y[span][4], expected[span][4];
        for (int k = 0; k < span; ++k)
        {
            x[k] = _mm_load_ps (in[k]);
            _mm_storeu_ps (expected[k], frames.processPostPitch (x[k]));
        }
        spans.processPostPitchSpan (x, y, span);
        ASSERT_EQ (std::memcmp (y, expected, sizeof y), 0) << "span " << s;
    }

    float a[4], b[4];
    _mm_storeu_ps (a, spans.processPostPitch (_mm_set1_ps (0.5f)));
    _mm_storeu_ps (b, frames.processPostPitch (_mm_set1_ps (0.5f)));
    EXPECT_EQ (std::memcmp (a, b, sizeof a), 0);
}

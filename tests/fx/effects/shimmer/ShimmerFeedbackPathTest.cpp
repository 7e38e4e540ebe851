#include "fx/effects/shimmer/ShimmerFeedbackPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;
using fx::ShimmerCharacter;
using fx::ShimmerFeedbackPath;

namespace
{
constexpr double rate = 48000.0;

/** An impulse into the feedback ladder; the index of the first output on channel 2 above 1e-4. */
int feedbackLatency (ShimmerFeedbackPath& path, int samples)
{
    for (int i = 0; i < samples; ++i)
    {
        float o0, o1, o2, o3;
        const auto x = i < 64 ? 1.0f : 0.0f;
        path.processLadderSample (0.0f, 0.0f, x, x, o0, o1, o2, o3);
        if (std::abs (o2) > 1.0e-4f)
            return i;
    }
    return -1;
}
} // namespace

TEST (ShimmerFeedbackPath, DiffusionSetsTheFeedbackDelayAndGlides)
{
    // Shift 0, so the ladder's own latency is the shifter's 0.11 s.
    for (const auto& [diffusion, delayMs] : {std::pair{0.0f, 220.0}, std::pair{1.0f, 3.0}})
    {
        ShimmerFeedbackPath path;
        path.prepare (rate, 1.0f, 0.0f, 9, diffusion, ShimmerCharacter::Modern);
        EXPECT_NEAR (path.getFeedbackDelaySamples(), delayMs * 48.0, 0.01) << diffusion;
        const auto latency = feedbackLatency (path, 24000);
        EXPECT_NEAR (latency, 5279.0 + delayMs * 48.0, 8.0) << diffusion;
    }

    ShimmerFeedbackPath path;
    path.prepare (rate, 0.5f, 12.0f, 9, 0.0f, ShimmerCharacter::Modern);
    path.setParameters (0.5f, 12.0f, 1.0f, ShimmerCharacter::Modern);
    float o0, o1, o2, o3;
    for (int i = 1; i <= 6720; ++i)
    {
        path.processLadderSample (0.0f, 0.0f, 0.0f, 0.0f, o0, o1, o2, o3);
        if (i == 3360)
        {
            EXPECT_NEAR (path.getFeedbackDelaySamples(), (10560.0 + 144.0) / 2.0, 1.0) << "linear, half way at 70 ms";
        }
    }
    EXPECT_EQ (path.getFeedbackDelaySamples(), 144.0f) << "lands after 0.14 s";
    EXPECT_EQ (path.getDiffusion(), 1.0f);
}

TEST (ShimmerFeedbackPath, RunawayOrNonFiniteInputMutesAllFourOutputsFor100Ms)
{
    for (const auto bad : {13.0f, -13.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        ShimmerFeedbackPath path;
        path.prepare (rate, 1.0f, 12.0f, 3, 1.0f, ShimmerCharacter::Vintage);
        float o[4];
        // Ring the path with a loud, legal signal first.
        for (int i = 0; i < 12000; ++i)
        {
            const auto x = 4.0f * (float)std::sin (i * 0.05);
            path.processLadderSample (x, -x, x, x, o[0], o[1], o[2], o[3]);
        }
        ASSERT_EQ (path.getEmergencyMuteCount(), 0);

        path.processLadderSample (0.5f, 0.5f, bad, 0.5f, o[0], o[1], o[2], o[3]);
        EXPECT_EQ (path.getEmergencyMuteCount(), 1) << bad;
        bool silent = o[0] == 0.0f && o[1] == 0.0f && o[2] == 0.0f && o[3] == 0.0f;
        for (int i = 0; i < 4800; ++i)
        {
            const auto x = 4.0f * (float)std::sin (i * 0.05);
            path.processLadderSample (x, -x, x, x, o[0], o[1], o[2], o[3]);
            silent = silent && o[0] == 0.0f && o[1] == 0.0f && o[2] == 0.0f && o[3] == 0.0f;
        }
        EXPECT_TRUE (silent) << bad << ": the whole 0.1 s is muted";
        EXPECT_EQ (path.getMuteRemaining(), 0);

        // Then it runs again, from silence (the shifters' 0.11 s latency).
        float energy = 0.0f;
        for (int i = 0; i < 12000; ++i)
        {
            const auto x = 4.0f * (float)std::sin (i * 0.05);
            path.processLadderSample (x, -x, x, x, o[0], o[1], o[2], o[3]);
            energy += o[0] * o[0] + o[2] * o[2];
        }
        EXPECT_GT (energy, 1.0f) << bad;
    }
}

TEST (ShimmerFeedbackPath, TheClipperBoundsALoudLadder)
{
    ShimmerFeedbackPath path;
    path.prepare (rate, 1.0f, 12.0f, 21, 0.84f, ShimmerCharacter::Modern);
    float peak = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        // A loud 300 Hz sine: the post-shift clipper holds it below about 4.
        const auto x = 10.0f * (float)std::sin (2.0 * 3.141592653589793 * 300.0 * i / rate);
        float o0, o1, o2, o3;
        path.processLadderSample (x, x, 0.0f, 0.0f, o0, o1, o2, o3);
        peak = std::max (peak, std::abs (o0));
    }
    EXPECT_LT (peak, 4.2f);
    EXPECT_EQ (path.getEmergencyMuteCount(), 0);
}

TEST (ShimmerFeedbackPath, BothFeedbackDelaysReadTogetherAsEachAlone)
{
    // The pair read against each line's own readSample, bit for bit: while
    // the lines fill and once full, at delays clamped at either end, whole
    // and fractional, NaN and infinite, every position round the ring.
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        ShimmerFeedbackPath path;
        path.prepare (sampleRate, 0.7f, 12.0f, 9, 0.2f, ShimmerCharacter::Modern);
        const auto n = path.getFeedbackDelayLine (0).getSize();
        const float fixedDelays[]{-3.0f, 0.0f, 2.0f, 2.5f, 100.0f, 100.25f, (float)(n - 6), (float)n + 0.5f, 1.0e9f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity()};
        auto mismatches = 0;
        const auto check = [&] (float d)
        {
            float left, right;
            path.readFeedbackDelays (d, left, right);
            const auto l = path.getFeedbackDelayLine (0).readSample (d), r = path.getFeedbackDelayLine (1).readSample (d);
            mismatches += std::memcmp (&left, &l, sizeof (float)) != 0 || std::memcmp (&right, &r, sizeof (float)) != 0;
        };
        std::mt19937 random (4);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f), anywhere (0.0f, (float)n);
        for (int i = 0; i < n + n / 2; ++i)
        {
            float o0, o1, o2, o3;
            path.processLadderSample (noise (random), noise (random), noise (random), noise (random), o0, o1, o2, o3);
            check (anywhere (random));
            if (i % 97 == 0)
                for (const auto d : fixedDelays)
                    check (d);
        }
        EXPECT_TRUE (path.getFeedbackDelayLine (0).isWrittenAround()) << sampleRate;
        EXPECT_EQ (mismatches, 0) << sampleRate;
    }
}

TEST (ShimmerFeedbackPath, SpansGiveTheFramesOneByOne)
{
    // One path fed in spans of 1 to 8 frames, one frame by frame: the same
    // four outputs bit for bit, with hostile input (NaN, ±Inf, denormals,
    // ±32), a feedback delay that rests and one that glides, the tone and
    // the shift moving, at the rates' ends and the delay at its shortest.
    // Some cases take whole spans only (the network's usual), each of which
    // then runs the whole-span path wherever it may.
    struct Case
    {
        double rate;
        float diffusion, shift;
        ShimmerCharacter character;
        bool wholeSpansOnly = false;
    };
    const Case cases[]{
        {48000.0, 0.84f, 12.0f, ShimmerCharacter::Modern},
        {22050.0, 1.0f, -7.0f, ShimmerCharacter::Vintage}, // 3 ms: 66 samples
        {384000.0, 0.0f, 5.0f, ShimmerCharacter::Vintage},
        {22050.0, 1.0f, -7.0f, ShimmerCharacter::Modern}, // the vintage sections at rest
        {384000.0, 0.0f, 5.0f, ShimmerCharacter::Modern},
        {48000.0, 0.84f, 12.0f, ShimmerCharacter::Modern, true},
        {22050.0, 1.0f, -7.0f, ShimmerCharacter::Modern, true},
        {48000.0, 0.5f, 7.0f, ShimmerCharacter::Vintage, true},
    };
    for (const auto& c : cases)
    {
        ShimmerFeedbackPath spans, frames;
        for (auto* p : {&spans, &frames})
            p->prepare (c.rate, 0.6f, c.shift, 5, c.diffusion, c.character);

        const auto total = (int)(1.5 * c.rate);
        std::mt19937 random (8);
        std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
        std::vector<std::array<float, 4>> in ((size_t)total);
        for (auto& frame : in)
            for (auto& x : frame)
                x = noise (random);
        const auto at = [&] (double share) -> std::array<float, 4>& { return in[(size_t)(share * total)]; };
        at (0.55)[2] = std::numeric_limits<float>::quiet_NaN();
        at (0.6)[0] = std::numeric_limits<float>::infinity();
        at (0.65)[3] = -std::numeric_limits<float>::infinity();
        at (0.7)[1] = 32.0f;
        at (0.75)[2] = -32.0f;
        for (int i = 0; i < 400; ++i)
            in[(size_t)(0.8 * total) + (size_t)i] = {1.0e-39f, -1.0e-39f, 1.0e-39f, -1.0e-39f};

        std::vector<std::array<float, 4>> outSpans ((size_t)total), outFrames ((size_t)total);
        std::uniform_int_distribution<int> span (c.wholeSpansOnly ? ShimmerFeedbackPath::maximumSpan : 1, ShimmerFeedbackPath::maximumSpan);
        const auto feed = [&] (int start, int n)
        {
            spans.processLadderSpan (reinterpret_cast<const float (*)[4]> (in[(size_t)start].data()), reinterpret_cast<float (*)[4]> (outSpans[(size_t)start].data()), n);
            for (int i = start; i < start + n; ++i)
            {
                const auto& x = in[(size_t)i];
                auto& o = outFrames[(size_t)i];
                frames.processLadderSample (x[0], x[1], x[2], x[3], o[0], o[1], o[2], o[3]);
            }
        };
        auto moved = false, glided = false;
        for (int start = 0; start < total;)
        {
            const auto n = std::min (span (random), total - start);
            if (!moved && start >= total / 2)
            {
                moved = true;
                for (auto* p : {&spans, &frames})
                    p->setParameters (0.9f, -c.shift, c.diffusion, c.character); // the filters' ramps move
            }
            if (!glided && start >= total * 9 / 10)
            {
                glided = true;
                for (auto* p : {&spans, &frames})
                    p->setParameters (0.9f, -c.shift, 1.0f - c.diffusion, c.character); // the delay glides
            }
            feed (start, n);
            start += n;
        }

        EXPECT_GT (spans.getSpanFrameCount(), total / 4) << c.rate << ": the spans ran on their own path once the lines were full";
        EXPECT_EQ (std::memcmp (outSpans.data(), outFrames.data(), sizeof (float) * 4 * (size_t)total), 0) << c.rate;
        EXPECT_EQ (spans.getEmergencyMuteCount(), frames.getEmergencyMuteCount()) << c.rate;
        EXPECT_GE (spans.getEmergencyMuteCount(), 5) << c.rate << ": the hostile frames muted the path";

        // After a reset the feedback delays' stores still hold the old
        // signal, which the spans, running while the lines fill (their
        // first 0.24 s), must not hear.
        for (auto* p : {&spans, &frames})
            p->reset();
        const auto spanFramesBefore = spans.getSpanFrameCount();
        const auto filling = (int)(0.2 * c.rate);
        for (int start = 0; start < filling;)
        {
            const auto n = std::min (span (random), filling - start);
            feed (start, n);
            start += n;
        }
        EXPECT_FALSE (spans.getFeedbackDelayLine (0).isWrittenAround()) << c.rate;
        EXPECT_GT (spans.getSpanFrameCount() - spanFramesBefore, filling / 4) << c.rate << ": the spans ran while the lines filled";
        EXPECT_EQ (std::memcmp (outSpans.data(), outFrames.data(), sizeof (float) * 4 * (size_t)filling), 0) << c.rate << " after a reset";
    }
}

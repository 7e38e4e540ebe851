/*
 * Checks the block form of the stereo input diffuser against a plain model that runs frame by
 * frame. The model sends each channel through four all-pass stages in series, with one gain ramp
 * and one size ramp shared by both channels. Diffuser and model receive copies of the same noise
 * and the same setting changes at the same frame, and their outputs must match bit for bit, apart
 * from NaN payloads. Counters in the diffuser confirm that its span paths really ran, since equal
 * samples alone would not show that.
 */
#include "fx/effects/shimmer/StereoInputDiffuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;
using fx::StereoInputDiffuser;

namespace
{
/** The diffuser as its steps read, frame by frame and stage by stage: the
    model the block paths must reproduce sample for sample. */
class DiffuserModel
{
public:
    DiffuserModel (double rate, float size, float diffusion)
        : sampleRate (std::max (1.0, rate))
    {
        for (size_t s = 0; s < 8; ++s)
        {
            // The scale is 0.75 + size, so 1.75 is its value at size 1, and 1 ms is added on top.
            // A base delay of 4 ms at 48 kHz would give (7 + 1) x 48 = 384 samples. The 8 extra
            // slots keep the longest delay shorter than the ring.
            const auto n = std::max (8, (int)std::ceil ((1.75 * (double)StereoInputDiffuser::baseDelayMilliseconds[s] + 1.0) * sampleRate / 1000.0));
            stages[s].buffer.assign ((size_t)n + 8, 0.0f);
            stages[s].maximumDelay = stages[s].buffer.size() < 13 ? 4.0f : (float)(stages[s].buffer.size() - 8);
        }
        const auto steps = dsp::LinearRamp::stepsFor (sampleRate, 0.1);
        gain.reset (steps);
        scale.reset (steps);
        storedSize = size;
        storedDiffusion = diffusion;
        // Both ramps start at their targets, so the first frames are already settled. Diffusion
        // 0.84 gives a gain of 0.7464, and diffusion 1 gives 0.86, still inside the clamp at 0.89.
        gain.setCurrentAndTargetValue (0.15f + 0.71f * diffusion);
        scale.setCurrentAndTargetValue (0.75f + size);
    }

    void setParameters (float size, float diffusion)
    {
        // A move of 1e-6 or less is ignored and not stored, so several tiny moves add up against
        // the last accepted value until they count. Storing the size inside the expression keeps
        // it in step with the ramp's target.
        if (std::abs (size - storedSize) > 1.0e-6f)
            scale.setTargetValue (0.75f + (storedSize = size));
        if (std::abs (diffusion - storedDiffusion) > 1.0e-6f)
            gain.setTargetValue (0.15f + 0.71f * (storedDiffusion = diffusion));
    }

    void process (float& left, float& right)
    {
        // Both ramps advance once per frame, before the stages, so the eight stages of a frame
        // share one gain and one scale.
        const auto g = std::clamp (gain.getNextValue(), -0.89f, 0.89f);
        const auto sizeScale = scale.getNextValue();
        const auto samplesPerMs = (float)(0.001 * sampleRate);
        for (size_t s = 0; s < 8; ++s)
        {
            // x refers to the channel itself, so each stage reads what the stage before it wrote.
            auto& x = s < 4 ? left : right;
            x = stages[s].process (x, StereoInputDiffuser::baseDelayMilliseconds[s] * samplesPerMs * sizeScale, g);
        }
    }

private:
    // NaN fails the comparison and passes through unchanged, as do infinities.
    static float flushed (float x) { return std::abs (x) < 1.0e-30f ? 0.0f : x; }

    struct Stage
    {
        std::vector<float> buffer;
        // The last delay starts at -1, below the minimum of 4, so the first frame always works out
        // its coefficients.
        float maximumDelay = 4.0f, previousRead = 0.0f, previousInterpolated = 0.0f, lastDelay = -1.0f, eta = 0.0f;
        int integerDelay = 0, writeIndex = 0;
        bool integerOnly = true;

        float process (float x, float delay, float g)
        {
            const auto t = std::clamp (delay, 4.0f, maximumDelay);
            if (t != lastDelay)
            {
                integerDelay = (int)std::floor (t);
                const auto f = t - std::floor (t);
                // A whole delay reads the ring directly. The interpolator would then have eta = 1,
                // which puts its pole on the unit circle, where errors no longer die away. For a
                // fraction of 0.5, eta is 1/3.
                integerOnly = f < 1.0e-5f;
                eta = (1.0f - f) / (1.0f + f);
                lastDelay = t;
            }
            const auto size = (int)buffer.size();
            // Adding the size first keeps the index from going negative, because % in C++ keeps
            // the sign of the dividend.
            const auto e = buffer[(size_t)((writeIndex - integerDelay + size) % size)];
            const auto d = integerOnly ? e : flushed (eta * e + previousRead - eta * previousInterpolated);
            // The interpolator's memory is kept up to date for whole delays too, so a later
            // fractional delay starts from the latest read.
            previousRead = e;
            previousInterpolated = d;
            // An all-pass step: with g = 0.5 an impulse of 1 gives -0.5 at once and stores 0.75,
            // which comes out one delay later. The stored sample uses w before its own flush, an
            // order the block form has to match.
            const auto w = d - g * x;
            buffer[(size_t)writeIndex] = flushed (x + g * w);
            writeIndex = (writeIndex + 1) % size;
            return flushed (w);
        }
    };

    double sampleRate;
    Stage stages[8];
    dsp::LinearRamp gain, scale;
    float storedSize, storedDiffusion;
};

bool sameSample (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (StereoInputDiffuser, BlocksGiveTheFrameByFrameSamples)
{
    // Rates from 1 kHz (some stages held at the 4-sample minimum, whole, beside
    // fractional ones) through 100 kHz at size 0.25 (every delay whole) to
    // 384 kHz; blocks of 1 to 4,096; the settings move half-way, so the
    // ramping frames are compared too, and the signal ends with denormal,
    // infinite and NaN samples.
    struct Case
    {
        double rate;
        float size, diffusion, nextSize, nextDiffusion;
    };
    const Case cases[]{{1000.0, 0.0f, 0.3f, 0.1f, 0.3f}, {22050.0, 0.72f, 0.84f, 1.0f, 0.2f}, {48000.0, 0.3f, 1.0f, 0.3f, 0.0f},
                       {100000.0, 0.25f, 0.84f, 0.6f, 0.84f}, {384000.0, 1.0f, 0.5f, 0.0f, 1.0f}};
    for (const auto& c : cases)
        for (const auto blockSize : {1, 7, 512, 4096})
        {
            // The half after the change lasts longer than the 0.1 s ramp for these rates, so
            // settled frames follow the ramping ones. At 384 kHz that is 57,600 frames against
            // 38,400.
            const auto frames = std::max (20000, (int)(0.3 * c.rate));
            StereoInputDiffuser diffuser;
            diffuser.prepare (c.rate, c.size, c.diffusion);
            DiffuserModel model (c.rate, c.size, c.diffusion);

            std::mt19937 random (9);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            std::vector<float> left ((size_t)frames), right ((size_t)frames);
            for (int i = 0; i < frames; ++i)
            {
                left[(size_t)i] = noise (random);
                right[(size_t)i] = noise (random);
            }
            left[(size_t)frames - 300] = 1.0e-40f;
            // The hostile samples come last because they stay in the rings: an infinite input
            // stores infinity minus infinity, which is NaN, and that recirculates.
            right[(size_t)frames - 200] = std::numeric_limits<float>::infinity();
            left[(size_t)frames - 100] = std::numeric_limits<float>::quiet_NaN();

            auto expectedLeft = left, expectedRight = right;
            for (int start = 0; start < frames; start += blockSize)
            {
                const auto n = std::min (blockSize, frames - start);
                // True for one block, the first that starts at or after the middle. With 20,000
                // frames in blocks of 4,096 that is the block at 12,288. The model changes at the
                // same frame, or the ramps would not line up.
                if (start >= frames / 2 && start - blockSize < frames / 2)
                {
                    diffuser.setParameters (c.nextSize, c.nextDiffusion);
                    model.setParameters (c.nextSize, c.nextDiffusion);
                }
                diffuser.processStereo (left.data() + start, right.data() + start, n);
                for (int i = start; i < start + n; ++i)
                    model.process (expectedLeft[(size_t)i], expectedRight[(size_t)i]);
            }

            if (blockSize >= 512)
            {
                EXPECT_GT (diffuser.getSpanCount(), 0) << "rate " << c.rate << ": settled blocks ran in spans";
            }
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE (sameSample (left[(size_t)i], expectedLeft[(size_t)i]) && sameSample (right[(size_t)i], expectedRight[(size_t)i]))
                    << "rate " << c.rate << ", block " << blockSize << ", frame " << i << ": " << left[(size_t)i] << " / " << expectedLeft[(size_t)i]
                    << ", " << right[(size_t)i] << " / " << expectedRight[(size_t)i];
        }
}

TEST (StereoInputDiffuser, SpansAtTheFlushFloorGiveTheFrameByFrameSamples)
{
    // Settled spans whose interpolated reads fall to and below the 1e-30
    // flush floor (quiet noise, silence, -0, denormals) among loud and
    // non-finite samples: those spans run again with the flush, the rest
    // keep their first pass, and every sample is the model's.
    struct Case
    {
        double rate;
        float size;
    };
    for (const auto& c : {Case{22050.0, 0.72f}, Case{48000.0, 0.3f}, Case{44100.0, 0.5f}, Case{384000.0, 1.0f}})
        for (const auto blockSize : {1, 64, 4096})
        {
            const auto frames = std::max (24000, (int)(0.12 * c.rate));
            StereoInputDiffuser diffuser;
            // The settings stay as prepared for the whole run, so no ramp keeps the diffuser out
            // of its settled path.
            diffuser.prepare (c.rate, c.size, 0.84f);
            DiffuserModel model (c.rate, c.size, 0.84f);

            std::mt19937 random (17);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            std::vector<float> left ((size_t)frames), right ((size_t)frames);
            for (int i = 0; i < frames; ++i)
            {
                // Stretches of quiet noise at 1e-28 to 1e-31, of silence and
                // of -0, with a loud or hostile sample now and then.
                const auto stretch = (i / 700) % 6;
                const float levels[]{1.0e-28f, 3.0e-30f, 1.0e-31f, 0.0f, -0.0f, 1.0f};
                const auto level = levels[stretch];
                // -0 also compares equal to 0, so both silent levels are written as they are.
                // Multiplying them by the noise would mix the signs of zero.
                left[(size_t)i] = level == 0.0f ? level : level * noise (random);
                right[(size_t)i] = level == 0.0f ? level : level * noise (random);
                if (i % 997 == 500)
                    left[(size_t)i] = 32.0f;
                if (i % 1999 == 300)
                    right[(size_t)i] = -32.0f;
                if (i % 4999 == 1000)
                    left[(size_t)i] = 1.0e-40f;
            }
            left[(size_t)frames - 200] = -std::numeric_limits<float>::infinity();
            right[(size_t)frames - 100] = std::numeric_limits<float>::quiet_NaN();

            auto expectedLeft = left, expectedRight = right;
            for (int start = 0; start < frames; start += blockSize)
            {
                const auto n = std::min (blockSize, frames - start);
                diffuser.processStereo (left.data() + start, right.data() + start, n);
                for (int i = start; i < start + n; ++i)
                    model.process (expectedLeft[(size_t)i], expectedRight[(size_t)i]);
            }

            if (blockSize >= 64)
            {
                EXPECT_GT (diffuser.getFlushedSpanCount(), 0) << "rate " << c.rate;
                // Some spans needed the flush and others did not, so both outcomes are covered by
                // the comparison below.
                EXPECT_GT (diffuser.getSpanCount(), diffuser.getFlushedSpanCount()) << "rate " << c.rate;
            }
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE (sameSample (left[(size_t)i], expectedLeft[(size_t)i]) && sameSample (right[(size_t)i], expectedRight[(size_t)i]))
                    << "rate " << c.rate << ", block " << blockSize << ", frame " << i << ": " << left[(size_t)i] << " / " << expectedLeft[(size_t)i]
                    << ", " << right[(size_t)i] << " / " << expectedRight[(size_t)i];
        }
}

/*
 * Checks the FFT analysis buffer and the onset confirmer built on it by recomputing what they
 * should produce in plainer ways and comparing the results. The buffer tests push samples one by
 * one, wait for the push that completes a frame, and hold its magnitudes against a direct DFT or a
 * scalar transform, the latter bit for bit. The confirmer tests feed audio together with proposed
 * onsets and sort the decisions into confirmed and expired ones. The later tests require that runs
 * of samples and single samples leave identical decisions, spectrum and flux, so a change to the
 * order of float operations can make them fail.
 */
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"
#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "fx/effects/micro_grain/FixedFftAnalysisBuffer.h"
#include "tests/fx/effects/micro_grain/OnsetSignals.h"

#include <gtest/gtest.h>

#include <cmath>

#include <array>

#include <limits>

#include <cstring>

#include <complex>
#include <random>
#include <string>

namespace
{
using marlume::fx::FixedFftAnalysisBuffer;
using marlume::fx::SpectralOnsetConfirmation;
using marlume::fx::SpectralOnsetConfirmer;
using marlume::test::onset::pi;
using marlume::test::onset::Signal;

// |DFT| / 256 of the Hann-windowed block, in double.
std::vector<double> referenceMagnitudes (const std::vector<float>& block)
{
    // A direct sum over every sample for every bin, quadratic in the block length but free of any
    // butterfly ordering that it could get wrong in the same way as the fast transform. A block of
    // 512 gives 257 bins, from DC up to and including Nyquist.
    const int n = (int)block.size();
    std::vector<double> result ((size_t)n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
        {
            // The divisor is n - 1 and not n, so the window is symmetric and both the first and
            // the last sample of the block get weight 0.
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
            sum += (double)block[(size_t)i] * w * std::polar (1.0, -2.0 * pi * k * i / n);
        }
        result[(size_t)k] = std::abs (sum) / 256.0;
    }
    return result;
}

TEST (FixedFftAnalysisBuffer, SpectrumMatchesADirectDftOfTheWindowedRingOldestFirst)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    // One full block plus one hop: frames complete at i = 511 and i = 639, which gives the two
    // frames counted below. The second shows that the ring is unrolled from its oldest sample
    // after it has wrapped.
    std::vector<float> input (512 + 128);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (float)(0.7 * std::sin (2.0 * pi * 37.0 * i / 512.0) + 0.3 * std::cos (2.0 * pi * 200.5 * i / 512.0)) + noise (random);

    FixedFftAnalysisBuffer buffer;
    buffer.prepare (44100.0);
    int frames = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Both channels carry the same sample, so folding them to one value gives that sample back
        // apart from rounding, and the reference can work on the input itself. The index starts at
        // 1000 so that the caller's sample number cannot be mistaken for a count of pushes.
        if (!buffer.pushStereo (input[i], input[i], 1000 + i))
            continue;
        ++frames;
        ASSERT_EQ (buffer.getLastFrameSample(), 1000 + i);
        // The 512 samples ending with the one just pushed: 0 to 511 for the first frame, 128 to
        // 639 for the second. The start cannot fall before the input, because no frame is expected
        // until 512 samples are in.
        const std::vector<float> block (input.begin() + (long)(i + 1 - 512), input.begin() + (long)(i + 1));
        const auto reference = referenceMagnitudes (block);
        for (std::size_t k = 0; k < reference.size(); ++k)
            ASSERT_NEAR (buffer.getMagnitudes()[k], reference[k], 2.0e-5) << "bin " << k << ", frame " << frames;
    }
    EXPECT_EQ (frames, 2);
    // A full-scale sine reads about half its amplitude through the Hann window.
    EXPECT_NEAR (buffer.getMagnitudes()[37], 0.35, 0.01);
}

// The transform one butterfly at a time, in float, stage after stage:
// t = w b, b = a - t, a = a + t with w = cos - i sin, as |X| / 256 per bin.
std::vector<float> scalarRadix2Magnitudes (const std::vector<float>& block)
{
    constexpr int n = FixedFftAnalysisBuffer::fftSize;
    std::vector<float> re ((size_t)n), im ((size_t)n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        // The butterflies run in place and need their input in bit-reversed order, nine bits for
        // 512 points. Index 1 goes to slot 256 and index 3 to slot 384.
        int reversed = 0;
        for (int bit = 0; bit < 9; ++bit)
            reversed |= ((i >> bit) & 1) << (8 - bit);
        // The window weight is worked out in double and rounded to float once, before the
        // multiplication. Rounding at another point could change the last bit, and the comparison
        // made with this result allows no difference.
        re[(size_t)reversed] = block[(size_t)i] * (float)(0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1)));
    }
    for (int size = 2; size <= n; size *= 2)
        for (int start = 0; start < n; start += size)
            for (int j = 0; j < size / 2; ++j)
            {
                // Scales j to a step on the full circle of n. In the stage of size 8, j = 1
                // becomes step 64 of 512, a phase of pi / 4.
                const double phase = 2.0 * pi * (j * (n / size)) / n;
                const float wr = (float)std::cos (phase), wi = (float)-std::sin (phase);
                const auto top = (size_t)(start + j), bottom = top + (size_t)size / 2;
                // Both products are taken before anything is stored, since each needs the old real
                // and imaginary parts of the bottom element.
                const float tr = wr * re[bottom] - wi * im[bottom];
                const float ti = wr * im[bottom] + wi * re[bottom];
                // The bottom element is written first because it needs the top one as it was
                // before tr and ti are added to it.
                re[bottom] = re[top] - tr;
                im[bottom] = im[top] - ti;
                re[top] += tr;
                im[top] += ti;
            }
    std::vector<float> result ((size_t)FixedFftAnalysisBuffer::binCount);
    // Uses the buffer's own magnitude function, so a mismatch in the comparison points to the
    // window, the ordering or the butterflies. The lane version of the magnitude has its own test
    // below.
    for (size_t k = 0; k < result.size(); ++k)
        result[k] = FixedFftAnalysisBuffer::magnitude (re[k], im[k]);
    return result;
}

TEST (FixedFftAnalysisBuffer, SpectrumIsTheScalarTransformBitForBit)
{
    // Noise bursts, a tone and silence, with both channels alike: the ring
    // holds the folded samples sqrt ((l^2 + r^2) / 2) with the sign of l.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (4096);
    // Each stretch of 1500 samples opens with 700 samples of noise that decays by a factor of e
    // every 200 samples, followed by 800 samples of the tone.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i % 1500 < 700 ? noise (random) * (float)std::exp (-(double)(i % 1500) / 200.0) : 0.3f * (float)std::sin (0.05 * (double)i);

    // Both forms of the transform: the baseline one, and the one for AVX
    // where the processor has it.
    for (const bool vex : {false, true})
    {
        FixedFftAnalysisBuffer buffer;
        buffer.prepare (48000.0);
        buffer.setVexFramesForTesting (vex);
        std::vector<float> folded;
        int frames = 0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const float x = input[i];
            // Written with the same float steps as the fold described above, so that rounding
            // agrees even for tiny samples whose squares lose bits.
            const float magnitude = std::sqrt ((x * x + x * x) * 0.5f);
            // Zeros of either sign enter as positive zero; other samples take the sign of the left
            // channel.
            folded.push_back (x == 0.0f ? 0.0f : (x < 0.0f ? -magnitude : magnitude));
            if (!buffer.pushStereo (x, x, i))
                continue;
            ++frames;
            const std::vector<float> block (folded.end() - FixedFftAnalysisBuffer::fftSize, folded.end());
            const auto expected = scalarRadix2Magnitudes (block);
            // Comparing bytes is stricter than comparing floats, as it also tells zero from
            // negative zero.
            ASSERT_EQ (std::memcmp (buffer.getMagnitudes().data(), expected.data(), sizeof (float) * expected.size()), 0)
                << "frame " << frames << (vex ? ", vex" : ", baseline");
        }
        // The first frame needs 512 samples and each later one 128 more: 1 + (4096 - 512) / 128 =
        // 29.
        EXPECT_EQ (frames, 29);
    }
}

TEST (FixedFftAnalysisBuffer, MagnitudesInLanesAreTheLibraryHypotsBitForBit)
{
    // Parts across the float range (tiny, denormal, huge enough to overflow
    // the float result), zeros of both signs and non-finite parts.
    std::mt19937 random (17);
    std::uniform_real_distribution<float> mantissa (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-150, 128);
    const float specials[]{0.0f, -0.0f, 1.0e-45f, -3.4e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 2.0e38f};
    for (int round = 0; round < 400; ++round)
    {
        std::array<float, FixedFftAnalysisBuffer::binCount> re{}, im{}, out{};
        for (std::size_t k = 0; k < re.size(); ++k)
        {
            // With a mantissa below 1 in size, exponent -150 lands at or under the smallest
            // denormal, while exponent 128 stays just inside the float range but lets the
            // hypotenuse of two such parts overflow.
            re[k] = std::ldexp (mantissa (random), exponent (random));
            // Independent exponents mostly leave one part so much larger that the other hardly
            // counts. Every third bin gets parts of similar size, so that both contribute to the
            // rounding.
            im[k] = k % 3 == 0 ? re[k] * 0.5f : std::ldexp (mantissa (random), exponent (random));
            // The special values move to other bins and rotate from round to round. In round 0
            // they sit at bins 0, 37, 74 and so on to 222 and take the first seven entries; in
            // round 1 they start at bin 36 with the second entry.
            if ((k + (std::size_t)round) % 37 == 0)
                im[k] = specials[(k / 37 + (std::size_t)round) % std::size (specials)];
        }
        // The length of 257 is one more than a multiple of any usual lane width, so the bin left
        // over at the end is checked as well.
        FixedFftAnalysisBuffer::magnitudesOf (re.data(), im.data(), out.data(), (int)re.size());
        for (std::size_t k = 0; k < re.size(); ++k)
        {
            const auto expected = FixedFftAnalysisBuffer::magnitude (re[k], im[k]);
            // A float comparison would reject a NaN even where both sides hold the same one, hence
            // the bytes.
            ASSERT_EQ (std::memcmp (&out[k], &expected, sizeof (float)), 0) << re[k] << ", " << im[k];
        }
    }
}

TEST (FixedFftAnalysisBuffer, FramesComeEvery128AnalysisSamplesAndEverySecondInputSampleFrom176400Hz)
{
    // Rate, decimation, input samples up to the first frame, and input samples per hop. A
    // decimation of 2 doubles both lengths, because 512 and 128 count analysis samples: 512 * 2 =
    // 1024 and 128 * 2 = 256.
    const std::tuple<double, int, int, int> cases[]{
        {44100.0, 1, 512, 128},
        {96000.0, 1, 512, 128},
        {176400.0, 2, 1024, 256},
        {192000.0, 2, 1024, 256},
    };
    for (const auto& [rate, decimation, firstFrame, hop] : cases)
    {
        FixedFftAnalysisBuffer buffer;
        buffer.prepare (rate);
        EXPECT_EQ (buffer.getDecimation(), decimation);
        EXPECT_EQ (buffer.getAnalysisRate(), rate / decimation);
        std::vector<int> framePushes;
        // Stops on the push that completes the fourth frame, so at 44.1 kHz the list must be
        // exactly 512, 640, 768 and 896. An extra frame in between would also fail the comparison.
        for (int push = 1; push <= firstFrame + 3 * hop; ++push)
            if (buffer.pushStereo (0.1f, 0.1f, (std::uint64_t)push))
                framePushes.push_back (push);
        EXPECT_EQ (framePushes, (std::vector<int>{firstFrame, firstFrame + hop, firstFrame + 2 * hop, firstFrame + 3 * hop})) << rate;
    }
}

double peakMagnitudeNear (const FixedFftAnalysisBuffer& buffer, double frequency)
{
    // Converts a frequency to its nearest bin at the analysis rate, not the input rate. 5 kHz at
    // 48 kHz is 53.3, so bins 50 to 56 are searched; the margin covers tones that fall between
    // bins, and the limits keep the search within 0 to 256.
    const int centre = (int)std::lround (frequency / buffer.getAnalysisRate() * 512.0);
    double peak = 0.0;
    for (int k = std::max (centre - 3, 0); k <= std::min (centre + 3, 256); ++k)
        peak = std::max (peak, (double)buffer.getMagnitudes()[(size_t)k]);
    return peak;
}

double analyseSine (double rate, double frequency)
{
    FixedFftAnalysisBuffer buffer;
    buffer.prepare (rate);
    // 4096 samples end exactly on a frame both with and without decimation, and the magnitudes
    // read afterwards are those of that last frame, well clear of the start of the sine.
    for (int n = 0; n < 4096; ++n)
    {
        const auto x = (float)(0.5 * std::sin (2.0 * pi * frequency * n / rate));
        buffer.pushStereo (x, x, (std::uint64_t)n);
    }
    // Where the tone appears after decimation: its distance from the nearest multiple of the
    // analysis rate. 60 kHz at 192 kHz is analysed at 96 kHz and lands on |60 - 96| = 36 kHz,
    // while 5 kHz rounds to multiple 0 and stays in place.
    const double folded = std::abs (frequency - rate / buffer.getDecimation() * std::round (frequency / (rate / buffer.getDecimation())));
    return peakMagnitudeNear (buffer, folded);
}

TEST (FixedFftAnalysisBuffer, DecimationLowPassesBeforeTakingEverySecondSample)
{
    // In band the decimated analysis reads what the full-rate one reads.
    EXPECT_NEAR (analyseSine (192000.0, 5000.0), analyseSine (48000.0, 5000.0), 0.25 * analyseSine (48000.0, 5000.0));
    // No decimation takes place at 44.1 kHz, so a tone near the top of the band must keep nearly
    // all of the 0.25 that an amplitude of 0.5 reads.
    EXPECT_GT (analyseSine (44100.0, 20000.0), 0.2);

    // 60 kHz would fold to 36 kHz: the fourth-order low-pass at 22 kHz keeps it 30 dB down.
    const double inBand = analyseSine (192000.0, 5000.0);
    const double aliased = analyseSine (192000.0, 60000.0);
    EXPECT_LT (20.0 * std::log10 (aliased / inBand), -30.0);
}

// Decisions in the order they were made. Expired ones are those that were decided without being
// confirmed.
struct ConfirmerRun
{
    std::vector<SpectralOnsetConfirmation> confirmed;
    std::vector<SpectralOnsetConfirmation> expired;
};

// Feeds the signal to both channels and proposes an onset at each listed sample, with a fixed
// strength of 0.6 and level of 0.4. The confirmer is not cleared first, so its state carries over
// from earlier use and stays readable afterwards.
ConfirmerRun runConfirmer (SpectralOnsetConfirmer& confirmer, const Signal& signal, const std::vector<std::uint64_t>& candidates)
{
    ConfirmerRun run;
    for (std::size_t n = 0; n < signal.samples.size(); ++n)
    {
        const bool fast = std::find (candidates.begin(), candidates.end(), n) != candidates.end();
        const float x = signal.samples[n];
        const auto r = confirmer.processStereo (x, x, fast, n, 0.6f, 0.4f);
        // These are EXPECT and not ASSERT because a fatal assertion needs a function that returns
        // void.
        EXPECT_EQ (r.fastTriggered, fast);
        EXPECT_EQ (r.decisionSample, n);
        if (r.decided)
            (r.confirmed ? run.confirmed : run.expired).push_back (r);
    }
    return run;
}

TEST (SpectralOnsetConfirmer, SilenceConfirmsNothingAndCandidatesExpireAfterSevenHops)
{
    // Seven hops of 128 samples are 896; at 192 kHz a hop spans 256 input samples, which makes
    // 1792.
    for (const auto& [rate, age] : {std::pair{44100.0, 896u}, std::pair{192000.0, 1792u}})
    {
        SpectralOnsetConfirmer confirmer;
        confirmer.prepare (rate);
        ASSERT_EQ (confirmer.getMaximumCandidateAge(), age);

        Signal silence (20000);
        const auto run = runConfirmer (confirmer, silence, {700, 3000, 3001});
        EXPECT_TRUE (run.confirmed.empty());
        ASSERT_EQ (run.expired.size(), 3u);
        const std::uint64_t onsets[]{700, 3000, 3001};
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (run.expired[i].onsetSample, onsets[i]);
            // A candidate is still alive when its age equals the maximum and expires one sample
            // later. At 44.1 kHz the one from 700 is given up at 1597, and those from 3000 and
            // 3001 at 3897 and 3898, each with its own decision.
            EXPECT_EQ (run.expired[i].decisionSample, onsets[i] + age + 1) << rate;
            // An expired decision reports a strength of 0 although the candidate was proposed with
            // 0.6.
            EXPECT_EQ (run.expired[i].candidateStrength, 0.0f);
        }
        EXPECT_EQ (confirmer.getLastFlux(), 0.0f);
    }
}

TEST (SpectralOnsetConfirmer, APeakConfirmsTheNearestCandidateBeforeItAndLeavesTheOther)
{
    const std::size_t hit = 8000;
    // Long enough for the last candidate, at 28000, to reach its expiry at 28897.
    Signal signal (30000);
    signal.drum (hit, 44100.0);

    SpectralOnsetConfirmer confirmer;
    confirmer.prepare (44100.0);
    const auto run = runConfirmer (confirmer, signal, {hit - 300, hit + 2, hit + 20000});

    ASSERT_EQ (run.confirmed.size(), 1u);
    const auto& c = run.confirmed.front();
    // Both 7700 and 8002 are pending when the drum's peak arrives, and the later one must win.
    EXPECT_EQ (c.onsetSample, hit + 2);
    EXPECT_GT (c.decisionSample, hit);
    EXPECT_LE (c.decisionSample, hit + 2 + 8 * 128);
    EXPECT_FLOAT_EQ (c.candidateStrength, 0.6f);
    EXPECT_FLOAT_EQ (c.candidateLevel, 0.4f);
    EXPECT_GE (c.flux, c.threshold);
    EXPECT_GE (c.confidence, 0.0f);
    EXPECT_LE (c.confidence, 1.0f);

    // The older candidate was passed over and runs out, and so does one in
    // the silence after the drum.
    ASSERT_EQ (run.expired.size(), 2u);
    EXPECT_EQ (run.expired[0].onsetSample, hit - 300);
    EXPECT_EQ (run.expired[1].onsetSample, hit + 20000);
}

TEST (SpectralOnsetConfirmer, ASeventeenthCandidateReplacesTheOldest)
{
    SpectralOnsetConfirmer confirmer;
    confirmer.prepare (44100.0);
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t s = 10; s < 27; ++s)
        candidates.push_back (s);
    const auto run = runConfirmer (confirmer, Signal (2000), candidates);
    // The candidates sit at samples 10 to 26. The one at 26 finds all sixteen slots taken and
    // pushes out the one at 10, which is dropped without an expiry of its own.
    ASSERT_EQ (run.expired.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (run.expired[i].onsetSample, 11 + i);
        EXPECT_EQ (run.expired[i].decisionSample, 11 + i + 897);
    }
}

TEST (SpectralOnsetConfirmer, ClearForgetsCandidatesAndFrames)
{
    SpectralOnsetConfirmer confirmer;
    confirmer.prepare (48000.0);
    Signal signal (25500);
    signal.drum (1000, 48000.0);
    runConfirmer (confirmer, signal, {25000});
    EXPECT_GT (confirmer.getAnalysisBuffer().getFrameCount(), 0u);
    // The candidate from 25000 is only 500 samples old here, within the limit of 896, so the
    // search returns its slot. A return value equal to the capacity means that none was found.
    EXPECT_LT (confirmer.findCandidateForPeak (25500), SpectralOnsetConfirmer::candidateCapacity);

    confirmer.clear();
    EXPECT_EQ (confirmer.getAnalysisBuffer().getFrameCount(), 0u);
    EXPECT_EQ (confirmer.findCandidateForPeak (25500), SpectralOnsetConfirmer::candidateCapacity);
    EXPECT_EQ (confirmer.getLastFlux(), 0.0f);
    EXPECT_EQ (confirmer.getLastThreshold(), 0.00015f);
    // The maximum age follows from the prepared rate, which clearing keeps.
    EXPECT_EQ (confirmer.getMaximumCandidateAge(), 896u);
}

// The two stages as the processor runs them: proposals from the transient
// detector, confirmed against the spectrum.
TEST (SpectralOnsetConfirmer, ConfirmsRealOnsetsProposedByTheTransientDetector)
{
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Material
    {
        const char* name;
        void (*write) (Signal&, std::size_t, double);
    };
    const Material materials[]{
        {"click", [] (Signal& s, std::size_t at, double rate)
         { s.click (at, rate); }},
        {"drum", [] (Signal& s, std::size_t at, double rate)
         { s.drum (at, rate); }},
        {"pluck", [] (Signal& s, std::size_t at, double rate)
         { s.pluck (at, rate); }},
    };
    for (const double rate : {44100.0, 48000.0, 192000.0})
    {
        for (const auto& material : materials)
        {
            SCOPED_TRACE (std::string (material.name) + " at " + std::to_string ((int)rate));
            marlume::fx::FastTransientDetector detector;
            detector.setSensitivity (0.5f);
            detector.prepare (rate);
            SpectralOnsetConfirmer confirmer;
            confirmer.setSensitivity (0.5f);
            confirmer.prepare (rate);

            // The onset comes after 0.3 s of silence and leaves 0.9 s behind it, far more than the
            // seven hops a candidate can wait, so its decision is reached before the signal ends.
            const auto at = (std::size_t) (0.3 * rate);
            Signal signal ((std::size_t) (1.2 * rate));
            material.write (signal, at, rate);

            std::vector<SpectralOnsetConfirmation> confirmed;
            std::uint64_t fired = 0;
            for (std::size_t n = 0; n < signal.samples.size(); ++n)
            {
                const float x = signal.samples[n];
                const auto t = detector.processStereo (x, x, n);
                if (t.fired)
                    fired = n;
                // The detector runs first on each sample, and its verdict goes to the confirmer
                // together with that same sample. A delay between the two would shift the onset
                // against the spectrum.
                const auto c = confirmer.processStereo (x, x, t.fired, t.sampleIndex, t.strength, t.level);
                if (c.decided)
                {
                    EXPECT_TRUE (c.confirmed) << "expired candidate at " << c.onsetSample;
                }
                if (c.decided && c.confirmed)
                    confirmed.push_back (c);
            }
            // Together with the check for expired candidates, this means that the detector's
            // proposals came down to a single one that the spectrum bore out.
            ASSERT_EQ (confirmed.size(), 1u);
            EXPECT_EQ (confirmed[0].onsetSample, fired);
            // The hop in input samples, since decision positions are counted at the input rate:
            // 128 at 48 kHz, 256 at 192 kHz.
            const auto hop = 128u * (std::uint64_t)confirmer.getAnalysisBuffer().getDecimation();
            EXPECT_GT (confirmed[0].decisionSample, fired);
            EXPECT_LE (confirmed[0].decisionSample, fired + 8 * hop);
            EXPECT_GT (confirmed[0].candidateLevel, 0.0f);
        }
    }
}
} // namespace

namespace
{
// Equality that tells zero from negative zero and accepts a NaN as equal to one with the same
// bits.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Compares field by field, because comparing the bytes of the whole struct would take in padding,
// whose contents are not defined.
bool sameDecision (const SpectralOnsetConfirmation& a, const SpectralOnsetConfirmation& b)
{
    return a.fastTriggered == b.fastTriggered && a.decided == b.decided && a.confirmed == b.confirmed && sameBits (a.confidence, b.confidence)
           && sameBits (a.flux, b.flux) && sameBits (a.threshold, b.threshold) && sameBits (a.candidateStrength, b.candidateStrength)
           && sameBits (a.candidateLevel, b.candidateLevel) && a.onsetSample == b.onsetSample && a.decisionSample == b.decisionSample;
}
} // namespace

// The processor hands the confirmer whole stretches with the transient
// detector's verdicts: the decisions of a run and the spectrum and flux it
// leaves must be those of one sample at a time, bit for bit, through drums
// that are confirmed, proposals in silence that expire, silence long enough
// to empty the ring, channels of different sign and size, hostile samples
// (NaN, ±Inf, ±32, denormals), runs from 1 to 4,096 samples that start
// anywhere in a hop, and the decimating rates.
TEST (SpectralOnsetConfirmer, RunsGiveTheSampleBySampleDecisionsBitForBit)
{
    // The twelve lengths add up to 5966, which is 78 past a multiple of both 128 and 256, so every
    // cycle through them starts at another place in the hop.
    const std::size_t runLengths[] = {1, 4096, 63, 64, 65, 127, 128, 129, 3, 511, 777, 2};
    for (const double rate : {48000.0, 192000.0})
    {
        const auto length = (std::size_t)(6.0 * rate);
        Signal signal (length);
        for (std::size_t at = (std::size_t)(0.1 * rate); at < length; at += (std::size_t)(0.7 * rate))
            signal.drum (at, rate, 0.7f, (unsigned)at);
        std::vector<float> left (length), right (length);
        // The last 1.5 s silent; before, hostile samples on the left, and a
        // right channel that is sometimes the louder one, as loud, of the other
        // sign or a negative zero.
        const auto silenceFrom = (std::size_t)(4.5 * rate);
        for (std::size_t n = 0; n < silenceFrom; ++n)
        {
            const auto x = signal.samples[n];
            switch (n % 30011)
            {
                case 5: left[n] = std::numeric_limits<float>::quiet_NaN(); break;
                case 6: left[n] = 32.0f; break;
                case 7: left[n] = -std::numeric_limits<float>::infinity(); break;
                case 9: left[n] = 1.0e-40f; break;
                default: left[n] = x; break;
            }
            // Built from the undisturbed sample and not from the left channel, so a hostile left
            // value meets an ordinary right one.
            right[n] = n % 3 == 0 ? -1.3f * x : n % 3 == 1 ? 0.5f * x : (n % 2 == 0 ? -x : -0.0f);
        }

        marlume::fx::FastTransientDetector detector;
        detector.prepare (rate);
        std::vector<marlume::fx::ThreeBandLevels> bands (length);
        std::vector<marlume::fx::FastTransientResult> onsets (length);
        // A single pass of the detector supplies the verdicts for both confirmers, so any
        // difference between them comes from the confirmers alone.
        detector.processRun (left.data(), right.data(), length, 0, bands.data(), onsets.data());
        // Proposals nothing confirms, in the silence too.
        for (std::size_t n = 1000; n < length; n += 20011)
        {
            // Only these three fields are overwritten; the sample index stays as the detector left
            // it. At 48 kHz four of the proposals, the first at 221121, fall in the silence that
            // starts at 216000.
            onsets[n].fired = true;
            onsets[n].strength = 0.4f;
            onsets[n].level = 0.1f;
        }

        // The sample-by-sample one takes the baseline form of the flux, the
        // runs the one for processors with AVX where this one has it.
        SpectralOnsetConfirmer single, run;
        for (auto* c : {&single, &run})
            c->prepare (rate);
        single.setVexFluxForTesting (false);
        std::vector<SpectralOnsetConfirmation> expected, got (length);
        int confirmed = 0, expired = 0;
        std::size_t n = 0;
        for (std::size_t pass = 0; n < length; ++pass)
        {
            const auto count = std::min (runLengths[pass % std::size (runLengths)], length - n);
            expected.clear();
            for (std::size_t k = n; k < n + count; ++k)
            {
                const auto& o = onsets[k];
                const auto decision = single.processStereo (left[k], right[k], o.fired, o.sampleIndex, o.strength, o.level);
                if (decision.decided)
                    expected.push_back (decision);
            }
            const auto decided = run.processRun (left.data() + n, right.data() + n, onsets.data() + n, count, got.data());
            // Fatal, because the loop below indexes the expected decisions by this count.
            ASSERT_EQ (decided, expected.size()) << rate << " at " << n;
            for (std::size_t i = 0; i < decided; ++i)
            {
                ASSERT_TRUE (sameDecision (got[i], expected[i])) << rate << " at " << n;
                (got[i].confirmed ? confirmed : expired) += 1;
            }
            n += count;
            const auto& a = single.getAnalysisBuffer();
            const auto& b = run.getAnalysisBuffer();
            // The state is compared after each run even when nothing was decided, so a drift shows
            // up at the run that caused it and not at some later decision.
            ASSERT_EQ (a.getFrameCount(), b.getFrameCount()) << rate << " at " << n;
            ASSERT_EQ (a.getLastFrameSample(), b.getLastFrameSample()) << rate << " at " << n;
            ASSERT_EQ (std::memcmp (a.getMagnitudes().data(), b.getMagnitudes().data(), sizeof (float) * a.getMagnitudes().size()), 0) << rate << " at " << n;
            ASSERT_TRUE (sameBits (single.getLastFlux(), run.getLastFlux()) && sameBits (single.getLastThreshold(), run.getLastThreshold())) << rate << " at " << n;
        }
        // Guards against a pass in which both sides agree only because hardly anything was
        // decided.
        EXPECT_GE (confirmed, 3) << rate;
        EXPECT_GE (expired, 2) << rate;
        EXPECT_EQ (run.getLastFlux(), 0.0f) << rate; // the silence emptied the ring
    }
}

// Each frame's flux, against its definition in scalar code: the rises of
// log1p (24 |X|) over the previous frame's, for bins 2..255 in bin order,
// summed in float and divided by the bin count. Drums, a tone and silence.
TEST (SpectralOnsetConfirmer, FluxIsTheMeanRiseOfTheLogMagnitudesBitForBit)
{
    Signal signal (40000);
    signal.drum (3000, 48000.0).drum (15000, 48000.0, 0.2f, 3);
    for (std::size_t n = 20000; n < 30000; ++n)
        signal.samples[n] += 0.3f * (float)std::sin (0.07 * (double)n);

    SpectralOnsetConfirmer confirmer;
    confirmer.prepare (48000.0);
    // Starts at zero, so the first frame is measured as a rise from silence.
    std::array<float, SpectralOnsetConfirmer::fluxBinCount> previous{};
    std::uint64_t frames = 0;
    int rising = 0;
    for (std::size_t n = 0; n < signal.samples.size(); ++n)
    {
        confirmer.processStereo (signal.samples[n], 0.5f * signal.samples[n], false, n, 0.0f, 0.0f);
        // Flux is compared only on the sample that completed a frame. No candidates are proposed,
        // so it must be updated without them.
        if (confirmer.getAnalysisBuffer().getFrameCount() == frames)
            continue;
        frames = confirmer.getAnalysisBuffer().getFrameCount();
        float sum = 0.0f;
        for (std::size_t k = 0; k < previous.size(); ++k)
        {
            const float v = std::log1p (24.0f * confirmer.getAnalysisBuffer().getMagnitudes()[k + 2]);
            // Only rises count: a bin going from 0 to 0.1 adds log1p (2.4), about 1.22, and adds
            // nothing when it falls back. Float addition depends on its order, so the terms must
            // be added bin by bin as here.
            sum += std::max (v - previous[k], 0.0f);
            previous[k] = v;
        }
        const float expected = sum / (float)SpectralOnsetConfirmer::fluxBinCount;
        ASSERT_TRUE (sameBits (confirmer.getLastFlux(), expected)) << "frame " << frames << ": " << confirmer.getLastFlux() << " vs " << expected;
        rising += expected > 0.0f ? 1 : 0;
    }
    EXPECT_GE (rising, 20);
}

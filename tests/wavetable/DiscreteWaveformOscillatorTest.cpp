/*
 * Checks the oscillator that plays one waveform of a discrete bank and crossfades when the
 * position or the bank changes. Control calls set a request, advanceTransition moves a running
 * fade on by one sample, and prepareRead takes a snapshot that the static readers turn into
 * samples at given phases. Expected values come from the bank's own views and single reads, so a
 * test can tell a wrong choice of waveform from a wrong read. Most tests start from playing(),
 * which returns an oscillator with no fade running.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/wavetable/WavetableTestSupport.h"

#include "wavetable/DiscreteWaveformOscillator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace marlume::wavetable::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int fadeLength = 576; // 12 ms at 48 kHz
// All of these lie in [0, 1), so they can be read with the flag that read8 passes as true; phases
// outside that range are read with false.
constexpr std::array<double, 8> phases{0.02, 0.13, 0.27, 0.36, 0.5, 0.64, 0.71, 0.88};

std::vector<WavetableLaneBackend> laneBackends()
{
    std::vector<WavetableLaneBackend> out{WavetableLaneBackend::scalar, WavetableLaneBackend::sse};

    // AVX is asked for at run time, because running its instructions on a CPU without them would
    // crash the test.
    if (juce::SystemStats::hasAVX())
        out.push_back (WavetableLaneBackend::avx);

    return out;
}

/** Bank bankId at selection, idle, on the full bank at 48 kHz and hz. */
DiscreteWaveformOscillator playing (int bankId, int selection, double hz = 220.0)
{
    DiscreteWaveformOscillator osc;
    osc.setBank (&fullBank());
    osc.prepare (rate);
    osc.setFrequency (hz);
    const int count = fullBank().getDiscreteSelectionCount (bankId);
    // Selection 5 of 16 becomes 5 / 15 = 0.333. The bank must hold at least two waveforms, or this
    // divides by zero. The position comes before selectBank because a bank change takes its
    // selection from the position.
    osc.setPosition ((float)selection / (float)(count - 1));
    osc.selectBank (bankId);
    osc.setPosition ((float)selection / (float)(count - 1));
    // Ends any fade the calls above started, so that the caller begins with a single waveform
    // sounding.
    osc.snapToRequested();
    return osc;
}

std::array<float, 8> read8 (const DiscreteWaveformOscillator& osc, WavetableLaneBackend backend = WavetableLaneBackend::scalar)
{
    // Reading does not move the oscillator on, so repeated calls without a control change or an
    // advance give the same values.
    std::array<float, 8> out{};
    DiscreteWaveformOscillator::readPreparedLanesHermite<8> (osc.prepareRead(), phases.data(), out.data(), true, backend);
    return out;
}

TEST (DiscreteWaveformOscillator, FadeLengthIsTwelveMilliseconds)
{
    // 44100 * 0.012 = 529.2 gives 529 samples. Zero, negative and NaN rates fall back to that
    // length, and a rate of 10 Hz, where 12 ms is 0.12 of a sample, still gets a fade of one
    // sample.
    const std::pair<double, int> cases[]{{44100.0, 529}, {48000.0, 576}, {0.0, 529}, {std::numeric_limits<double>::quiet_NaN(), 529}, {-1.0, 529}, {10.0, 1}};

    for (const auto& [r, length] : cases)
    {
        DiscreteWaveformOscillator osc;
        osc.prepare (r);
        EXPECT_EQ (osc.getTransitionLength(), length) << r;
    }
}

TEST (DiscreteWaveformOscillator, SelectionMovesOnlyPastTheHysteresis)
{
    ASSERT_EQ (fullBank().getDiscreteSelectionCount (1), 16);

    // With 15 steps between 16 waveforms, going up from 5 needs more than 5.58 / 15 = 0.372, so
    // 0.37 stays and 0.373 moves. Going down needs less than 4.42 / 15 = 0.2947, so 0.3 stays and
    // 0.294 moves. NaN lands on 0, and 7 is limited to the top position.
    struct Case
    {
        float position;
        int expected;
    };

    // Selection 5 of 16: the request moves at 0.08 of a step past a midpoint.
    const Case cases[]{{0.37f, 5}, {0.373f, 6}, {0.3f, 5}, {0.294f, 4}, {1.0f, 15}, {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {7.0f, 15}};

    for (const auto& c : cases)
    {
        // Each case needs a fresh oscillator, since the thresholds depend on the selection already
        // held.
        auto osc = playing (1, 5);
        ASSERT_EQ (osc.getSelection(), 5);
        osc.setPosition (c.position);
        EXPECT_EQ (osc.getRequestedSelection(), c.expected) << c.position;
        EXPECT_EQ (osc.isTransitionRunning(), c.expected != 5) << c.position;
    }

    auto four = playing (0, 0);
    four.setPosition (1.0f);
    EXPECT_EQ (four.getRequestedSelection(), 3);
    // Makes 3 the sounding selection, so the way down is tried from the far end. The hysteresis
    // must leave both ends reachable.
    four.snapToRequested();
    four.setPosition (0.0f);
    EXPECT_EQ (four.getRequestedSelection(), 0);
}

TEST (DiscreteWaveformOscillator, BankChangeTakesTheSelectionOfThePosition)
{
    auto osc = playing (1, 15);
    // The position is carried over, not the index: 15 does not exist in this bank, and position 1
    // means its last waveform, 6.
    osc.selectBank (4); // 7 waveforms at position 1
    EXPECT_EQ (osc.getRequestedBankId(), 4);
    EXPECT_EQ (osc.getSelection(), 6);
    EXPECT_EQ (osc.getBankId(), 4);
    EXPECT_EQ (osc.getPreviousBankId(), 1);
    EXPECT_EQ (osc.getTransitionRemaining(), fadeLength);

    osc.selectBank (99);
    EXPECT_EQ (osc.getRequestedBankId(), 4) << "ids are limited to the five banks";
}

TEST (DiscreteWaveformOscillator, ChangesDuringAFadeWaitAndOnlyTheLastSurvives)
{
    auto osc = playing (1, 5);
    const auto& bank = fullBank();

    osc.setPosition (6.0f / 15.0f);
    ASSERT_EQ (osc.getSelection(), 6);
    ASSERT_EQ (osc.getPreviousSelection(), 5);
    ASSERT_EQ (osc.getTransitionRemaining(), fadeLength);

    auto before = read8 (osc);
    float largestStep = 0.0f;
    // The phases stay fixed between steps, so any change in a lane comes from the fade alone. The
    // largest one is kept for the check at the end.
    const auto step = [&]
    {
        osc.advanceTransition();
        const auto now = read8 (osc);
        for (size_t lane = 0; lane < 8; ++lane)
            largestStep = std::max (largestStep, std::abs (now[lane] - before[lane]));
        before = now;
    };

    for (int i = 0; i < 100; ++i)
        step();

    osc.setPosition (8.0f / 15.0f); // waits
    EXPECT_EQ (osc.getSelection(), 6);
    EXPECT_EQ (osc.getRequestedSelection(), 8);
    osc.setPosition (10.0f / 15.0f); // replaces the waiting 8
    EXPECT_EQ (osc.getRequestedSelection(), 10);

    // Halfway through, the weight is 0.5 and the read is the mean.
    for (int i = 100; i < fadeLength / 2; ++i)
        step();

    const auto read = osc.prepareRead();
    EXPECT_EQ (read.currentWeight, 0.5f);
    std::array<float, 8> alone5{}, alone6{}, mixed{};
    // Places the outgoing view where the current one belongs, with no previous view and full
    // weight, so waveform 5 is read alone.
    DiscreteWaveformOscillator::readPreparedLanesHermite<8> ({read.previous, {}, 1.0f}, phases.data(), alone5.data(), true,
                                                             WavetableLaneBackend::scalar);
    DiscreteWaveformOscillator::readPreparedLanesHermite<8> ({read.current, {}, 1.0f}, phases.data(), alone6.data(), true,
                                                             WavetableLaneBackend::scalar);
    DiscreteWaveformOscillator::readPreparedLanesHermite<8> (read, phases.data(), mixed.data(), true, WavetableLaneBackend::scalar);

    for (size_t lane = 0; lane < 8; ++lane)
        EXPECT_NEAR (mixed[lane], 0.5f * (alone5[lane] + alone6[lane]), 1e-6f);

    for (int i = fadeLength / 2; i < fadeLength; ++i)
        step();

    // The waiting request starts from the waveform the first fade reached.
    EXPECT_EQ (osc.getSelection(), 10);
    EXPECT_EQ (osc.getPreviousSelection(), 6);
    // The step that ends the first fade also starts the second at its full length, with no idle
    // sample between them.
    EXPECT_EQ (osc.getTransitionRemaining(), fadeLength);
    EXPECT_EQ (osc.getPreviousView().samples, bank.getDiscreteMipReadView (1, 6, 220.0, rate).samples);

    for (int i = 0; i < fadeLength; ++i)
        step();

    EXPECT_FALSE (osc.isTransitionRunning());
    EXPECT_EQ (osc.getPreviousView().samples, nullptr);
    EXPECT_EQ (read8 (osc), read8 (playing (1, 10)));
    // smoothstep moves at most 1.5 / 576 per sample: no step jumps between waveforms.
    EXPECT_LT (largestStep, 4.0f * 1.5f / fadeLength);
}

TEST (DiscreteWaveformOscillator, WithoutABankSelectionsSwitchAtOnceWithTheCatalogueCounts)
{
    DiscreteWaveformOscillator osc;
    osc.prepare (rate);
    osc.selectBank (4); // 7 waveforms in the catalogue
    osc.setPosition (1.0f);
    EXPECT_EQ (osc.getSelection(), 6);
    EXPECT_EQ (osc.getBankId(), 4);
    EXPECT_FALSE (osc.isTransitionRunning());
    EXPECT_EQ (read8 (osc)[3], 0.0f);

    // The choice made without a bank is kept and gets its view now. There was nothing audible to
    // fade from, so it starts at once.
    osc.setBank (&fullBank());
    EXPECT_TRUE (DiscreteWaveformOscillator::viewIsValid (osc.getCurrentView()));
    // No frequency was set on this oscillator, hence the 0.0 in the expected view.
    EXPECT_EQ (osc.getCurrentView().samples, fullBank().getDiscreteMipReadView (4, 6, 0.0, rate).samples);
    EXPECT_FALSE (osc.isTransitionRunning());

    osc.setBank (nullptr);
    EXPECT_FALSE (DiscreteWaveformOscillator::viewIsValid (osc.getCurrentView()));
    EXPECT_EQ (osc.getCurrentView().gain, 1.0f);
}

TEST (DiscreteWaveformOscillator, BothViewsFollowTheFrequencyDuringAFade)
{
    auto osc = playing (2, 3, 100.0);
    osc.setPosition (9.0f / 15.0f);
    ASSERT_TRUE (osc.isTransitionRunning());
    // Changes the pitch in mid-fade. If only the new waveform followed, the outgoing one would
    // keep the harmonics chosen for 100 Hz and alias at 3000 Hz.
    osc.setFrequency (3000.0);

    const auto& bank = fullBank();
    EXPECT_EQ (osc.getCurrentView().samples, bank.getDiscreteMipReadView (2, 9, 3000.0, rate).samples);
    EXPECT_EQ (osc.getPreviousView().samples, bank.getDiscreteMipReadView (2, 3, 3000.0, rate).samples);
    // The ceiling is 21600 Hz, so at 3000 Hz at most 7 harmonics may remain: 7 reach 21000, while
    // 8 would reach 24000.
    EXPECT_LT (osc.getCurrentView().harmonicLimit * 3000.0, 0.45 * rate + 1e-6);

    // Lane reads on every backend and lane count agree with single reads.
    const auto read = osc.prepareRead();
    std::array<double, 8> wrapped{};
    // Spreads the phases from -1.9 to 2.4, so the readers have to wrap them themselves.
    for (size_t lane = 0; lane < 8; ++lane)
        wrapped[lane] = phases[lane] * 5.0 - 2.0;

    for (const auto backend : laneBackends())
    {
        std::array<float, 8> out8{}, out4{}, out2{};
        DiscreteWaveformOscillator::readPreparedLanesHermite<8> (read, wrapped.data(), out8.data(), false, backend);
        DiscreteWaveformOscillator::readPreparedLanesHermite<4> (read, wrapped.data(), out4.data(), false, backend);
        DiscreteWaveformOscillator::readPreparedLanesHermite<2> (read, wrapped.data(), out2.data(), false, backend);

        for (size_t lane = 0; lane < 8; ++lane)
        {
            const float previous = WavetableBank::getDiscreteSample (read.previous, wrapped[lane], WavetableInterpolation::hermite);
            const float current = WavetableBank::getDiscreteSample (read.current, wrapped[lane], WavetableInterpolation::hermite);
            const float expected = previous + (current - previous) * read.currentWeight;
            ASSERT_NEAR (out8[lane], expected, 1e-5f);
            // The narrower reads take the leading phases of the same array, so they share the
            // expected values of the first lanes.
            if (lane < 4)
            {
                ASSERT_NEAR (out4[lane], expected, 1e-5f);
            }
            if (lane < 2)
            {
                ASSERT_NEAR (out2[lane], expected, 1e-5f);
            }
        }
    }
}

// A settled VCO reads one lane over a run of samples. Each sample must be
// the single read's value bit for bit: with and without a fade, a level
// blend, a sine mix and a gain below 1, phase offsets that take the reads
// outside [0, 1) or make them not finite, a phase of -0, and runs that cross
// the reader's chunks of phases.
TEST (DiscreteWaveformOscillator, PhaseRunsEqualSingleReadsExactly)
{
    const auto& bank = fullBank();
    // The fixed seed makes a failing trial repeatable, and the trace below names it.
    juce::Random random (515);
    int levelBlends = 0, sineMixes = 0, fades = 0;

    for (int trial = 0; trial < 160; ++trial)
    {
        SCOPED_TRACE (trial);
        // Spreads the pitch evenly by octaves from 20 Hz up to 24000 Hz; a draw of 0.5 gives about
        // 693 Hz.
        const double frequency = 20.0 * std::pow (1200.0, random.nextDouble());
        DiscreteWaveformOscillator::PreparedRead read;
        read.current = bank.getDiscreteMipReadView (random.nextInt (5), random.nextInt (16), frequency, rate);
        // The remainders by 3, 5 and 7 fall together in some trials: 52 leaves 1, 2 and 3, so it
        // has a fade, a reduced gain and a sine mix at once.
        if (trial % 3 == 1)
        {
            read.previous = bank.getDiscreteMipReadView (random.nextInt (5), random.nextInt (16), frequency, rate);
            read.currentWeight = random.nextFloat();
        }
        if (trial % 5 == 2)
            read.current.gain = random.nextFloat();
        if (trial % 7 == 3)
            read.current.sineMix = 1.5f * random.nextFloat();

        levelBlends += read.current.levelBlend > 0.0f ? 1 : 0;
        sineMixes += read.current.sineMix > 0.0f ? 1 : 0;
        fades += read.previous.samples != nullptr ? 1 : 0;

        const double offsets[]{ 0.0, 0.0, 6.0 * random.nextDouble() - 3.0, std::numeric_limits<double>::quiet_NaN() };
        const double offset = offsets[trial % 4];
        // The increment stays below 1, so a single subtraction is enough to wrap the phase.
        const double increment = random.nextDouble() * (trial % 2 == 0 ? 0.02 : 0.45);
        double phase = trial % 11 == 0 ? -0.0 : random.nextDouble();
        double runPhase = phase;

        const int samples = 1 + random.nextInt (150);
        std::vector<float> out ((std::size_t) samples);
        DiscreteWaveformOscillator::renderPreparedPhaseRunHermite (read, runPhase, increment, offset, out.data(), samples);

        for (int s = 0; s < samples; ++s)
        {
            // The offset is added for the read only and never stored in the phase. A NaN offset
            // therefore leaves the phase finite, and it can still be compared after the run.
            const double at = phase + offset;
            float expected = WavetableBank::getDiscreteSample (read.current, at, WavetableInterpolation::hermite);
            if (read.previous.samples != nullptr)
            {
                const float previous = WavetableBank::getDiscreteSample (read.previous, at, WavetableInterpolation::hermite);
                expected = previous + (expected - previous) * read.currentWeight;
            }
            // Compares bytes because == would accept 0 for -0 and would reject two identical NaNs.
            ASSERT_EQ (std::memcmp (&expected, &out[(std::size_t) s], sizeof (float)), 0)
                << "sample " << s << ": " << out[(std::size_t) s] << " vs " << expected;

            // Must repeat the reader's arithmetic exactly, since the final phases are compared
            // without tolerance. For example, 0.9 + 0.45 wraps to 0.35, and exactly 1 becomes 0.
            const double stepped = phase + increment;
            phase = stepped >= 1.0 ? stepped - 1.0 : stepped;
        }

        ASSERT_EQ (runPhase, phase);
    }

    // Proves that the random trials really reached the special cases; without these counts the
    // test could pass on plain reads alone.
    EXPECT_GT (levelBlends, 10);
    EXPECT_GT (sineMixes, 10);
    EXPECT_GT (fades, 30);
}

TEST (DiscreteWaveformOscillator, AudioThreadCallsNeitherAllocateNorLock)
{
    auto osc = playing (1, 0, 80.0);
    std::array<double, 8> lanePhases{};
    std::array<float, 8> out{};
    float sum = 0.0f;
    // The lane backend is chosen at prepare; the first question reads the
    // CPU's description, which is no part of the audio thread's work.
    const auto avx = juce::SystemStats::hasAVX();

    // Counting starts only after the oscillator is built and the CPU queried, so it covers just
    // the loop and the final snap.
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int n = 0; n < 24000; ++n)
    {
        // Climbs eight octaves, from 80 Hz to nearly 20480 Hz, so the views have to change level
        // many times while fades run.
        osc.setFrequency (80.0 * std::pow (2.0, n / 3000.0));
        osc.setPosition (0.5f + 0.5f * (float)std::sin (n * 0.001));
        // Selects banks 0 to 4 in turn, at samples 0, 5000, 10000, 15000 and 20000.
        if (n % 5000 == 0)
            osc.selectBank (n / 5000);

        for (size_t lane = 0; lane < 8; ++lane)
            lanePhases[lane] = std::fmod (phases[lane] + n * 0.003, 1.0);

        const auto read = osc.prepareRead();
        DiscreteWaveformOscillator::readPreparedLanesHermite<8> (read, lanePhases.data(), out.data(), true,
                                                                 avx ? WavetableLaneBackend::avx : WavetableLaneBackend::sse);
        DiscreteWaveformOscillator::readPreparedLanesHermite<2> (read, lanePhases.data(), out.data(), false,
                                                                 WavetableLaneBackend::scalar);
        // Gathers a value from the reads, so that a NaN or infinity in lane 0 at any sample still
        // shows in the last check.
        sum += out[0];
        osc.advanceTransition();
    }

    osc.snapToRequested();

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::wavetable::test

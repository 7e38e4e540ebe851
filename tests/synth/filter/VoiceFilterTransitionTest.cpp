// Type crossfades and the analog path's fades, checked against filters that
// play the source and the destination on their own.

#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>

using namespace marlume::test::filter;
using marlume::synth::FilterCoreTestAccess;
using marlume::synth::FilterStereoSample;

namespace
{
/** A filter that has played stereo noise for a while. */
VoiceFilter playing (double rate, const FilterParameters& p, Noise& noise, int samples = 600)
{
    VoiceFilter filter;
    startNote (filter, rate, p);
    for (int n = 0; n < samples; ++n)
        step (filter, noise(), noise());
    return filter;
}

double raisedCosine (int n, int length)
{
    return 0.5 - 0.5 * std::cos (M_PI * (double)n / (double)length);
}
} // namespace

// The crossfade is the raised-cosine mix of the source type, which plays on,
// and the destination, which starts from rest: the first sample is pure
// source, sample n has weight 0.5 − 0.5·cos(πn/L), and afterwards the filter
// is the destination alone.
TEST (VoiceFilterTransition, TypeChangeCrossfadesSourceIntoFreshDestination)
{
    struct Case
    {
        FilterType from;
        FilterType to;
        int expectedLength;
    };
    for (const auto& c : {Case{FilterType::lowPass24, FilterType::highPass, 2880}, Case{FilterType::lowPass24, FilterType::comb, 4800},
                          Case{FilterType::formant, FilterType::lowPass36, 4800}, Case{FilterType::lowPass18, FilterType::bandPass, 2880}})
    {
        Noise noise (5);
        auto p = filterParameters (c.from, 900.0f, 0.4f);
        auto filter = playing (48000.0, p, noise);

        auto source = filter;
        auto destination = filter;
        p.type = static_cast<std::int32_t> (c.to);
        filter.setParameters (p, false);
        destination.setParameters (p, true); // every core from rest, no fade

        ASSERT_TRUE (Access::transitionActive (filter));
        EXPECT_EQ (Access::transitionLength (filter), c.expectedLength);

        for (int n = 0; n < c.expectedLength; ++n)
        {
            const auto l = noise(), r = noise();
            const auto out = step (filter, l, r);
            const auto y = step (source, l, r);
            const auto z = step (destination, l, r);
            const auto w = raisedCosine (n, c.expectedLength);
            if (n == 0)
            {
                ASSERT_TRUE (sameSample (out, y));
            }
            ASSERT_NEAR (out.left, y.left * (1.0 - w) + z.left * w, 2.0e-6) << n;
            ASSERT_NEAR (out.right, y.right * (1.0 - w) + z.right * w, 2.0e-6) << n;
            ASSERT_EQ (Access::transitionActive (filter), n + 1 < c.expectedLength);
        }
        EXPECT_EQ (Access::currentType (filter), c.to);

        for (int n = 0; n < 500; ++n)
        {
            const auto l = noise(), r = noise();
            ASSERT_TRUE (sameSample (step (filter, l, r), step (destination, l, r))) << n;
        }
    }
}

TEST (VoiceFilterTransition, RequestDuringACrossfadeStartsWhenItEnds)
{
    Noise noise (6);
    auto p = filterParameters (FilterType::lowPass24, 1200.0f, 0.3f);
    auto filter = playing (48000.0, p, noise);

    p.type = static_cast<std::int32_t> (FilterType::highPass);
    filter.setParameters (p, false);
    for (int n = 0; n < 1000; ++n)
        step (filter, noise(), noise());
    p.type = static_cast<std::int32_t> (FilterType::bandPass);
    filter.setParameters (p, false);
    EXPECT_EQ (Access::destinationType (filter), FilterType::highPass);

    for (int n = 1000; n < 2880; ++n)
        step (filter, noise(), noise());
    EXPECT_EQ (Access::currentType (filter), FilterType::highPass);
    EXPECT_TRUE (Access::transitionActive (filter));
    EXPECT_EQ (Access::destinationType (filter), FilterType::bandPass);
    EXPECT_TRUE (Access::destinationUsesSecondStage (filter));

    // The control is idle by now, yet the new destination stage gets its own
    // (uncompensated) cutoff before its first sample.
    step (filter, noise(), noise());
    EXPECT_FLOAT_EQ (FilterCoreTestAccess::cutoff (Access::svfDestination (filter), 0), 1200.0f);
    EXPECT_NEAR (FilterCoreTestAccess::cutoff (Access::svf (filter), 0), 1200.0f / (0.56504f * 0.259259f + 0.43496f), 0.05f);

    for (int n = 1; n < 2880; ++n)
        step (filter, noise(), noise());
    EXPECT_FALSE (Access::transitionActive (filter));
    EXPECT_EQ (Access::currentType (filter), FilterType::bandPass);
}

// Between two state-variable types the destination runs in a second stage
// that starts as a copy of the first; the first stage continues from the
// second's state when the crossfade ends.
TEST (VoiceFilterTransition, StateVariableCrossfadeRunsTwoStagesFromOneState)
{
    Noise noise (7);
    auto p = filterParameters (FilterType::lowPass12, 700.0f, 0.5f);
    auto filter = playing (48000.0, p, noise);

    p.type = static_cast<std::int32_t> (FilterType::notch);
    filter.setParameters (p, false);
    const auto& first = Access::svf (filter);
    const auto& second = Access::svfDestination (filter);
    for (const int c : {0, 1})
    {
        EXPECT_NE (FilterCoreTestAccess::bandState (first, c), 0.0f);
        EXPECT_EQ (FilterCoreTestAccess::bandState (second, c), FilterCoreTestAccess::bandState (first, c));
        EXPECT_EQ (FilterCoreTestAccess::lowState (second, c), FilterCoreTestAccess::lowState (first, c));
    }

    for (int n = 0; n + 1 < 2880; ++n)
        step (filter, noise(), noise());
    EXPECT_NE (FilterCoreTestAccess::bandState (first, 0), FilterCoreTestAccess::bandState (second, 0));
    step (filter, noise(), noise());
    EXPECT_FALSE (Access::transitionActive (filter));
    for (const int c : {0, 1})
    {
        EXPECT_EQ (FilterCoreTestAccess::bandState (first, c), FilterCoreTestAccess::bandState (second, c));
        EXPECT_EQ (FilterCoreTestAccess::lowState (first, c), FilterCoreTestAccess::lowState (second, c));
    }
}

TEST (VoiceFilterTransition, ImmediateTypeChangeResetsEveryCoreWithoutAFade)
{
    Noise noise (8);
    auto p = filterParameters (FilterType::lowPass24, 600.0f, 0.6f);
    auto filter = playing (48000.0, p, noise);
    p.type = static_cast<std::int32_t> (FilterType::highPass);
    filter.setParameters (p, true);
    EXPECT_FALSE (Access::transitionActive (filter));
    EXPECT_EQ (FilterCoreTestAccess::stages (Access::ladder (filter))[0][0], 0.0f);

    VoiceFilter fresh;
    startNote (fresh, 48000.0, p);
    for (int n = 0; n < 1000; ++n)
    {
        const auto l = noise(), r = noise();
        ASSERT_TRUE (sameSample (step (filter, l, r), step (fresh, l, r))) << n;
    }
}

TEST (VoiceFilterTransition, AnalogFlagBeforeTheFirstSampleSwitchesAtOnce)
{
    const auto clean = filterParameters (FilterType::lowPass24, 1500.0f, 0.5f);
    const auto analog = filterParameters (FilterType::lowPass24, 1500.0f, 0.5f, true);

    VoiceFilter late, early;
    startNote (late, 48000.0, clean);
    late.setParameters (analog, false);
    startNote (early, 48000.0, analog);

    Noise noise (9);
    for (int n = 0; n < 2000; ++n)
    {
        const auto l = noise(), r = noise();
        ASSERT_TRUE (sameSample (step (late, l, r), step (early, l, r))) << n;
        ASSERT_TRUE (Access::analogActive (late));
        ASSERT_EQ (Access::analogFadeRemaining (late), 0);
    }
}

// Mid-note the analog path fades in over the whole samples of 0.1 s, from
// pure clean; it is the steady path after the fade's last sample.
TEST (VoiceFilterTransition, AnalogFlagMidNoteFadesOverATenthOfASecond)
{
    Noise noise (10);
    auto p = filterParameters (FilterType::lowPass24, 1500.0f, 0.5f);
    auto filter = playing (44100.0, p, noise);
    auto clean = filter;

    p.analog = true;
    filter.setParameters (p, false);
    for (int n = 0; n < 4410; ++n)
    {
        const auto l = noise(), r = noise();
        const auto out = step (filter, l, r);
        const auto reference = step (clean, l, r);
        if (n == 0)
        {
            ASSERT_TRUE (sameSample (out, reference));
        }
        ASSERT_EQ (Access::analogActive (filter), n == 4409) << n;
        ASSERT_EQ (Access::analogFadeRemaining (filter), 4409 - n);
    }

    // And back: a fade of the same length towards clean, with the analog
    // cores playing on.
    p.analog = false;
    filter.setParameters (p, false);
    step (filter, noise(), noise());
    EXPECT_EQ (Access::analogFadeRemaining (filter), 4409);
    EXPECT_TRUE (Access::analogActive (filter));
}

// Batches never run on a voice that wants the analog path, but they start
// the voice's note: an analog switch afterwards fades in as it would after
// per-voice rendering.
TEST (VoiceFilterTransition, AnalogSwitchAfterBatchOnlyRenderingFades)
{
    std::array<VoiceFilter, 4> filters;
    const VoiceFilter::Group group{&filters[0], &filters[1], &filters[2], &filters[3]};
    auto p = filterParameters (FilterType::lowPass24, 1500.0f, 0.5f);
    for (auto& f : filters)
        startNote (f, 44100.0, p);

    Noise noise (11);
    VoiceFilter::LaneSamples left, right, outLeft, outRight;
    const auto render = [&]
    {
        for (std::size_t i = 0; i < 4; ++i)
            left[i] = right[i] = noise();
        return VoiceFilter::processDynamicFilterBatch (group, left, right, outLeft, outRight);
    };

    for (int n = 0; n < 256; ++n)
        ASSERT_TRUE (render());
    EXPECT_TRUE (Access::hasProcessed (filters[0]));

    p.analog = true;
    filters[0].setParameters (p, false);
    for (int n = 0; n < 4410; ++n)
    {
        ASSERT_FALSE (render());
        ASSERT_EQ (Access::analogActive (filters[0]), n == 4409) << n;
    }
}

// Comb and Formant have no analog core: the analog side is mixed out over the
// type crossfade (reaching the clean result on its last sample), and the filter
// then stays clean without a further fade.
TEST (VoiceFilterTransition, ChangeToCombMixesTheAnalogSideOut)
{
    Noise noise (12);
    auto p = filterParameters (FilterType::lowPass24, 800.0f, 0.5f, true);
    auto filter = playing (48000.0, p, noise);
    ASSERT_TRUE (Access::analogActive (filter));

    p.type = static_cast<std::int32_t> (FilterType::comb);
    auto cleanComb = filter;
    filter.setParameters (p, false);
    auto cleanParameters = p;
    cleanParameters.analog = false;
    cleanComb.setParameters (cleanParameters, true);

    for (int n = 0; n < 4800; ++n)
    {
        const auto l = noise(), r = noise();
        const auto out = step (filter, l, r);
        const auto reference = step (cleanComb, l, r);
        ASSERT_EQ (Access::analogFadeRemaining (filter), 0);
        if (n == 4799)
        {
            // Pure clean: the clean crossfade's own last sample, within a
            // hair of the comb alone.
            EXPECT_NEAR (out.left, reference.left, 1.0e-5f);
            EXPECT_NEAR (out.right, reference.right, 1.0e-5f);
            EXPECT_GT (std::abs (out.left), 1.0e-4f);
        }
        else
        {
            ASSERT_TRUE (Access::analogActive (filter)) << n;
        }
    }

    for (int n = 0; n < 2000; ++n)
    {
        const auto l = noise(), r = noise();
        ASSERT_TRUE (sameSample (step (filter, l, r), step (cleanComb, l, r))) << n;
        ASSERT_FALSE (Access::analogActive (filter));
        ASSERT_EQ (Access::analogFadeRemaining (filter), 0);
    }
}

// Judgement kept in the code: on the analog path a crossfade between two
// state-variable types gives the destination its own analog stage, so the
// source stage advances once per sample and keeps its own coefficients.
TEST (VoiceFilterTransition, AnalogStateVariableCrossfadeKeepsTheSourceAtItsRate)
{
    Noise noise (13);
    auto p = filterParameters (FilterType::lowPass12, 1000.0f, 0.3f, true);
    auto filter = playing (48000.0, p, noise);
    auto source = filter;

    p.type = static_cast<std::int32_t> (FilterType::highPass);
    filter.setParameters (p, false);
    EXPECT_TRUE (Access::destinationUsesSecondStage (filter));

    // The source stage plays on exactly as an LP 12 that never changed type.
    for (int n = 0; n < 2879; ++n)
    {
        const auto l = noise(), r = noise();
        step (filter, l, r);
        step (source, l, r);
        ASSERT_EQ (FilterCoreTestAccess::bandState (Access::analogSvf (filter), 0), FilterCoreTestAccess::bandState (Access::analogSvf (source), 0)) << n;
        ASSERT_EQ (FilterCoreTestAccess::cutoff (Access::analogSvf (filter), 0), FilterCoreTestAccess::cutoff (Access::analogSvf (source), 0));
    }
}

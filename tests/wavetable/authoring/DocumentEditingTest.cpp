/*
 * Exercises the operations that edit a document in place, along with saving under a new name and
 * conditioning a range of frames. Documents are built from a formula of frame and sample index, so
 * expected values can be worked out by hand or read from an untouched copy. Refused edits go
 * through one helper that checks the message and compares the document before and after, which
 * means a partly applied edit fails as well.
 */
#include "wavetable/authoring/Document.h"
#include "wavetable/authoring/FrameEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace marlume::wavetable::authoring
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// Frames lie one after another, so sample n of frame f is at f * frameSize + n. The formula must
// stay within -1 to +1: fromFrames() refuses anything else, and the default document would then be
// returned along with a failed expectation.
Document documentOf (int frameSize, int frames, const std::function<double (int, int)>& sample)
{
    std::vector<float> samples ((std::size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] = (float)sample (f, n);

    Document document;
    EXPECT_TRUE (Document::fromFrames ("Edit", frameSize, samples, SourceKind::wavImport, "label", document).wasOk());
    return document;
}

// The frame index is not checked here, so callers must pass one that exists.
float peakOf (const Document& document, int frame)
{
    float peak = 0.0f;
    for (int n = 0; n < document.frameSize; ++n)
        peak = std::max (peak, std::abs (document.samples[(std::size_t) (frame * document.frameSize + n)]));
    return peak;
}

/** A refused operation leaves the Document exactly as it was. */
void expectRefused (Document& document, const std::function<juce::Result (Document&)>& operation, const char* message)
{
    // A copy keeps the id, so the comparison afterwards can cover the whole document and not just
    // its samples.
    const auto before = document;
    EXPECT_EQ (operation (document).getErrorMessage(), message);
    EXPECT_TRUE (document == before) << message;
}
} // namespace

TEST (UserWavetableEditing, HarmonicsReportAmplitudeAndPhase)
{
    // The list holds the harmonics strictly below half the frame size, but at most 64 of them. A
    // frame of 64 gives 31 and one of 128 gives 63, while 256 would allow 127 and is cut to 64.
    EXPECT_EQ (documentOf (64, 1, [] (int, int)
                           { return 0.0; })
                   .harmonics (0)
                   .size(),
               31u);
    EXPECT_EQ (documentOf (128, 1, [] (int, int)
                           { return 0.0; })
                   .harmonics (0)
                   .size(),
               63u);
    EXPECT_EQ (documentOf (256, 1, [] (int, int)
                           { return 0.0; })
                   .harmonics (0)
                   .size(),
               64u);
    EXPECT_EQ (documentOf (2048, 1, [] (int, int)
                           { return 0.0; })
                   .harmonics (0)
                   .size(),
               64u);

    // Frame 0 is silent and frame 1 holds only harmonic 3, so reading the wrong frame would show
    // at once. Entry i describes harmonic i + 1, which puts harmonic 3 at index 2.
    const auto document = documentOf (256, 2, [] (int f, int n)
                                      { return f == 1 ? 0.5 * std::cos (twoPi * 3 * n / 256 + 1.0) : 0.0; });
    // A frame index outside the document gives an empty list, on either side of the range.
    EXPECT_TRUE (document.harmonics (2).empty());
    EXPECT_TRUE (document.harmonics (-1).empty());

    const auto harmonics = document.harmonics (1);
    EXPECT_NEAR (harmonics[2].amplitude, 0.5f, 1e-5f);
    // Phase is measured against a cosine, so the 1.0 added inside the cosine above comes back
    // unchanged.
    EXPECT_NEAR (harmonics[2].phase, 1.0f, 1e-4f);
    EXPECT_NEAR (harmonics[1].amplitude, 0.0f, 1e-5f);
    // Exactly 0, with no tolerance: a harmonic made of nothing but rounding noise must not report
    // the arbitrary angle of that noise.
    EXPECT_EQ (harmonics[1].phase, 0.0f);
}

TEST (UserWavetableEditing, SetHarmonicReplacesOneHarmonicOnly)
{
    // Two harmonics are present so that removing the third can be seen to leave the fifth alone.
    auto document = documentOf (256, 1, [] (int, int n)
                                { return 0.5 * std::cos (twoPi * 3 * n / 256 + 1.0) + 0.3 * std::sin (twoPi * 5 * n / 256); });
    ASSERT_TRUE (document.setHarmonic (0, 3, 0.0, 0.0).wasOk());
    const auto harmonics = document.harmonics (0);
    EXPECT_NEAR (harmonics[2].amplitude, 0.0f, 1e-6f);
    EXPECT_NEAR (harmonics[4].amplitude, 0.3f, 1e-5f);
    // A sine is a cosine a quarter of a cycle late, hence minus half pi.
    EXPECT_NEAR (harmonics[4].phase, -1.5707963f, 1e-4f);

    // Harmonic 2 at full scale over a full sine rises above 1 and is scaled
    // back to exactly 1.
    auto loud = documentOf (64, 1, [] (int, int n)
                            { return std::sin (twoPi * n / 64); });
    ASSERT_TRUE (loud.setHarmonic (0, 2, 1.0, 0.0).wasOk());
    // The sum sin x + cos 2x reaches -2 at sample 48, where both terms are -1, so the whole frame
    // is halved. The peak has to be exactly 1, because even the next float above it would make the
    // document invalid.
    EXPECT_EQ (peakOf (loud, 0), 1.0f);
    EXPECT_TRUE (loud.validate().wasOk());

    constexpr auto message = "Invalid harmonic amplitude or phase.";
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 32, 0.5, 0.0); },
        message); // not below N / 2
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 0, 0.5, 0.0); },
        message);
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (1, 1, 0.5, 0.0); },
        message);
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 1, 1.01, 0.0); },
        message);
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 1, -0.1, 0.0); },
        message);
    // Just beyond pi, so the phase is refused and not wrapped round into range.
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 1, 0.5, 3.2); },
        message);
    // NaN compares false against both ends of a range, so a check that only looks for values
    // outside the limits would let it through.
    expectRefused (
        loud, [] (Document& d)
        { return d.setHarmonic (0, 1, std::nan (""), 0.0); },
        message);
    // Half the frame size would allow harmonics up to 1023 here, so it is the cap of 64 that
    // refuses number 65.
    auto wide = documentOf (2048, 1, [] (int, int)
                            { return 0.0; });
    expectRefused (
        wide, [] (Document& d)
        { return d.setHarmonic (0, 65, 0.5, 0.0); },
        message);
}

TEST (UserWavetableEditing, DrawLineWritesAStraightStroke)
{
    auto document = documentOf (64, 2, [] (int, int)
                                { return 0.25; });
    // Drawn from right to left on purpose: the end points may come in either order, and both are
    // written exactly as given.
    ASSERT_TRUE (document.drawLine (1, 10, 1.0f, 2, -1.0f).wasOk());
    const float* frame = document.samples.data() + 64;
    EXPECT_EQ (frame[2], -1.0f);
    EXPECT_EQ (frame[10], 1.0f);
    // Sample 6 lies halfway between 2 and 10, so it gets the mean of -1 and 1. The samples just
    // outside the stroke, 1 and 11, must keep their old value.
    EXPECT_FLOAT_EQ (frame[6], 0.0f);
    EXPECT_EQ (frame[1], 0.25f);
    EXPECT_EQ (frame[11], 0.25f);
    EXPECT_EQ (document.samples[10], 0.25f); // frame 0 untouched

    // A stroke that starts and ends on the same sample has no length to interpolate over, and the
    // first of its two values is the one written.
    ASSERT_TRUE (document.drawLine (0, 7, 0.5f, 7, -0.5f).wasOk());
    EXPECT_EQ (document.samples[7], 0.5f);

    constexpr auto message = "Invalid waveform stroke.";
    expectRefused (
        document, [] (Document& d)
        { return d.drawLine (2, 0, 0.0f, 1, 0.0f); },
        message);
    expectRefused (
        document, [] (Document& d)
        { return d.drawLine (0, 0, 0.0f, 64, 0.0f); },
        message);
    expectRefused (
        document, [] (Document& d)
        { return d.drawLine (0, -1, 0.0f, 3, 0.0f); },
        message);
    // Levels beyond full scale are refused, not limited to 1.
    expectRefused (
        document, [] (Document& d)
        { return d.drawLine (0, 0, 1.5f, 3, 0.0f); },
        message);
    expectRefused (
        document, [] (Document& d)
        { return d.drawLine (0, 0, 0.0f, 3, std::nanf ("")); },
        message);
}

TEST (UserWavetableEditing, BakeShapesAndConditions)
{
    // Frame f carries f + 1 cycles, so the frames can be told apart. The offset of 0.1 gives the
    // removal of the mean something to do and puts the peak near 0.5.
    const auto source = documentOf (256, 3, [] (int f, int n)
                                    { return 0.4 * std::sin (twoPi * (f + 1) * n / 256) + 0.1; });

    // A default Bake asks for nothing, so not a single bit may change, even with -1 selecting all
    // frames.
    auto unchanged = source;
    ASSERT_TRUE (unchanged.bake (Bake{}, -1).wasOk());
    EXPECT_TRUE (unchanged == source);

    auto normalised = source;
    Bake normalise;
    normalise.normalise = true;
    // Only frame 1 is selected: its peak rises from about 0.5 to 0.94, while frame 0 keeps the
    // peak it had.
    ASSERT_TRUE (normalised.bake (normalise, 1).wasOk());
    EXPECT_NEAR (peakOf (normalised, 1), 0.94f, 1e-6f);
    EXPECT_EQ (peakOf (normalised, 0), peakOf (source, 0));

    Bake identity;
    identity.phase = 1.0;
    auto shifted = source;
    // Exact equality is asked for, so a read position that came back slightly off after the full
    // turn would fail by blending neighbouring samples.
    ASSERT_TRUE (shifted.bake (identity, -1).wasOk());
    EXPECT_TRUE (shifted == source); // a whole cycle reads every sample where it was

    Bake half;
    half.phase = 0.5;
    half.removeDc = true;
    auto halfway = source;
    ASSERT_TRUE (halfway.bake (half, 0).wasOk());
    for (int n = 0; n < 256; ++n) // a sine shifted by half a cycle is negated; its offset removed
        ASSERT_NEAR (halfway.samples[(std::size_t)n], -(source.samples[(std::size_t)n] - 0.1f), 1e-5f);

    // The folding curve itself is not pinned down here, only that the result stays valid and that
    // a sample on the rising slope has moved.
    Bake fold;
    fold.fold = 1.0;
    auto folded = source;
    ASSERT_TRUE (folded.bake (fold, 2).wasOk());
    EXPECT_TRUE (folded.validate().wasOk());
    EXPECT_NE (folded.samples[(std::size_t) (2 * 256 + 10)], source.samples[(std::size_t) (2 * 256 + 10)]);

    Bake bend;
    bend.bend = 0.5; // read position squared
    // On this ramp each value equals its own read position. Sample 32 sits at 0.5, which squares
    // to 0.25, so the value of sample 16 is read there.
    auto bent = documentOf (64, 1, [] (int, int n)
                            { return n / 64.0; });
    ASSERT_TRUE (bent.bake (bend, 0).wasOk());
    EXPECT_NEAR (bent.samples[32], 0.25f, 1e-6f);

    constexpr auto message = "Invalid bake amount or frame selection.";
    auto target = source;
    // These rows rely on the order of Bake's members. Each puts a single number out of range and
    // leaves the others neutral, so that number alone must cause the refusal.
    for (const auto& bad : {Bake{1.5, 0, 0, false, false}, Bake{0, -1.1, 0, false, false}, Bake{0, 0, -0.1, false, false},
                            Bake{0, 0, 1.1, false, false}, Bake{std::nan (""), 0, 0, false, false}})
        expectRefused (
            target, [bad] (Document& d)
            { return d.bake (bad, -1); },
            message);
    // The frame selection is checked even when the Bake asks for nothing. Index 3 is one past the
    // last frame, and below zero only -1 has a meaning.
    expectRefused (
        target, [] (Document& d)
        { return d.bake (Bake{}, 3); },
        message);
    expectRefused (
        target, [] (Document& d)
        { return d.bake (Bake{}, -2); },
        message);
}

TEST (UserWavetableEditing, FrameTransforms)
{
    // All 192 values differ: frame 0 runs from 0.1 to about 0.198 and frame 1 begins at 0.2. A
    // sample taken from a wrong place therefore cannot pass by chance.
    const auto source = documentOf (64, 3, [] (int f, int n)
                                    { return (f + 1) * 0.1 + n / 640.0; });

    auto inverted = source;
    ASSERT_TRUE (inverted.transform (FrameTransform::invert, -1).wasOk());
    for (std::size_t i = 0; i < source.samples.size(); ++i)
        ASSERT_EQ (inverted.samples[i], -source.samples[i]);

    auto reversed = source;
    ASSERT_TRUE (reversed.transform (FrameTransform::reverseCycle, 1).wasOk());
    // Reversing a cycle keeps sample 0 where it is and swaps n with 64 - n, so sample 1 of the
    // frame takes the value of sample 63. Index 65 reads from 127 for that reason.
    EXPECT_EQ (reversed.samples[64], source.samples[64]);
    EXPECT_EQ (reversed.samples[65], source.samples[127]);
    EXPECT_EQ (reversed.samples[0 + 1], source.samples[1]);
    // Reversing the same frame again must restore the document exactly, which also shows that the
    // other two frames were left alone.
    ASSERT_TRUE (reversed.transform (FrameTransform::reverseCycle, 1).wasOk());
    EXPECT_TRUE (reversed == source);

    auto reordered = source;
    ASSERT_TRUE (reordered.transform (FrameTransform::reverseFrameOrder, -1).wasOk());
    // With three frames the outer two change places and the middle one stays.
    EXPECT_EQ (reordered.samples[0], source.samples[128]);
    EXPECT_EQ (reordered.samples[64], source.samples[64]);
    EXPECT_EQ (reordered.samples[128], source.samples[0]);

    constexpr auto message = "Invalid frame transform or scope.";
    auto target = source;
    // Changing the order of frames needs all of them, so this transform accepts only the scope -1.
    expectRefused (
        target, [] (Document& d)
        { return d.transform (FrameTransform::reverseFrameOrder, 0); },
        message);
    expectRefused (
        target, [] (Document& d)
        { return d.transform (FrameTransform::invert, 3); },
        message);
    expectRefused (
        target, [] (Document& d)
        { return d.transform (FrameTransform::invert, -2); },
        message);
    // The cast makes a value that matches no transform, while the scope is valid, so the refusal
    // comes from the transform alone.
    expectRefused (
        target, [] (Document& d)
        { return d.transform ((FrameTransform)3, -1); },
        message);
}

TEST (UserWavetableEditing, FrameCountOperationsStopAt256)
{
    // One frame below the limit: a single operation reaches 256 and the next has to be refused.
    // The level cycles through seven steps, so neighbouring frames differ and a misplaced copy is
    // noticed.
    auto document = documentOf (64, 255, [] (int f, int n)
                                { return std::sin (twoPi * n / 64) * (f % 7) / 7.0; });
    auto duplicated = document;
    ASSERT_TRUE (duplicated.duplicateFrame (3).wasOk());
    EXPECT_EQ (duplicated.getFrameCount(), 256);
    // The copy goes directly behind its original, so new frames 3 and 4 are equal.
    EXPECT_TRUE (std::equal (duplicated.samples.begin() + 3 * 64, duplicated.samples.begin() + 4 * 64, duplicated.samples.begin() + 4 * 64));
    // What was frame 4 and later has moved up by one, with nothing lost or overwritten.
    EXPECT_TRUE (std::equal (duplicated.samples.begin() + 5 * 64, duplicated.samples.end(), document.samples.begin() + 4 * 64));
    expectRefused (
        duplicated, [] (Document& d)
        { return d.duplicateFrame (0); },
        "Cannot duplicate this frame (maximum 256).");

    auto added = document;
    // The new frame follows the given one, so it becomes frame 255. It holds a sine at 0.94, and
    // sample 16 of 64 is its crest.
    ASSERT_TRUE (added.addFrame (254).wasOk());
    EXPECT_EQ (added.getFrameCount(), 256);
    EXPECT_EQ (added.samples[255 * 64 + 16], (float)(0.94 * std::sin (twoPi * 16 / 64)));
    expectRefused (
        added, [] (Document& d)
        { return d.addFrame (0); },
        "Cannot add a frame (maximum 256).");
    // This document still has room for a frame, so here the index is what fails: 255 is one past
    // the last frame, although the message names the maximum.
    expectRefused (
        document, [] (Document& d)
        { return d.addFrame (255); },
        "Cannot add a frame (maximum 256).");

    // Both ends of the range are included, so 2 to 2 keeps one frame.
    auto kept = document;
    ASSERT_TRUE (kept.keepFrames (2, 2).wasOk());
    EXPECT_EQ (kept.getFrameCount(), 1);
    EXPECT_TRUE (std::equal (kept.samples.begin(), kept.samples.end(), document.samples.begin() + 2 * 64));
    expectRefused (
        document, [] (Document& d)
        { return d.keepFrames (3, 2); },
        "Invalid frame range.");
    // Valid indices end at 254, and a range reaching past them is refused, not shortened.
    expectRefused (
        document, [] (Document& d)
        { return d.keepFrames (0, 255); },
        "Invalid frame range.");
}

TEST (UserWavetableEditing, InterpolateFramesMixesSampleBySample)
{
    // A ramp against a constant makes the expected mean different at each sample.
    const auto two = documentOf (64, 2, [] (int f, int n)
                                 { return f == 0 ? n / 64.0 : -0.5; });

    auto three = two;
    // Three frames spread over two old ones sit at positions 0, 0.5 and 1. The outer two must be
    // exact copies, and sample 32 of the middle one is (0.5 - 0.5) / 2 = 0.
    ASSERT_TRUE (three.interpolateFrames (3).wasOk());
    ASSERT_EQ (three.getFrameCount(), 3);
    for (int n = 0; n < 64; ++n)
    {
        EXPECT_EQ (three.samples[(std::size_t)n], two.samples[(std::size_t)n]);
        EXPECT_FLOAT_EQ (three.samples[(std::size_t) (64 + n)], (two.samples[(std::size_t)n] + two.samples[(std::size_t) (64 + n)]) / 2);
        EXPECT_EQ (three.samples[(std::size_t) (128 + n)], two.samples[(std::size_t) (64 + n)]);
    }

    auto one = two;
    // With a single frame there is no distance to spread over, and the first old frame is the one
    // kept.
    ASSERT_TRUE (one.interpolateFrames (1).wasOk());
    EXPECT_TRUE (std::equal (one.samples.begin(), one.samples.end(), two.samples.begin()));
    EXPECT_EQ (one.getFrameCount(), 1);

    auto same = two;
    // Asking for the present count must not alter anything, id included.
    ASSERT_TRUE (same.interpolateFrames (2).wasOk());
    EXPECT_TRUE (same == two);

    auto many = two;
    ASSERT_TRUE (many.interpolateFrames (256).wasOk());
    EXPECT_EQ (many.getFrameCount(), 256);

    expectRefused (
        many, [] (Document& d)
        { return d.interpolateFrames (0); },
        "Frame count must be 1-256.");
    expectRefused (
        many, [] (Document& d)
        { return d.interpolateFrames (257); },
        "Frame count must be 1-256.");
}

TEST (UserWavetableEditing, SaveAsGivesANewIdentity)
{
    const auto document = documentOf (64, 2, [] (int, int n)
                                      { return std::sin (twoPi * n / 64); });
    Document a, b;
    // Both copies end up with the same name, since spaces around it are trimmed, so only the id
    // tells them apart.
    ASSERT_TRUE (document.saveAs ("  Copy ", a).wasOk());
    ASSERT_TRUE (document.saveAs ("Copy", b).wasOk());
    EXPECT_NE (a.id, document.id);
    EXPECT_NE (a.id, b.id);
    EXPECT_EQ (a.name, "Copy");
    EXPECT_EQ (a.sourceKind, document.sourceKind);
    EXPECT_EQ (a.sourceLabel, document.sourceLabel);
    EXPECT_EQ (a.samples, document.samples);

    // By now a holds a good copy, so a refusal that cleared or half filled its output would be
    // noticed.
    const auto before = a;
    EXPECT_EQ (document.saveAs ("   ", a).getErrorMessage(), "Enter a table name of 1-64 characters.");
    EXPECT_TRUE (a == before);

    auto broken = document;
    // Members are public, so a document can become invalid after it was made. saveAs() therefore
    // has to check the samples it copies as well as the new name.
    broken.samples[0] = 2.0f;
    EXPECT_EQ (broken.saveAs ("Copy", a).getErrorMessage(), "Cycle samples must be finite and within -1 to +1.");
    EXPECT_TRUE (a == before);
}

TEST (UserWavetableEditing, ConditionUsesOneGainForTheRange)
{
    // Three frames of four samples with means 0, 0.3 and 0.75. Only the last one goes beyond full
    // scale.
    std::vector<float> samples{0.5f, -0.5f, 0.5f, -0.5f, 0.2f, 0.4f, 0.2f, 0.4f, 3.0f, 0.0f, 0.0f, 0.0f};
    auto normalised = samples;
    // The end of the range is excluded, so 0 to 2 covers the first two frames.
    detail::condition (normalised, 4, 0, 2, true, true);
    // The second frame's mean 0.3 is removed; the loudest frame sets the gain.
    EXPECT_FLOAT_EQ (normalised[0], 0.94f);
    // 0.2 less the mean 0.3 is -0.1, and the shared gain 0.94 / 0.5 turns it into -0.188. A gain
    // of its own would have lifted this frame to 0.94 and lost the balance between the frames.
    EXPECT_NEAR (normalised[4], -0.1f * 0.94f / 0.5f, 1e-6f);
    EXPECT_EQ (normalised[8], 3.0f); // outside the range

    auto limited = samples;
    // With both options off the limit still applies: the peak of 3 sets a gain of one third.
    detail::condition (limited, 4, 2, 3, false, false);
    EXPECT_FLOAT_EQ (limited[8], 1.0f); // a peak above 1 comes back to 1
    EXPECT_EQ (limited[0], 0.5f);

    auto empty = samples;
    // An empty range has no peak to derive a gain from, so the samples must come back unchanged.
    detail::condition (empty, 4, 2, 2, true, true);
    EXPECT_EQ (empty, samples);
}
} // namespace marlume::wavetable::authoring

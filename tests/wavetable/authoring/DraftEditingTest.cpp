/*
 * Checks the editing of wavetable drafts: undo and redo within their limits, saving a draft as a
 * new table, changing one harmonic, and choosing, deleting and blending frames. Documents are
 * built from formulas, so expected samples can be computed without the code under test. The
 * history tests wrap silent documents in tagged snapshots and read the tags back to see which
 * entries survive, and in what order. Refusals are checked by their message and, in several tests,
 * by comparing the document with a copy.
 */
#include "wavetable/authoring/DraftFrames.h"
#include "wavetable/authoring/DraftHistory.h"
#include "wavetable/authoring/DraftSave.h"
#include "wavetable/authoring/HarmonicEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace marlume::wavetable::authoring
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double pi = 3.141592653589793238463;

// Lays the frames end to end, so sample n of frame f lands at f * frameSize + n. The check inside
// is an EXPECT because GoogleTest's ASSERT macros need a function returning void; a rejected
// document is therefore still returned.
Document tableOf (int frameSize, int frames, const std::function<double (int, int)>& sample, const juce::String& name = "Draft")
{
    std::vector<float> samples ((std::size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] = (float) sample (f, n);

    Document document;
    EXPECT_TRUE (Document::fromFrames (name, frameSize, samples, SourceKind::newTable, {}, document).wasOk());
    return document;
}

// Takes the frame count before the frame size, the reverse of tableOf. The tag becomes both the
// document's name and nameText; the samples are silent because the history tests look at sizes and
// order.
DraftSnapshot snapshotOf (int frames, int frameSize, const juce::String& tag)
{
    return { tableOf (frameSize, frames, [] (int, int) { return 0.0; }, tag), 0, tag };
}

std::vector<juce::String> tagsOf (const std::vector<DraftSnapshot>& stack)
{
    std::vector<juce::String> tags;
    for (const auto& entry : stack)
        tags.push_back (entry.nameText);
    return tags;
}

float sampleOf (const Document& document, int frame, int n)
{
    return document.samples[(std::size_t) (frame * document.frameSize + n)];
}
} // namespace

TEST (WavetableDraftHistory, KeepsSixteenEntriesAndDropsTheOldestUndo)
{
    DraftHistory history;
    // Tags run from 0 to 16, so the seventeenth checkpoint pushes out "0" and leaves "1" at the
    // front.
    for (int i = 0; i < 17; ++i)
        history.checkpoint (snapshotOf (1, 64, juce::String (i)));

    ASSERT_EQ (history.getUndoStack().size(), 16u);
    EXPECT_EQ (history.getUndoStack().front().nameText, "1");
    EXPECT_EQ (history.getUndoStack().back().nameText, "16");

    // Undo moves entries across without losing any; both stacks count.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (history.undo (snapshotOf (1, 64, "current" + juce::String (i))).has_value());
    // Each undo takes one entry off the undo stack and puts the snapshot passed in on the redo
    // stack: 13 + 3 = 16.
    EXPECT_EQ (history.getUndoStack().size() + history.getRedoStack().size(), 16u);
}

TEST (WavetableDraftHistory, FullSizeDraftsKeepFourAndTrimUndoBeforeRedo)
{
    DraftHistory history;
    // One snapshot holds 256 * 2048 = 524,288 samples, so four reach 2,097,152 exactly and the
    // fifth drops "big0", long before 16 entries are kept.
    for (int i = 0; i < 5; ++i)
        history.checkpoint (snapshotOf (256, 2048, "big" + juce::String (i)));
    EXPECT_EQ (tagsOf (history.getUndoStack()), (std::vector<juce::String> { "big1", "big2", "big3", "big4" }));

    // Small entries below large currents: once the undo stack runs empty, the
    // oldest redo entry goes.
    DraftHistory mixed;
    for (int i = 0; i < 5; ++i)
        mixed.checkpoint (snapshotOf (1, 64, "small" + juce::String (i)));
    ASSERT_TRUE (mixed.undo (snapshotOf (1, 64, "tiny")).has_value());
    // The undo above returned "small4"; these return "small3", "small2" and "small1". The redo
    // stack then holds "tiny" and three big entries, 3 * 524,288 + 64 samples, so "small0" still
    // fits.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (mixed.undo (snapshotOf (256, 2048, "big" + juce::String (i))).has_value());
    EXPECT_EQ (tagsOf (mixed.getUndoStack()), (std::vector<juce::String> { "small0" }));

    // Four big and "tiny" would exceed 2,097,152 samples: "tiny" goes, the
    // undo stack being empty by then.
    const auto restored = mixed.undo (snapshotOf (256, 2048, "big3"));
    ASSERT_TRUE (restored.has_value());
    EXPECT_EQ (restored->nameText, "small0");
    EXPECT_TRUE (mixed.getUndoStack().empty());
    EXPECT_EQ (tagsOf (mixed.getRedoStack()), (std::vector<juce::String> { "big0", "big1", "big2", "big3" }));

    // Exactly 2,097,152 samples stay.
    ASSERT_TRUE (mixed.redo (snapshotOf (256, 2048, "big4")).has_value());
    // Redo took "big3" from the back of its stack and stored "big4" for undo, so one big entry
    // here and three there make 4 * 524,288.
    EXPECT_EQ (tagsOf (mixed.getUndoStack()), (std::vector<juce::String> { "big4" }));
    EXPECT_EQ (tagsOf (mixed.getRedoStack()), (std::vector<juce::String> { "big0", "big1", "big2" }));
}

TEST (WavetableDraftHistory, UndoRedoCarryTheTypedNameAndAnEditClearsRedo)
{
    DraftHistory history;
    EXPECT_FALSE (history.undo (snapshotOf (1, 64, "x")).has_value());
    EXPECT_FALSE (history.canRedo()); // nothing kept by an empty undo

    auto first = snapshotOf (1, 64, "typed before");
    first.document.name = "stored name";
    first.selectedFrame = 0;
    history.checkpoint (first);
    history.checkpoint (snapshotOf (2, 64, "second"));

    // Returns "second" and keeps "now" for redo. The next call hands "second" back in and returns
    // the first snapshot, which leaves two redo entries.
    auto undone = history.undo (snapshotOf (3, 64, "now"));
    undone = history.undo (*undone);
    ASSERT_TRUE (undone.has_value());
    EXPECT_EQ (undone->nameText, "typed before");
    EXPECT_EQ (undone->document.name, "stored name");
    EXPECT_EQ (history.getRedoStack().size(), 2u);

    const auto redone = history.redo (*undone);
    ASSERT_TRUE (redone.has_value());
    EXPECT_EQ (redone->nameText, "second");
    EXPECT_TRUE (history.canRedo());

    // The checkpoint discards the waiting "now" and puts "second" above the first snapshot, hence
    // two undo entries.
    history.checkpoint (*redone);
    EXPECT_FALSE (history.canRedo());
    EXPECT_EQ (history.getUndoStack().size(), 2u);
}

TEST (WavetableDraftSave, BakesTheUnappliedShapeOnTheScopeAndConditionsEveryFrame)
{
    // Frame 0 a sine, frame 1 the same sine riding on a DC offset.
    const auto draft = tableOf (64, 2, [] (int f, int n) { return 0.5 * std::sin (twoPi * n / 64) + (f == 1 ? 0.2 : 0.0); });
    const auto before = draft;

    DraftSave save;
    save.settings.phase = 0.25; // a quarter cycle: the sine becomes a cosine
    save.settings.removeDc = true;
    save.settings.normalise = true;
    save.scope = 0;

    Document saved;
    ASSERT_TRUE (save.run (draft, "  Bright  ", saved).wasOk());
    EXPECT_TRUE (draft == before);
    EXPECT_EQ (saved.name, "Bright");
    EXPECT_NE (saved.id, draft.id);
    EXPECT_TRUE (saved.validate().wasOk());

    // Shape on frame 0 only; DC removed and both normalised together to 0.94.
    for (int n = 0; n < 64; n += 8)
    {
        // Without the offset both frames peak at 0.5, so one shared gain of 0.94 / 0.5 = 1.88
        // suits both. At n = 0 the shifted frame reads 0.94 and the other 0.
        EXPECT_NEAR (sampleOf (saved, 0, n), 0.94 * std::cos (twoPi * n / 64), 1e-5) << n;
        EXPECT_NEAR (sampleOf (saved, 1, n), 0.94 * std::sin (twoPi * n / 64), 1e-5) << n;
    }

    // Each save is a further table.
    Document again;
    ASSERT_TRUE (save.run (draft, "Bright", again).wasOk());
    EXPECT_NE (again.id, saved.id);
}

TEST (WavetableDraftSave, RefusesBadNamesAndAmountsWithoutOutput)
{
    const auto draft = tableOf (64, 1, [] (int, int n) { return std::sin (twoPi * n / 64); });
    const Document untouched;

    struct Case
    {
        juce::String name;
        double phase;
        const char* message;
    };
    // Four spaces are refused like an empty name, 65 characters is one past the limit, and a tab
    // is not accepted inside a name. The last case has a good name, so its error comes from the
    // phase.
    const Case cases[] = {
        { "", 0.0, "Enter a table name of 1-64 characters." },
        { "    ", 0.0, "Enter a table name of 1-64 characters." },
        { juce::String::repeatedString ("n", 65), 0.0, "Enter a table name of 1-64 characters." },
        { "tab\there", 0.0, "Enter a table name of 1-64 characters." },
        { "Fine", 1.5, "Invalid bake amount or frame selection." },
    };
    for (const auto& c : cases)
    {
        DraftSave save;
        save.settings.phase = c.phase;
        auto saved = untouched;
        // A successful juce::Result has an empty error message, so this comparison also fails if a
        // bad input is accepted.
        EXPECT_EQ (save.run (draft, c.name, saved).getErrorMessage(), c.message) << c.name;
        EXPECT_TRUE (saved == untouched);
    }

    DraftSave outside;
    outside.scope = 1;
    Document saved;
    EXPECT_EQ (outside.run (draft, "Fine", saved).getErrorMessage(), "Invalid bake amount or frame selection.");
}

TEST (WavetableHarmonicEdit, PhasesAreLimitedToPiAndFailuresShowTheirMessage)
{
    // -0.9 cos: the fundamental's bin is negative real, analysed as the
    // float nearest pi, which lies above pi in double.
    auto document = tableOf (2048, 1, [] (int, int n) { return -0.9 * std::cos (twoPi * n / 2048); });
    // The harmonics start at the fundamental, so index 0 here is harmonic 1 for setHarmonic and
    // applyTo.
    const auto analysed = document.harmonics (0)[0];
    ASSERT_NEAR (std::abs ((double) analysed.phase), pi, 1e-6);
    // Tried on a copy: setHarmonic refuses the phase as analysed, so fromGraph has to bring it
    // into range before applyTo can succeed.
    auto raw = document;
    EXPECT_TRUE (raw.setHarmonic (0, 1, 0.5, (double) analysed.phase).failed());

    const auto edit = HarmonicEdit::fromGraph (analysed, 0.5);
    const auto result = edit.applyTo (document, 0, 1);
    ASSERT_TRUE (result.wasOk());
    EXPECT_EQ (edit.statusText (result), "Edited draft");
    EXPECT_NEAR (sampleOf (document, 0, 0), -0.5f, 1e-4f);
    EXPECT_NEAR (document.harmonics (0)[0].amplitude, 0.5f, 1e-4f);

    // A failing call reports its own message.
    const auto refused = edit.applyTo (document, 0, 1024);
    // The edit that worked for harmonic 1 is refused at 1024, the Nyquist bin of a 2048-sample
    // frame.
    EXPECT_EQ (edit.statusText (refused), "Invalid harmonic amplitude or phase.");
}

TEST (WavetableHarmonicEdit, TheUntouchedValueComesFromTheAnalysis)
{
    // An amplitude the slider would round (12.3 %) survives a phase-only edit.
    auto document = tableOf (2048, 1, [] (int, int n) { return 0.12345 * std::cos (3.0 * twoPi * n / 2048 + 0.3); });
    const auto third = document.harmonics (0)[2];
    const auto phaseOnly = HarmonicEdit::fromPhaseSlider (third, 45.0);
    EXPECT_FALSE (phaseOnly.amplitudeLimited);
    ASSERT_TRUE (phaseOnly.applyTo (document, 0, 3).wasOk());
    EXPECT_NEAR (document.harmonics (0)[2].amplitude, 0.12345f, 1e-5f);
    EXPECT_NEAR (document.harmonics (0)[2].phase, (float) (pi / 4.0), 1e-4f);

    // Analyses the edited document afresh, so the phase carried over is the pi / 4 just written.
    // The slider's 20 is a percentage and becomes 0.2.
    const auto amplitudeOnly = HarmonicEdit::fromAmplitudeSlider (document.harmonics (0)[2], 20.0);
    ASSERT_TRUE (amplitudeOnly.applyTo (document, 0, 3).wasOk());
    EXPECT_NEAR (document.harmonics (0)[2].phase, (float) (pi / 4.0), 1e-4f);
    EXPECT_NEAR (document.harmonics (0)[2].amplitude, 0.2f, 1e-5f);

    // A full-scale square's fundamental is 4 / pi: written as 1, and said so.
    auto square = tableOf (2048, 1, [] (int, int n) { return n < 1024 ? 1.0 : -1.0; });
    const auto fundamental = square.harmonics (0)[0];
    ASSERT_GT (fundamental.amplitude, 1.2f);
    const auto limited = HarmonicEdit::fromPhaseSlider (fundamental, 0.0);
    EXPECT_TRUE (limited.amplitudeLimited);
    EXPECT_EQ (limited.amplitude, 1.0);
    const auto result = limited.applyTo (square, 0, 1);
    ASSERT_TRUE (result.wasOk());
    EXPECT_EQ (limited.statusText (result), "Edited draft; the harmonic's amplitude was limited to 100 %.");
}

TEST (WavetableDraftFrames, SelectionsFollowInterpolateAndKeepRange)
{
    // The expected values fit selected * (target - 1) / (frames - 1), with halves going to the
    // even index: 3 * 7 / 3 = 7, 1 * 2 / 4 = 0.5 gives 0, and 3 * 2 / 4 = 1.5 gives 2. A single
    // source frame would make that divisor zero; its answer is 0.
    struct Interpolation
    {
        int target, frames, selected, expected;
    };
    for (const auto& c : { Interpolation { 8, 4, 3, 7 }, Interpolation { 3, 5, 1, 0 }, Interpolation { 3, 5, 3, 2 },
                           Interpolation { 5, 1, 0, 0 }, Interpolation { 1, 6, 4, 0 } })
        EXPECT_EQ (DraftFrames::interpolatedSelection (c.target, c.frames, c.selected), c.expected)
            << c.frames << " -> " << c.target << " from " << c.selected;

    // "First frame" 3 and "Last frame" 5 keep indices 2..4.
    for (const auto& [selected, expected] : { std::pair { 1, 0 }, std::pair { 7, 2 }, std::pair { 3, 1 } })
        EXPECT_EQ (DraftFrames::keptSelection (selected, 2, 4), expected) << selected;
}

TEST (WavetableDraftFrames, DeleteFrameKeepsTheLastFrame)
{
    // The levels 0, 0.1 and 0.2 identify the frames: once frame 1 is gone, 0.2 is found at index
    // 1.
    auto document = tableOf (64, 3, [] (int f, int) { return 0.1 * f; });
    ASSERT_TRUE (document.deleteFrame (1).wasOk());
    ASSERT_EQ (document.getFrameCount(), 2);
    EXPECT_FLOAT_EQ (sampleOf (document, 1, 5), 0.2f);

    for (const auto frame : { -1, 2 })
        EXPECT_EQ (document.deleteFrame (frame).getErrorMessage(), "Invalid frame range.");
    ASSERT_TRUE (document.deleteFrame (1).wasOk());

    const auto before = document;
    EXPECT_EQ (document.deleteFrame (0).getErrorMessage(), "A table must retain at least one frame.");
    EXPECT_TRUE (document == before);
}

TEST (WavetableDraftFrames, CurrentWaveformCrossfadesTheTwoFramesAtThePosition)
{
    // The samples are linear in the frame index, so a blend halfway between frames 127 and 128
    // must equal the formula at 127.5. Picking the nearest frame would miss by about 0.002.
    const auto table = tableOf (64, 256, [] (int f, int n) { return (f - 128) / 256.0 + n / 6400.0; }, "User Wavetable");

    struct Case
    {
        double position;
        double frame; // where in the sweep the result lies
    };
    // Positions 0..1 span the 255 steps between 256 frames, so 0.5 is frame 127.5. NaN reads as
    // the start, and 2.0 is held at the last frame.
    for (const auto& c : { Case { 0.5, 127.5 }, Case { 1.0, 255.0 }, Case { 0.0, 0.0 }, Case { std::nan (""), 0.0 }, Case { 2.0, 255.0 } })
    {
        Document draft;
        ASSERT_TRUE (DraftFrames::currentWaveform (table, c.position, draft).wasOk());
        ASSERT_EQ (draft.getFrameCount(), 1);
        EXPECT_EQ (draft.name, "User Wavetable");
        EXPECT_EQ (draft.sourceLabel, "Current oscillator waveform");
        EXPECT_EQ (draft.sourceKind, SourceKind::copiedTable);
        EXPECT_NEAR (sampleOf (draft, 0, 10), (c.frame - 128) / 256.0 + 10 / 6400.0, 1e-6) << c.position;
    }

    const auto sine = DraftFrames::sineTable();
    EXPECT_EQ (sine.name, "Untitled");
    EXPECT_EQ (sine.getFrameCount(), 1);
    EXPECT_EQ (sine.frameSize, 2048);
    EXPECT_EQ (sine.sourceKind, SourceKind::newTable);
    EXPECT_NEAR (sampleOf (sine, 0, 512), 0.94f, 1e-6f);
    EXPECT_TRUE (sine.validate().wasOk());
}
} // namespace marlume::wavetable::authoring

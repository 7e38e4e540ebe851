/*
 * Checks that rendering LFO samples in spans gives the same bits as one call per sample. The first
 * test runs two identical ModulationLFO objects through each shape and span length, one by
 * getNextOutputs and one by getNextOutput; the second does the same with two MultiLfoEngine
 * objects over read masks and scopes. After the spans both sides go on together, so state that a
 * span left wrong shows in later samples even if its own output matched.
 */
#include <gtest/gtest.h>

#include "modulation/CustomLfoTable.h"
#include "modulation/MultiLfoEngine.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace marlume::modulation;

// LFO samples rendered a span at a time must be those of one call per
// sample, bit for bit, and leave the LFOs where the single calls leave them.

namespace
{
struct Case
{
    const char* name;
    LfoParameters params;
    int changeWaveformTo = -1; // after the note on: a crossfade the first spans run through
};

LfoParameters lfo (int waveform, float rate)
{
    LfoParameters p;
    p.mode = 1;
    p.waveform = waveform;
    p.rate = rate;
    return p;
}

// Neighbouring entries differ, so reading the table at a wrong position changes the output.
CustomLfoTable rampTable()
{
    CustomLfoTable table;
    table.enabled = true;
    for (std::size_t i = 0; i < table.samples.size(); ++i)
        table.samples[i] = std::sin ((float) i * 0.013f) * 0.9f;
    return table;
}

// The custom shape case keeps a pointer to the table, so the table must outlive the returned
// cases.
std::vector<Case> cases (const CustomLfoTable& table)
{
    auto stereoSine = lfo (0, 3.7f);
    stereoSine.lrPhase = 90.0f;
    auto smoothedStereoSine = stereoSine;
    smoothedStereoSine.smooth = 0.3f;
    // A cycle at 190 Hz is about 253 samples, so a span of 500 always holds at least one wrap.
    auto sampleAndHold = lfo (5, 190.0f); // many wraps, each drawing a random value
    auto smoothRandom = lfo (6, 11.0f);
    smoothRandom.lrPhase = 45.0f;
    // One cycle at 70 Hz is about 686 samples, so the 1500 samples of the test run past its end.
    auto oneShot = lfo (2, 70.0f);
    oneShot.oneShot = true;
    auto delayedFade = lfo (0, 5.0f);
    // About 96 samples of delay and then 192 of fade at 48 kHz: spans of 65 end first inside the
    // delay, then inside the fade, while a span of 500 covers both.
    delayedFade.delay = 0.002f;
    delayedFade.fade = 0.004f;
    auto smoothedSquare = lfo (4, 60.0f);
    smoothedSquare.smooth = 0.4f;
    auto custom = lfo (0, 9.0f);
    custom.customShape = &table;
    custom.customShapeGeneration = 1;
    custom.depth = 0.7f;
    auto triangle = lfo (1, 4.0f);
    auto stereoTriangle = lfo (1, 23.0f);
    stereoTriangle.lrPhase = 120.0f;
    auto stereoSawDown = lfo (3, 31.0f);
    stereoSawDown.lrPhase = 200.0f;
    return { { "stereo sine", stereoSine },
             { "smoothed stereo sine", smoothedStereoSine },
             { "sample and hold", sampleAndHold },
             { "stereo smooth random", smoothRandom },
             { "one-shot saw", oneShot },
             { "delay and fade", delayedFade },
             { "smoothed square", smoothedSquare },
             { "stereo triangle", stereoTriangle },
             { "saw up", lfo (2, 45.0f) },
             { "stereo saw down", stereoSawDown },
             { "square", lfo (4, 37.0f) },
             { "custom shape", custom },
             { "triangle fading to sine", triangle, 0 } };
}

// Compares bytes, so even a sign difference on zero fails.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Brings an LFO to the first sample of a note. Both objects of a comparison pass through it with
// the same seed, so their random shapes draw the same values.
void start (ModulationLFO& l, const Case& c)
{
    l.setSampleRate (48000.0);
    l.setParameters (c.params);
    l.updateCachedControlValues();
    l.setRandomSeed (11);
    l.reset();
    l.noteOn();
    if (c.changeWaveformTo >= 0)
    {
        auto p = c.params;
        // All else stays as it was set, so the crossfade is the only thing this second
        // setParameters starts.
        p.waveform = c.changeWaveformTo;
        l.setParameters (p);
    }
}
} // namespace

// Spans that end inside the delay, the fade, the crossfade and the sine's
// 64-sample resynchronisation, and spans far beyond them; left and right
// given or left out.
TEST (LfoSpan, SpansGiveTheSamplesOfSingleCalls)
{
    const auto table = rampTable();
    for (const auto& c : cases (table))
        for (const auto span : { 1, 7, 63, 64, 65, 500 })
            for (const bool sides : { true, false })
            {
                const auto where = std::string (c.name) + ", spans of " + std::to_string (span) + (sides ? "" : ", centre only");
                ModulationLFO single, spanned;
                start (single, c);
                start (spanned, c);
                std::vector<float> centre ((std::size_t) span), left ((std::size_t) span), right ((std::size_t) span);

                // Plays at least 1500 samples in whole spans: 215 spans of 7 make 1505, three
                // spans of 500 make exactly 1500.
                for (int done = 0; done < 1500; done += span)
                {
                    // Null side pointers ask for the centre alone, and the LFO must advance just
                    // as far.
                    const auto last = spanned.getNextOutputs (span, centre.data(), sides ? left.data() : nullptr, sides ? right.data() : nullptr);
                    LfoStereoValues expected;
                    for (int k = 0; k < span; ++k)
                    {
                        expected = single.getNextOutput();
                        const auto i = (std::size_t) k;
                        ASSERT_TRUE (sameBits (expected.centre, centre[i])) << where << ", sample " << done + k;
                        if (sides)
                        {
                            ASSERT_TRUE (sameBits (expected.left, left[i]) && sameBits (expected.right, right[i])) << where << ", sample " << done + k;
                        }
                    }
                    // The return value is the last sample of the span, with left and right filled
                    // in even when no side buffers were given.
                    ASSERT_TRUE (sameBits (expected.centre, last.centre) && sameBits (expected.left, last.left) && sameBits (expected.right, last.right)) << where;
                    ASSERT_EQ (single.getPhase(), spanned.getPhase()) << where;
                }

                // Where the spans leave it, the LFO goes on as the single calls do.
                for (int k = 0; k < 200; ++k)
                {
                    const auto a = single.getNextOutput(), b = spanned.getNextOutput();
                    ASSERT_TRUE (sameBits (a.centre, b.centre) && sameBits (a.left, b.left) && sameBits (a.right, b.right)) << where << ", after, sample " << k;
                }
            }
}

// Four LFOs of one engine, read and unread (owed, or advanced because their
// smoothing must see every sample), in and out of scope: the span's samples,
// the frame and the LFOs afterwards are those of one getNextFrame per sample.
TEST (LfoSpan, EngineFramesGiveTheSamplesOfSingleFrames)
{
    // Each LFO brings a different difficulty: stereo phase, random values in the shared scope,
    // smoothing, and a delay of about 48 samples that ends inside the first span.
    std::array<LfoParameters, 4> sets { lfo (0, 3.0f), lfo (6, 13.0f), lfo (3, 7.0f), lfo (4, 5.0f) };
    sets[0].lrPhase = 30.0f;
    sets[1].mode = 0; // shared: out of the per-voice scope
    sets[2].smooth = 0.5f;
    sets[3].delay = 0.001f;

    // The masks read all four LFOs, LFOs 1 and 3, LFOs 2 and 4, and none.
    for (const std::uint8_t mask : { std::uint8_t (0x0f), std::uint8_t (0x05), std::uint8_t (0x0a), std::uint8_t (0) })
        for (const auto scope : { LfoRenderScope::polyOnly, LfoRenderScope::all })
        {
            const auto where = "mask " + std::to_string (mask) + (scope == LfoRenderScope::all ? ", all" : ", per voice");
            MultiLfoEngine single, spanned;
            for (auto* e : { &single, &spanned })
            {
                e->prepare (48000.0);
                e->setParameters (sets);
                // Seeds 3 to 6 differ between the LFOs but agree between the two engines.
                for (int k = 0; k < 4; ++k)
                    e->getLfo (k).setRandomSeed (k + 3);
                e->reset();
                e->noteOn();
            }

            constexpr int span = 300;
            // One row per LFO and output: centre in rows 0 to 3, left in 4 to 7, right in 8 to 11,
            // so the right side of LFO 2 is row 9.
            std::array<std::array<float, span>, 12> values {};
            const MultiLfoEngine::FrameSpan out { { values[0].data(), values[1].data(), values[2].data(), values[3].data() },
                                                  { values[4].data(), values[5].data(), values[6].data(), values[7].data() },
                                                  { values[8].data(), values[9].data(), values[10].data(), values[11].data() } };

            for (int round = 0; round < 4; ++round)
            {
                spanned.getNextFrames (scope, mask, span, out);
                for (int s = 0; s < span; ++s)
                {
                    // Only rows of LFOs that are both read and in scope are compared. LFO 2 has
                    // mode 0, so under polyOnly nothing is asked of its rows.
                    const auto f = single.getNextFrame (scope, mask);
                    for (std::size_t k = 0; k < 4; ++k)
                        if ((mask & (1u << k)) != 0 && (scope == LfoRenderScope::all || sets[k].mode == 1))
                        {
                            ASSERT_TRUE (sameBits (f.values[k], values[k][(std::size_t) s]) && sameBits (f.left[k], values[4 + k][(std::size_t) s])
                                         && sameBits (f.right[k], values[8 + k][(std::size_t) s]))
                                << where << ", LFO " << k + 1 << ", sample " << round * span + s;
                        }
                }
                // The frame is compared for all four LFOs, so the entries of those not read must
                // agree as well.
                for (std::size_t k = 0; k < 4; ++k)
                    ASSERT_TRUE (sameBits (single.getFrame().values[k], spanned.getFrame().values[k])
                                 && sameBits (single.getFrame().right[k], spanned.getFrame().right[k]))
                        << where << ", frame of LFO " << k + 1;
            }

            // Every LFO, read or not, goes on from where the single frames left it.
            for (int s = 0; s < 100; ++s)
            {
                // Scope all with mask 0x0f reads every LFO, so a sample lost or counted twice
                // while one was unread shows up here.
                const auto a = single.getNextFrame (LfoRenderScope::all, 0x0f), b = spanned.getNextFrame (LfoRenderScope::all, 0x0f);
                for (std::size_t k = 0; k < 4; ++k)
                    ASSERT_TRUE (sameBits (a.values[k], b.values[k]) && sameBits (a.left[k], b.left[k])) << where << ", after, LFO " << k + 1;
            }
        }
}

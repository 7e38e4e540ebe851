/*
 * Pins how two telemetry banks hand values from a writer to a reader, slot by slot. A test writes
 * a Values struct to one of the slots 1 to 16 and reads a snapshot back, naming the generation it
 * expects or 0 for the last writer. A refused read gives a default snapshot with slotId 0, while a
 * slot not yet written gives idle values under its own number. The filter bank corrects bad values
 * on read; the OTT bank passes them on.
 */
#include "fx/MultimodeFilterTelemetryBank.h"
#include "fx/OttMeterBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using marlume::fx::MultimodeFilterTelemetryBank;
using marlume::fx::MultimodeFilterTelemetrySnapshot;
using marlume::fx::OttMeterBank;
using marlume::fx::OttMeterSnapshot;

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// Mode, sample rate, cutoffs, note and mix differ from the defaults expectEmpty looks for, so a
// refused read can't pass for this one. The table of bad values further down relies on this as its
// good starting point.
MultimodeFilterTelemetryBank::Values liveFilter (std::int64_t generation)
{
    MultimodeFilterTelemetryBank::Values v;
    v.generation = generation;
    v.mode = 4;
    v.sampleRate = 48000.0f;
    v.cutoffHz = 1200.0f;
    v.cutoffOffsetSemitones = 7.0f;
    v.trackedNote = 72.0f;
    v.keyTrackSemitones = 6.0f;
    v.effectiveCutoffHz = 1700.0f;
    v.resonance = 0.4f;
    v.drive = 0.2f;
    v.mix = 0.9f;
    v.vowel = 2.5f;
    v.flags = MultimodeFilterTelemetryBank::liveFlag;
    return v;
}

// Apart from resonance, the defaults are written as literals, so changing one in the snapshot type
// fails here too. The slotId of 0 is what separates an empty read from an idle slot.
void expectEmpty (const MultimodeFilterTelemetrySnapshot& s)
{
    const MultimodeFilterTelemetrySnapshot empty;
    EXPECT_EQ (s.generation, 0);
    EXPECT_EQ (s.slotId, 0);
    EXPECT_EQ (s.mode, 1);
    EXPECT_EQ (s.sampleRate, 44100.0f);
    EXPECT_EQ (s.cutoffHz, 8000.0f);
    EXPECT_EQ (s.trackedNote, 60.0f);
    EXPECT_EQ (s.effectiveCutoffHz, 8000.0f);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.resonance, empty.resonance);
    EXPECT_FALSE (s.live);
    EXPECT_FALSE (s.bypassed);
}
} // namespace

TEST (RackTelemetryBank, SlotsOutsideTheRackReadEmptyAndWriteNothing)
{
    auto bank = std::make_unique<MultimodeFilterTelemetryBank>();
    // 0 and 17 lie just outside the range at either end. Generation 0 accepts any writer, so these
    // reads can't come back empty merely because generation 5 didn't match.
    for (const auto slot : {0, 17, -1})
    {
        bank->write (slot, liveFilter (5));
        expectEmpty (bank->read (slot, 0));
    }

    // A fresh slot holds the idle values.
    const auto idle = bank->read (1, 0);
    EXPECT_EQ (idle.slotId, 1);
    EXPECT_EQ (idle.generation, 0);
    EXPECT_FALSE (idle.live);
}

TEST (RackTelemetryBank, AReaderSeesOnlyTheInstanceItDraws)
{
    auto bank = std::make_unique<MultimodeFilterTelemetryBank>();
    bank->write (5, liveFilter (3));

    const auto read = bank->read (5, 3);
    EXPECT_EQ (read.generation, 3);
    EXPECT_EQ (read.slotId, 5);
    EXPECT_EQ (read.mode, 4);
    EXPECT_EQ (read.cutoffHz, 1200.0f);
    EXPECT_EQ (read.effectiveCutoffHz, 1700.0f);
    EXPECT_EQ (read.vowel, 2.5f);
    EXPECT_TRUE (read.live);
    EXPECT_FALSE (read.bypassed);

    // The slot gets a new instance: the old generation reads empty, 0 reads the last writer.
    auto replaced = liveFilter (4);
    replaced.flags |= MultimodeFilterTelemetryBank::bypassedFlag;
    bank->write (5, replaced);
    expectEmpty (bank->read (5, 3));
    EXPECT_EQ (bank->read (5, 0).generation, 4);
    // A negative generation asks for the last writer, just as 0 does.
    EXPECT_TRUE (bank->read (5, -1).bypassed);

    // Only the slot's present writer (or a writer without a generation) idles it on its way out.
    bank->releaseSlot (5, 3);
    // Generation 3 lets go after 4 has taken over, as when an old instance is destroyed late; its
    // release must leave the new values alone.
    EXPECT_EQ (bank->read (5, 4).generation, 4);
    bank->releaseSlot (5, 4);
    const auto released = bank->read (5, 0);
    EXPECT_EQ (released.generation, 0);
    EXPECT_FALSE (released.live);
    EXPECT_EQ (released.cutoffHz, 8000.0f);
}

TEST (RackTelemetryBank, AWriteInProgressIsNeverRead)
{
    auto bank = std::make_unique<MultimodeFilterTelemetryBank>();
    bank->write (2, liveFilter (9));

    ASSERT_TRUE (bank->beginWrite (2)); // a writer that never finishes: the sequence stays odd
    // The same thread holds the write open, so a read that waited for an even sequence would hang
    // here. It has to give up and return empty, even for the matching generation.
    expectEmpty (bank->read (2, 0));
    expectEmpty (bank->read (2, 9));

    // Nothing was stored between begin and end, so closing the write brings the earlier values
    // back.
    bank->endWrite (2);
    EXPECT_EQ (bank->read (2, 9).generation, 9);

    auto ott = std::make_unique<OttMeterBank>();
    ASSERT_TRUE (ott->beginWrite (2));
    EXPECT_EQ (ott->read (2, 0).slotId, 0);
    ott->endWrite (2);
    EXPECT_EQ (ott->read (2, 0).slotId, 2);
}

TEST (RackTelemetryBank, StoredValuesAreSanitisedOnRead)
{
    struct Case
    {
        const char* name;
        void (*change) (MultimodeFilterTelemetryBank::Values&);
        void (*check) (const MultimodeFilterTelemetrySnapshot&);
    };

    // Finite numbers are clamped to the nearest limit (vowel 7 gives 4) and non-finite ones become
    // the default (an infinite rate gives 44100). A mode out of range becomes 1, not the nearest
    // mode, so 11 doesn't give 10. The effective cutoff differs: NaN takes the corrected cutoff,
    // 1200 here or 8000 when that was NaN too, while -5 is finite and is clamped to 1.
    const Case cases[]{
        {"mode 12", [] (auto& v)
         { v.mode = 12; },
         [] (const auto& s)
         { EXPECT_EQ (s.mode, 1); }},
        {"mode 11", [] (auto& v)
         { v.mode = 11; },
         [] (const auto& s)
         { EXPECT_EQ (s.mode, 1); }},
        {"mode 10", [] (auto& v)
         { v.mode = 10; },
         [] (const auto& s)
         { EXPECT_EQ (s.mode, 10); }},
        {"mode -3", [] (auto& v)
         { v.mode = -3; },
         [] (const auto& s)
         { EXPECT_EQ (s.mode, 1); }},
        {"resonance 1.5", [] (auto& v)
         { v.resonance = 1.5f; },
         [] (const auto& s)
         { EXPECT_EQ (s.resonance, 1.0f); }},
        {"vowel 7", [] (auto& v)
         { v.vowel = 7.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.vowel, 4.0f); }},
        {"vowel NaN", [] (auto& v)
         { v.vowel = notANumber; },
         [] (const auto& s)
         { EXPECT_EQ (s.vowel, 0.0f); }},
        {"drive -1", [] (auto& v)
         { v.drive = -1.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.drive, 0.0f); }},
        {"mix NaN", [] (auto& v)
         { v.mix = notANumber; },
         [] (const auto& s)
         { EXPECT_EQ (s.mix, 1.0f); }},
        {"rate 0", [] (auto& v)
         { v.sampleRate = 0.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.sampleRate, 1.0f); }},
        {"rate inf", [] (auto& v)
         { v.sampleRate = infinity; },
         [] (const auto& s)
         { EXPECT_EQ (s.sampleRate, 44100.0f); }},
        {"cutoff NaN", [] (auto& v)
         { v.cutoffHz = notANumber; v.effectiveCutoffHz = notANumber; },
         [] (const auto& s)
         { EXPECT_EQ (s.cutoffHz, 8000.0f); EXPECT_EQ (s.effectiveCutoffHz, 8000.0f); }},
        {"effective NaN", [] (auto& v)
         { v.effectiveCutoffHz = notANumber; },
         [] (const auto& s)
         { EXPECT_EQ (s.effectiveCutoffHz, 1200.0f); }},
        {"effective -5", [] (auto& v)
         { v.effectiveCutoffHz = -5.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.effectiveCutoffHz, 1.0f); }},
        {"offset 500", [] (auto& v)
         { v.cutoffOffsetSemitones = 500.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.cutoffOffsetSemitones, 120.0f); }},
        {"note -100", [] (auto& v)
         { v.trackedNote = -100.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.trackedNote, -48.0f); }},
        {"note inf", [] (auto& v)
         { v.trackedNote = -infinity; },
         [] (const auto& s)
         { EXPECT_EQ (s.trackedNote, 60.0f); }},
        {"key track -200", [] (auto& v)
         { v.keyTrackSemitones = -200.0f; },
         [] (const auto& s)
         { EXPECT_EQ (s.keyTrackSemitones, -120.0f); }},
    };

    auto bank = std::make_unique<MultimodeFilterTelemetryBank>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built afresh and written whole, so one case's bad value can't reach the next through the
        // shared slot 8.
        auto values = liveFilter (1);
        c.change (values);
        bank->write (8, values);
        c.check (bank->read (8, 1));
    }
}

TEST (RackTelemetryBank, OttMetersPassValuesOnAsWritten)
{
    auto bank = std::make_unique<OttMeterBank>();
    const auto idle = bank->read (16, 0);
    EXPECT_EQ (idle.slotId, 16);
    EXPECT_EQ (idle.values[0], -160.0f);
    EXPECT_EQ (idle.values[4], -160.0f);
    EXPECT_EQ (idle.values[8], -160.0f);
    EXPECT_FALSE (idle.active);

    OttMeterBank::Values v;
    v.generation = 6;
    v.active = true;
    // The values run up from -300, far below the idle -160, so a floor applied on read would show.
    for (size_t i = 0; i < v.values.size(); ++i)
        v.values[i] = (float)i - 300.0f;
    v.values[3] = notANumber;
    bank->write (16, v);

    const auto read = bank->read (16, 6);
    EXPECT_EQ (read.generation, 6);
    EXPECT_TRUE (read.active);
    EXPECT_EQ (read.values[0], -300.0f); // not floored on read
    EXPECT_TRUE (std::isnan (read.values[3]));
    EXPECT_EQ (bank->read (16, 5).slotId, 0);
    EXPECT_EQ (bank->read (17, 0).slotId, 0);
    // An empty snapshot starts at the idle level too, not at 0.
    EXPECT_EQ (bank->read (0, 0).values[0], -160.0f);
}

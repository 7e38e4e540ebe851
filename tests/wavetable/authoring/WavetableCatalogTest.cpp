/*
 * Pins down how one flat list of catalogue entries stands for three source parameters: table,
 * discrete bank and sample. Entries 0-24 are tables, 25-29 banks 1-5 and 30-35 samples 1-6.
 * currentEntry maps the parameters to an entry and sourceValuesForEntry maps an entry back to what
 * must be written. Values out of range are clamped at both ends.
 */
#include "wavetable/authoring/WavetableCatalog.h"

#include "wavetable/WavetableMetadata.h"

#include <gtest/gtest.h>

namespace marlume::wavetable::catalog
{
TEST (WavetableCatalog, TheSourceParametersNameOneEntry)
{
    struct Case
    {
        int table, discrete, sample, entry;
        std::string_view category;
    };
    // Bank n is entry 24 + n and sample n is entry 29 + n, so bank 3 gives 27 and sample 3 gives
    // 32. Zero means that source is off.
    const Case cases[] = {
        { 7, 0, 0, 7, "PULSE" },
        { 40, 0, 0, 24, "HARDWARE" },             // "Discrete Six", clamped
        { -2, 0, 0, 0, "ANALOG" },
        { 5, 3, 0, 27, "HARDWARE" },              // "DDS ALT B"
        { 5, 9, 0, 29, "HARDWARE" },
        { 5, 2, 3, 32, "NUVRA ARP SAMPLES" },     // a sample wins over a bank
        { 5, 0, 6, 35, "NUVRA ARP SAMPLES" },
        { 5, 0, 8, 35, "NUVRA ARP SAMPLES" },
    };
    for (const auto& c : cases)
    {
        const auto entry = currentEntry (c.table, c.discrete, c.sample);
        EXPECT_EQ (entry, c.entry) << c.table << "/" << c.discrete << "/" << c.sample;
        EXPECT_EQ (categories[(std::size_t) categoryIndexForEntry (entry)], c.category) << entry;
    }

    EXPECT_EQ (entryName (27), "DDS ALT B");
    EXPECT_EQ (entryName (24), "Discrete Six");
    EXPECT_EQ (entryName (31), "NUVRA ARP 2");
    EXPECT_EQ (categoryIndexForEntry (-5), categoryIndexForEntry (0));
    EXPECT_EQ (categoryIndexForEntry (99), 7);

    // Every tab holds its four tables (HARDWARE six rows, samples six).
    std::array<int, 8> rows {};
    for (int entry = 0; entry < numEntries; ++entry)
        ++rows[(std::size_t) categoryIndexForEntry (entry)];
    EXPECT_EQ (rows, (std::array<int, 8> { 4, 4, 4, 4, 4, 4, 6, 6 }));
}

TEST (WavetableCatalog, AnEntryBecomesParameterValues)
{
    struct Case
    {
        int entry, wavetable, discrete, sample;
    };
    // A value of -1 leaves that parameter alone. A table must clear the bank and the sample, since
    // either would win over it; a bank must clear the sample; a sample wins anyway and clears
    // nothing.
    const Case cases[] = {
        { 0, 0, 0, 0 },   { 24, 24, 0, 0 }, { -3, 0, 0, 0 },    // tables zero both other sources
        { 25, -1, 1, 0 }, { 29, -1, 5, 0 },                     // banks keep the table
        { 31, -1, -1, 2 }, { 35, -1, -1, 6 }, { 50, -1, -1, 6 }, // samples write only themselves
    };
    for (const auto& c : cases)
    {
        const auto values = sourceValuesForEntry (c.entry);
        EXPECT_EQ (values.wavetable, c.wavetable) << c.entry;
        EXPECT_EQ (values.discrete, c.discrete) << c.entry;
        EXPECT_EQ (values.sample, c.sample) << c.entry;
    }
}

TEST (WavetableCatalog, UsageAndStorageTexts)
{
    // The third flag counts only when the first two are both false.
    EXPECT_EQ (usageLabel (true, true, true), "OSC 1+2");
    EXPECT_EQ (usageLabel (true, false, false), "OSC 1");
    EXPECT_EQ (usageLabel (false, true, true), "OSC 2");
    EXPECT_EQ (usageLabel (false, false, true), "Selected");
    EXPECT_EQ (usageLabel (false, false, false), "");

    // The second argument counts samples of 4 bytes, not bytes: 2 * 256 * 2048 = 1048576 samples
    // are 4.0 MiB.
    EXPECT_EQ (storageText (2, 2u * 256u * 2048u), "2/8 tables   4.0/16 MiB");
    EXPECT_EQ (storageText (0, 0), "0/8 tables   0.0/16 MiB");
    EXPECT_EQ (storageText (1, 64), "1/8 tables   0.0/16 MiB");
}
} // namespace marlume::wavetable::catalog

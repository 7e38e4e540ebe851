#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace marlume::wavetable::catalog
{
/**
    The wavetable browser's fixed catalogue of an oscillator's sources, 36
    entries: 0 to 24 the built-in tables, 25 to 29 the discrete waveform
    banks, 30 to 35 the arpeggiator samples. An oscillator's three source
    parameters name one entry (a sample wins over a bank, a bank over the
    table), and an entry chosen in the browser becomes values of those
    parameters. Pure functions over the static metadata, any thread.
*/
inline constexpr int numEntries = 36;
inline constexpr int firstDiscreteEntry = 25;
inline constexpr int firstSampleEntry = 30;
inline constexpr int maxUserTables = 8;
inline constexpr int maxUserStorageMiB = 16;

/** The entry an oscillator plays: table 0..24, discrete 0 (none) or 1..5,
    sample 0 (none) or 1..6; out-of-range values clamp. */
int currentEntry (int table, int discrete, int sample) noexcept;

/** An entry's name and category (the entry clamped to 0..35). */
std::string_view entryName (int entry) noexcept;
std::string_view entryCategory (int entry) noexcept;

/** The browser tab (index into wavetable::categories) of an entry; 0 for a
    category not in the list. */
int categoryIndexForEntry (int entry) noexcept;

/** The parameter values that make an entry the oscillator's source; -1
    leaves a parameter as it is. The branch follows the entry as given, the
    values its clamp: an entry below 25 is a table (a negative one table 0). */
struct SourceValues
{
    int wavetable = -1;
    int discrete = -1;
    int sample = -1;
};
SourceValues sourceValuesForEntry (int entry) noexcept;

/** The browser's usage label of a user table: "OSC 1+2", "OSC 1", "OSC 2",
    "Selected" or empty. */
juce::String usageLabel (bool inOscillator1, bool inOscillator2, bool selectedHere);

/** "N/8 tables   M/16 MiB", M the samples as 32-bit floats, one decimal. */
juce::String storageText (int tables, std::uint64_t samples);
} // namespace marlume::wavetable::catalog

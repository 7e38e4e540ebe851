/*
 * Translates between an oscillator's three source parameters and one running entry number, and
 * supplies the browser's texts. currentEntry and sourceValuesForEntry are the two directions; both
 * depend on samples outranking banks and banks outranking tables. The remaining functions look up
 * names and categories or format labels, and nothing here keeps state.
 */
#include "wavetable/authoring/WavetableCatalog.h"

#include "wavetable/WavetableMetadata.h"

namespace marlume::wavetable::catalog
{
int currentEntry (int table, int discrete, int sample) noexcept
{
    // Parameter values count from 1, hence the - 1: sample 3 gives entry 32, and a value past the
    // last name gives the last sample's entry.
    if (sample >= 1)
        return firstSampleEntry - 1 + juce::jmin (sample, (int) sampleNames.size());
    if (discrete >= 1)
        return firstDiscreteEntry - 1 + juce::jmin (discrete, discreteAsset::numBanks);
    return juce::jlimit (0, numBuiltInWavetables - 1, table);
}

std::string_view entryName (int entry) noexcept
{
    entry = juce::jlimit (0, numEntries - 1, entry);
    if (entry < firstDiscreteEntry)
        return metadata[(std::size_t) entry].displayName;
    if (entry < firstSampleEntry)
        return discreteAsset::metadata[(std::size_t) (entry - firstDiscreteEntry)].displayName;
    return sampleNames[(std::size_t) (entry - firstSampleEntry)];
}

std::string_view entryCategory (int entry) noexcept
{
    if (entry < firstDiscreteEntry)
        return metadata[(std::size_t) juce::jmax (0, entry)].category;
    if (entry < firstSampleEntry)
        return "HARDWARE";
    return "NUVRA ARP SAMPLES";
}

int categoryIndexForEntry (int entry) noexcept
{
    // Matches by text, so the category strings returned by entryCategory must equal those in
    // categories exactly; a differing one falls back to tab 0.
    const auto category = entryCategory (entry);
    for (std::size_t i = 0; i < categories.size(); ++i)
        if (categories[i] == category)
            return (int) i;
    return 0;
}

SourceValues sourceValuesForEntry (int entry) noexcept
{
    const auto v = juce::jlimit (0, numEntries - 1, entry);
    SourceValues values;
    if (entry < firstDiscreteEntry)
    {
        values.wavetable = v;
        values.discrete = 0;
        values.sample = 0;
    }
    else if (entry < firstSampleEntry)
    {
        // Entry 27 gives bank 3. The sample must be reset to 0 here because it would otherwise win
        // over the bank; the table can keep its value.
        values.discrete = v - (firstDiscreteEntry - 1);
        values.sample = 0;
    }
    else
    {
        // Entry 32 gives sample 3. The other two parameters stay at -1, since a sample wins over
        // whatever they hold.
        values.sample = v - (firstSampleEntry - 1);
    }
    return values;
}

juce::String usageLabel (bool inOscillator1, bool inOscillator2, bool selectedHere)
{
    if (inOscillator1 && inOscillator2)
        return "OSC 1+2";
    if (inOscillator1)
        return "OSC 1";
    if (inOscillator2)
        return "OSC 2";
    return selectedHere ? "Selected" : juce::String();
}

juce::String storageText (int tables, std::uint64_t samples)
{
    // Four bytes a sample: 1,048,576 samples show as 4.0 MiB.
    const auto mebibytes = (double) samples * 4.0 / 1048576.0;
    return juce::String (tables) + "/" + juce::String (maxUserTables) + " tables   " + juce::String (mebibytes, 1) + "/"
           + juce::String (maxUserStorageMiB) + " MiB";
}
} // namespace marlume::wavetable::catalog

#pragma once

#include "wavetable/WavetableBank.h"

namespace marlume::wavetable
{
/**
    Parses one built-in wavetable asset from a stream into a table or bank of
    the WavetableBank. The stream's bytes are authenticated by the pack but
    still treated as untrusted: the header must name the expected asset, every
    level descriptor must equal the fixed size and harmonic-limit tables, and
    every offset and length is checked in 64 bits against the stream's total
    length before anything is read. The memory sized for a level therefore
    never depends on the asset, and no value in it can move a read or write.

    The samples are decoded from where they lie in the asset's bytes straight
    into their rows, each row written once; a memory stream (what the pack's
    lookups give) is decoded without a copy.

    Levels are checked and decoded one after another, so a later bad level
    leaves the earlier ones decoded but the table not loaded. On failure the
    functions return false with the bank's message for the failure (ending in
    the file name); they throw only std::bad_alloc. Any thread but the audio
    thread; decodes into different tables may run at once.
*/
class WavetableAssetDecoder
{
public:
    static bool decodeTable (juce::InputStream& stream, const juce::String& fileName, WavetableID id,
                             WavetableBank::Table& table, juce::String& error);
    static bool decodeTable (const void* data, std::size_t size, const juce::String& fileName, WavetableID id,
                             WavetableBank::Table& table, juce::String& error);

    static bool decodeDiscreteTable (juce::InputStream& stream, const juce::String& fileName, discreteAsset::BankID bankId,
                                     WavetableBank::DiscreteTable& bank, juce::String& error);
    static bool decodeDiscreteTable (const void* data, std::size_t size, const juce::String& fileName,
                                     discreteAsset::BankID bankId, WavetableBank::DiscreteTable& bank, juce::String& error);

};
} // namespace marlume::wavetable

/*
 * Copies the top level of a built-in table frame by frame into one packed sample vector, then
 * hands it to Document::fromFrames, which checks it and fills out; the earlier refusals return
 * before out is touched.
 */
#include "wavetable/authoring/BuiltInTableCopy.h"

#include "wavetable/WavetableBank.h"

#include <algorithm>

namespace marlume::wavetable::authoring::built_in_table_copy
{
namespace
{
constexpr int copiedFrameSize = 2048;
constexpr int copiedFrameCount = 256;
} // namespace

juce::Result create (const WavetableBank& bank, int tableIndex, Document& out)
{
    if (!bank.isReady())
        return juce::Result::fail ("Built-in wavetable bank is not ready.");

    const auto id = std::clamp (tableIndex, 0, numBuiltInWavetables - 1);
    const auto view = bank.getMipReadView (id, 0.0, 48000.0);

    if (view.samples == nullptr || view.size != copiedFrameSize || view.stride < copiedFrameSize || view.harmonicLimit <= 0)
        return juce::Result::fail ("Built-in wavetable base level is unavailable.");

    std::vector<float> samples;
    samples.reserve ((std::size_t)copiedFrameSize * copiedFrameCount);

    for (int frame = 0; frame < copiedFrameCount; ++frame)
    {
        // Frames lie stride apart, which may exceed 2048, so the start comes from the stride and
        // floats between frames are left behind. With a stride of 2052, frame 2 starts at 4104.
        const auto* start = view.samples + (std::size_t)frame * (std::size_t)view.stride;
        samples.insert (samples.end(), start, start + copiedFrameSize);
    }

    return Document::fromFrames ("User Wavetable", copiedFrameSize, samples, SourceKind::copiedTable,
                                 "MARLUME wavetable copy", out);
}
} // namespace marlume::wavetable::authoring::built_in_table_copy

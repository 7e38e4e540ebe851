#include "wavetable/authoring/Document.h"

#include "wavetable/WavetableTestSupport.h"

#include <gtest/gtest.h>

namespace marlume::wavetable::authoring
{
// The editor starts from an editable copy of an oscillator's built-in table:
// the 256 frames of its richest level, as a Document of kind 2. Every
// built-in table must make a valid one.
TEST (UserWavetableBuiltInCopy, EveryBuiltInTableCopiesToAValidDocument)
{
    const auto& bank = test::fullBank();
    ASSERT_TRUE (bank.isReady()) << bank.getLoadError();

    for (int id = 0; id < numBuiltInWavetables; ++id)
    {
        const auto view = bank.getMipReadView (id, 0.0, 48000.0);
        ASSERT_NE (view.samples, nullptr) << id;
        ASSERT_EQ (view.size, 2048) << id;
        ASSERT_GE (view.stride, 2048) << id;
        ASSERT_GT (view.harmonicLimit, 0) << id;

        std::vector<float> samples;
        samples.reserve ((std::size_t)framesPerTable * 2048);

        for (int f = 0; f < framesPerTable; ++f)
            samples.insert (samples.end(), view.samples + (std::ptrdiff_t)f * view.stride, view.samples + (std::ptrdiff_t)f * view.stride + 2048);

        Document copy;
        const auto result = Document::fromFrames ("User Wavetable", 2048, samples, SourceKind::copiedTable, "MARLUME wavetable copy", copy);
        ASSERT_TRUE (result.wasOk()) << id << ": " << result.getErrorMessage();
        EXPECT_EQ (copy.getFrameCount(), 256);
        EXPECT_EQ (copy.sourceKind, SourceKind::copiedTable);
        EXPECT_EQ (copy.sourceLabel, "MARLUME wavetable copy");
        EXPECT_TRUE (copy.validate().wasOk());
    }
}
} // namespace marlume::wavetable::authoring
